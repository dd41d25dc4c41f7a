// The speech models that voice still needs, as setup and Settings show
// them: downloaded here where this build can check what it fetches, and
// otherwise installed by hand into the models folder, as the README says.

import type { SpeechModel, VoiceStatus } from "../../shared/coreRecords";
import { Button, CodeBlock, ErrorLine, formatSize, ProgressBar } from "../../shared/ui/kit";
import { forPerson } from "../../shared/words";
import { useController, useControllerState } from "./controllerContext";

const downloadErrors: Record<string, string> = {
  download_failed: "The download failed. Check your connection and try again.",
  checksum_mismatch: "A downloaded file was corrupt (checksum mismatch). Retrying downloads it again.",
  disk_full: "There is not enough free disk space for the voice models. Free some space, then retry.",
};

// The missing models this build cannot download: it records no digest to
// check them against.
export function modelsByHand(status: VoiceStatus | null): SpeechModel[] {
  const models = Array.isArray(status?.models) ? status.models : [];
  return models.filter((m) => !m.installed && !m.canDownload);
}

// True when the download command would refuse now: the models are then
// installed by hand, and no download is offered.
export function downloadRefused(status: VoiceStatus | null): boolean {
  return modelsByHand(status).length > 0 || (typeof status?.downloadRefusal === "string" && status.downloadRefusal !== "");
}

const joined = (names: string[]) =>
  names.length <= 1 ? (names[0] ?? "") : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;

function ByHand({ status }: { status: VoiceStatus }) {
  const controller = useController();
  const missing = modelsByHand(status);
  const folder = typeof status.modelsFolder === "string" ? status.modelsFolder : null;
  return (
    <div className="flex flex-col gap-2" data-testid="models-by-hand">
      {missing.length > 0 ? (
        <p>
          This build cannot download {missing.length > 1 ? "the speech models" : "the speech model"}{" "}
          {joined(missing.map((m) => m.id))}: it records no checksum to check{" "}
          {missing.length > 1 ? "them" : "it"} against, and a file that cannot be checked is never installed. Install{" "}
          {missing.length > 1 ? "them" : "it"} by hand instead; see the README's Speech models section for the files
          each folder holds.
        </p>
      ) : (
        // The core's own sentence, when it gave no list of the models.
        <p>{status.downloadRefusal}</p>
      )}
      {folder && (
        <>
          {missing.length > 0 && (
            <p>
              Put each in a folder of its own, named{" "}
              {missing.map((m, i) => (
                <span key={m.folder}>
                  {i > 0 && (i === missing.length - 1 ? " and " : ", ")}
                  <code className="font-mono text-xs">{m.folder}/</code>
                </span>
              ))}
              , inside the models folder:
            </p>
          )}
          <CodeBlock label="Models folder" code={folder} />
        </>
      )}
      <div>
        <Button size="sm" onClick={() => void controller.voice.refresh()}>
          Check again
        </Button>
      </div>
    </div>
  );
}

// What voice needs before it can listen and speak, with the one action
// that works on this build.
export function SpeechModelsNeeded({ online }: { online: boolean }) {
  const controller = useController();
  const { voice } = useControllerState();
  const status = voice.status;
  if (!status) return null;
  if (voice.download) {
    return (
      <>
        <p>Downloading {voice.download.model}…</p>
        <ProgressBar
          done={voice.download.downloadedBytes}
          total={voice.download.totalBytes}
          label={`Downloading ${voice.download.model}`}
        />
      </>
    );
  }
  const total = status.totalModelBytes ?? 0;
  const have = status.installedModelBytes ?? 0;
  const toDownload = total - have > 0 ? total - have : total;
  const installed = have > 0 ? ` (${formatSize(have)} already installed, ${formatSize(total - have)} to download)` : "";
  return (
    <>
      <p>{forPerson(`Speech recognition and the voice need ${formatSize(total)} in total${installed}. They stay on this Mac.`)}</p>
      {downloadRefused(status) ? (
        <ByHand status={status} />
      ) : (
        <>
          <div>
            <Button size="sm" variant="primary" disabled={!online} onClick={() => void controller.voice.downloadModels()}>
              {voice.error ? "Retry download" : `Download ${formatSize(toDownload)}`}
            </Button>
          </div>
          {!online && <p>You are offline. Connect to the internet to download the voice models.</p>}
          <ErrorLine text={voice.error ? (downloadErrors[voice.error.code ?? ""] ?? voice.error.message) : null} />
        </>
      )}
    </>
  );
}
