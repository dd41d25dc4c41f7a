// Field rules that several records share. Every rule here can be written as
// JSON Schema (the local model gets the tool rules that way), except the few
// checks that say so; those also carry their limit as schema metadata.

import { z } from "zod";

// Text trimmed first, then held to its limits.
export const trimmed = (min: number, max: number) => z.string().trim().min(min).max(max);

// A pattern that matches a word in any letter case without the i flag,
// which JSON Schema patterns do not have.
const caseless = (word: string) =>
  [...word].map((c) => (/[a-z]/i.test(c) ? `[${c.toLowerCase()}${c.toUpperCase()}]` : c)).join("");

export const absolutePath = z.string().min(1).max(4096).regex(/^\//, "Path must be absolute");

// An absolute URL of one of the schemes, at most 2048 characters.
export const urlOf = (...schemes: string[]) => z.url({ protocol: new RegExp(`^(?:${schemes.join("|")})$`) }).max(2048);

// ISO 8601 in UTC with a trailing "Z"; fractions of a second allowed.
export const dateTime = z.iso.datetime();
// The same, or with a numeric offset such as +02:00.
export const dateTimeWithOffset = z.iso.datetime({ offset: true });

export const userFileTypes = ["html", "css", "js", "md", "txt", "json", "csv", "svg"] as const;

const segment = "[A-Za-z0-9][A-Za-z0-9._-]{0,63}";
const pathMessage =
  'Use a path like "project-name/index.html": a project folder, then a file name of letters, digits, dots, dashes or underscores';
const folderMessage = "Folder names use letters, digits, dots, dashes or underscores";

// "project-name/index.html": two to four segments, then an allowed type.
// The segment message wins when both checks fail.
export const userFilePath = z
  .string()
  .trim()
  .min(3, { abort: true })
  .max(300, { abort: true })
  .regex(new RegExp(`^(?!.*\\.\\.)${segment}(?:/${segment}){1,3}$`), { error: pathMessage, abort: true })
  .regex(new RegExp(`\\.(?:${userFileTypes.map(caseless).join("|")})$`), {
    error: `Allowed file types: ${userFileTypes.join(", ")}`,
  });

export const userFileFolder = z
  .string()
  .trim()
  .min(1, { abort: true })
  .max(300, { abort: true })
  .regex(new RegExp(`^(?!.*\\.\\.)${segment}(?:/${segment})*$`), folderMessage);

export const userFileMaxBytes = 1_000_000;
const contentMessage = `A file can be at most ${userFileMaxBytes / 1_000_000} MB`;

export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

// At most 1,000,000 bytes in UTF-8; a text of more code units than that
// has more bytes too, so the length check is the byte limit's first step.
export const userFileContent = z
  .string()
  .min(1)
  .max(userFileMaxBytes, { error: contentMessage, abort: true })
  .refine((text) => utf8Length(text) <= userFileMaxBytes, contentMessage);

const fiveYearsMs = 157_680_000_000;

// A memory's expiry: after now and at most five years ahead.
export const memoryExpiry = dateTimeWithOffset.refine((text) => {
  const at = Date.parse(text);
  const now = Date.now();
  return at > now && at - now <= fiveYearsMs;
}, "Expiry must be in the future and at most five years ahead");

// The label of an on-screen marker: plain text on one line.
export const markerLabel = trimmed(1, 80).regex(
  /^[^\p{Cc}\u202A-\u202E\u2066-\u2069]*$/u,
  "Label must be plain text without control or direction-override characters",
);
