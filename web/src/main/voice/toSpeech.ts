// Rewrites a piece of a reply for the ear: no markdown marks, links said
// by their text, web addresses by their host, paths by their last part.

const tableSeparator = /^\s*\|?\s*:?-{3,}:?\s*(?:\|\s*:?-{3,}:?\s*)*\|?\s*$/;
const horizontalRule = /^\s*([-*_])(?:\s*\1){2,}\s*$/;

export function toSpeech(chunk: string): string {
  if (tableSeparator.test(chunk) || horizontalRule.test(chunk)) return "";
  return chunk
    .replace(/```[\s\S]*?```/g, " code block ")
    .replace(/<\/?[A-Za-z][^>]*>/g, " ")
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/\bhttps?:\/\/[^\s<>"'()]+/gi, (address) => {
      // A sentence's closing mark after an address is not part of it.
      const trail = /[.,;:!?]+$/.exec(address)?.[0] ?? "";
      return `a link to ${hostOf(address.slice(0, address.length - trail.length))}${trail}`;
    })
    .replace(/`([^`]*)`/g, "$1")
    .replace(/(?<![\w.:/])(?:~|\.\.?)?\/?[\p{L}\p{N}_.\-~@+]+(?:\/[\p{L}\p{N}_.\-~@+]+)+\/?/gu, (path) =>
      lastPart(path),
    )
    .replace(/^ {0,3}#{1,6}\s+/gm, "")
    .replace(/^\s*(?:>\s?)+/gm, "")
    .replace(/^\s*(?:[-*+]|\d+\.)\s+(?:\[[ xX]\]\s+)?/gm, "")
    .replace(/^\s*\|(.*)\|\s*$/gm, (_row, cells: string) =>
      cells
        .split("|")
        .map((cell) => cell.trim())
        .filter((cell) => cell !== "")
        .join(", "),
    )
    .replace(/[*_~]{1,3}/g, "")
    .replace(/\s+/g, " ")
    .trim();
}

function hostOf(address: string): string {
  let host: string;
  try {
    host = new URL(address).hostname;
  } catch {
    host = address.replace(/^https?:\/\//i, "").split(/[/?#:@]/)[0];
  }
  return host.replace(/^www\./i, "");
}

function lastPart(path: string): string {
  const parts = path.split("/").filter((part) => part !== "");
  return parts.at(-1) ?? path;
}
