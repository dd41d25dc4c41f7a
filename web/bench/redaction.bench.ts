// Secret redaction over a megabyte of text built to make backtracking
// patterns slow: runs of name-like characters with a word boundary at every
// other character, repeated secret words with no value, Base64url, hex with
// dashes, token headers without dots, URL schemes without a password.
// Run with `npm run bench`; each case should take well under 50 ms.

import { bench, describe } from "vitest";
import { redactSecrets } from "../src/main/model/redaction";

const size = 1 << 20;
const repeat = (unit: string) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
const cycle = (alphabet: string, step: number) =>
  Array.from({ length: size }, (_, i) => alphabet[(i * step) % alphabet.length]).join("");

const hostile: Record<string, string> = {
  "x- repeated": repeat("x-"),
  "password. repeated": repeat("password."),
  base64url: cycle("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 37),
  "hex with dashes": Array.from({ length: size / 3 }, (_, i) => ((i * 151) % 256).toString(16).padStart(2, "0")).join("-"),
  "eyJ- repeated": repeat("eyJ-"),
  "scheme without a password": repeat("a-b://user:"),
  "assignments without a value": repeat("api_key=token "),
  "a mixed megabyte": [
    repeat("x-").slice(0, size / 4),
    repeat("password.").slice(0, size / 4),
    cycle("0123456789abcdef-", 5).slice(0, size / 4),
    repeat("eyJ-").slice(0, size / 4),
  ].join(" "),
};

describe("redactSecrets over 1 MB", () => {
  for (const [name, text] of Object.entries(hostile)) bench(name, () => void redactSecrets(text), { iterations: 5 });
});
