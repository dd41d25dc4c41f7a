// Why a speech model download failed, as a person reads it. The core's
// sentence ("whisper-small.en: download failed: Connection refused") names
// the model by its id and the cause in the network library's words; here
// the model has its name and the cause says what to do about it.

import { speechModelName } from "../../shared/words";
import type { VoiceError } from "./voiceGlue";

const byCode: Record<string, string> = {
  checksum_mismatch: "A downloaded file was corrupt (checksum mismatch). Retrying downloads it again.",
  disk_full: "There is not enough free disk space for the voice models. Free some space, then retry.",
};

// The causes a failed fetch names, tried in order against the core's text
// (the network library's own words for each).
const onlineAgain = "Check your connection, then try again.";
const causes: readonly [RegExp, (found: RegExpExecArray) => string][] = [
  [
    /Host not found|does not have associated data|non-recoverable error occurred during database lookup/i,
    () => "the download server's name does not resolve. Check that this computer is online and can look up names (DNS), then try again.",
  ],
  [
    /Connection refused/i,
    () => "the download server refused the connection. A firewall or proxy may be in the way; try again later.",
  ],
  [/\btimed out\b/i, () => `the download server did not answer in time. ${onlineAgain}`],
  [/download stalled for (.+)$/i, (found) => `nothing arrived for ${found[1]}. ${onlineAgain}`],
  [/Connection reset|end of stream|connection was closed/i, () => `the connection to the download server broke off. ${onlineAgain}`],
  [/Network is unreachable|No route to host/i, () => `this computer has no route to the download server. ${onlineAgain}`],
  [/HTTP status (\d{3})\b/, (found) => `the download server answered with HTTP status ${found[1]}. Try again later.`],
  [
    /certificate|TLS|SSL|handshake/i,
    () => "the download server's certificate could not be checked. Check this computer's date and time, then try again.",
  ],
];

export function downloadFailureText(error: VoiceError): string {
  const known = byCode[error.code ?? ""];
  if (known) return known;
  // Not a failed fetch ("models are already downloading"): the core's
  // sentence as it is.
  if (error.code !== "download_failed") return error.message;
  const prefixed = /^([A-Za-z0-9_.-]+): ([\s\S]*)$/.exec(error.message);
  const what = prefixed ? `The download of ${speechModelName(prefixed[1])} failed` : "The download failed";
  const detail = prefixed ? prefixed[2] : error.message;
  for (const [pattern, say] of causes) {
    const found = pattern.exec(detail);
    if (found) return `${what}: ${say(found)}`;
  }
  return `${what} (${detail}). Check your connection and try again.`;
}
