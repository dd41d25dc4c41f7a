// What the approval card of a call that writes says before the person
// approves: what it writes, all of where, whether it creates a file or
// replaces one and how big that one is, and, when the call will be refused,
// why, in a person's words. The file's side comes from the core
// (`tool_write_preview`, the tool's own checks); the arguments themselves
// stay on the card below.

import type { WritePreview } from "../../shared/coreRecords";
import type { SentencePart } from "../../shared/ShownText";
import { forPerson } from "../../shared/words";

export const writeTools = ["write_text_file", "write_clipboard"] as const;

export function isWriteTool(tool: string): boolean {
  return (writeTools as readonly string[]).includes(tool);
}

// The longest text the sentence quotes; a longer one is shown whole in a
// box of its own below it (`writtenText`).
export const quotedChars = 160;

// The most characters write_clipboard takes.
export const clipboardChars = 100_000;

const argumentOrder: Record<string, string[]> = {
  write_text_file: ["path", "content"],
  write_clipboard: ["text"],
};

function named(tool: string, given: unknown): Record<string, unknown> {
  if (Array.isArray(given))
    return Object.fromEntries((argumentOrder[tool] ?? []).map((key, i) => [key, given[i]] as const));
  return typeof given === "object" && given !== null ? (given as Record<string, unknown>) : {};
}

const count = (n: number) => n.toLocaleString("en");

// The text the call writes, or null when its arguments hold none.
export function writtenText(tool: string, given: unknown): string | null {
  const text = named(tool, given)[tool === "write_clipboard" ? "text" : "content"];
  return typeof text === "string" ? text : null;
}

// Whether the text is shown whole below the sentence rather than quoted.
export function writtenLong(tool: string, given: unknown): boolean {
  return [...(writtenText(tool, given) ?? "")].length > quotedChars;
}

// “the text” (N characters), or: the text below (N characters).
function what(text: string): SentencePart[] {
  const n = [...text].length;
  const length = `(${count(n)} ${n === 1 ? "character" : "characters"})`;
  return n > quotedChars ? [`the text below ${length}`] : ["“", { shown: text }, `” ${length}`];
}

// The file case, as the core found it: "checking" while it looks, "unknown"
// when it could not say.
export function fileWords(given: unknown, preview: WritePreview | "checking" | "unknown"): SentencePart[] {
  const args = named("write_text_file", given);
  const text = typeof args.content === "string" ? args.content : "";
  const givenPath = typeof args.path === "string" ? args.path : "";
  if (preview === "checking") return ["Writes ", ...what(text), " to ", { shown: givenPath }, " (checking the file…)"];
  if (preview === "unknown") return ["Writes ", ...what(text), " to ", { shown: givenPath }];
  const path = preview.path ?? givenPath;
  if (preview.refusal !== null) return ["Asks to write ", ...what(text), " to ", { shown: path }, "."];
  if (preview.replacesBytes === null) return ["Creates a new file at ", { shown: path }, " with ", ...what(text), "."];
  return [
    `Replaces a file of ${count(preview.replacesBytes)} ${preview.replacesBytes === 1 ? "byte" : "bytes"} at `,
    { shown: path },
    " with ",
    ...what(text),
    ".",
  ];
}

export function clipboardWords(given: unknown): SentencePart[] {
  return ["Puts ", ...what(writtenText("write_clipboard", given) ?? ""), " on the clipboard, in place of what is there."];
}

// The tool's refusals, as a person would say them.
const refusalWords: [string, string][] = [
  ["path is outside the folders allowed", "the file is outside the folders you allow Tessik to use"],
  ["content is larger than", "the text is larger than 1,000,000 bytes, the most a file written by Tessik may hold"],
  ["refusing to write through a symbolic link", "the path is a symbolic link, and Tessik never writes through one"],
  ["path is a folder", "the path names a folder, not a file"],
  ["parent folder does not exist or is not accessible", "the folder the file would go in does not exist or cannot be opened"],
  ["path must be absolute", "the path does not begin at the top folder (/)"],
  ["path must not contain '..'", "the path climbs out of a folder with “..”"],
  ["path contains a NUL byte", "the path holds a NUL character"],
  ["path must name a file", "the path names no file"],
];

export function refusalSentence(refusal: string): string {
  const known = refusalWords.find(([start]) => refusal.startsWith(start));
  return `This call will be refused before anything is written: ${known ? known[1] : forPerson(refusal)}.`;
}

// write_clipboard's own checks, which need no file: the same limits as the tool's.
export function clipboardRefusal(given: unknown): string | null {
  const text = writtenText("write_clipboard", given);
  if (text === null) return null;
  if ([...text].length > clipboardChars)
    return `This call will be refused: the text is longer than ${count(clipboardChars)} characters, the most the clipboard tool takes.`;
  if (text.includes("\u0000")) return "This call will be refused: the text holds a NUL character.";
  return null;
}

// Whether the refusal is the allowed folders' (the card offers them).
export const outsideAllowedFolders = (refusal: string | null) =>
  refusal?.startsWith("path is outside the folders allowed") === true;
