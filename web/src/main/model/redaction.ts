// Replaces credentials found in a text by "[REDACTED]": a pure filter for
// text from outside (an error reply's excerpt) before the page shows it.
//
// Most kinds are plain patterns. Three are scanners instead: as regular
// expressions they try every word boundary of a long run of name-like
// characters again (a URL scheme, a token's first segment, an assignment's
// name), which takes quadratic time or worse on text such as "x-x-x-…" or
// "password.password.…". Each scanner finds the same matches as the pattern
// written in its comment, looking at every character a bounded number of
// times.

type Redaction = { name: string; redact: (text: string) => string };

const hidden = "[REDACTED]";

// The cloud service's webhook tokens begin with this.
export const webhookTokenPrefix = "tswh_";

function pattern(name: string, regex: RegExp, replacement = hidden): Redaction {
  return { name, redact: (text) => text.replace(regex, replacement) };
}

// In order: each entry works on the text the one before it left.
const redactions: readonly Redaction[] = [
  pattern(
    "private_key",
    /-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----[\s\S]*?(?:-----END (?:[A-Z0-9]+ )*PRIVATE KEY-----|$)/g,
  ),
  { name: "url_password", redact: redactUrlPasswords },
  pattern("tessik_webhook_token", new RegExp(`\\b${webhookTokenPrefix}[A-Za-z0-9_-]{20,}`, "g")),
  pattern("anthropic_key", /\bsk-ant-[A-Za-z0-9_-]{20,}/g),
  pattern("openai_key", /\bsk-(?:proj-|svcacct-|admin-)?[A-Za-z0-9_-]{32,}/g),
  pattern("stripe_key", /\b(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{16,}/g),
  pattern("stripe_webhook_secret", /\bwhsec_[A-Za-z0-9]{16,}/g),
  pattern("aws_access_key", /\b(?:AKIA|ASIA)[A-Z0-9]{16}\b/g),
  pattern("github_token", /\b(?:(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{40,})/g),
  pattern("slack_token", /\b(?:xox[abeoprs]|xapp|xoxe\.xox[bp])-[A-Za-z0-9-]{10,}/g),
  pattern("google_api_key", /\bAIza[A-Za-z0-9_-]{35}\b/g),
  { name: "jwt", redact: redactJwts },
  pattern("bearer", /\b(Bearer\s+)[A-Za-z0-9._~+/-]{16,}=*/g, `$1${hidden}`),
  { name: "secret_assignment", redact: redactAssignments },
];

export const redactionNames = redactions.map((r) => r.name);

export function redactSecrets(text: string): string {
  return redactions.reduce((current, { redact }) => redact(current), text);
}

// ---- character classes ------------------------------------------------------

// One bit per class the scanners test; ASCII from a table.
const scheme = 1; // [a-z0-9+.-], case-insensitive
const token = 2; // [A-Za-z0-9_-]
const name = 4; // [a-z0-9._-] under the flags i and u
const word = 8; // \w
const wordIu = 16; // \w under the flags i and u
const space = 32; // \s
const letter = 64; // [A-Za-z]
const colon = 128;
const slash = 256;
const at = 512;
const quote = 1024; // " or '
const listMark = 2048; // , or ;

const asciiClasses = new Uint16Array(128).map((_, c) => {
  const ch = String.fromCharCode(c);
  let bits = 0;
  if (/[A-Za-z]/.test(ch)) bits |= letter | scheme | token | name | word | wordIu;
  if (/[0-9]/.test(ch)) bits |= scheme | token | name | word | wordIu;
  if (ch === "_") bits |= token | name | word | wordIu;
  if (ch === "-") bits |= scheme | token | name;
  if (ch === ".") bits |= scheme | name;
  if (ch === "+") bits |= scheme;
  if (/\s/.test(ch)) bits |= space;
  if (ch === ":") bits |= colon;
  if (ch === "/") bits |= slash;
  if (ch === "@") bits |= at;
  if (ch === '"' || ch === "'") bits |= quote;
  if (ch === "," || ch === ";") bits |= listMark;
  return bits;
});

function classOf(c: number): number {
  if (c < 128) return asciiClasses[c];
  // Under the flags i and u, "ſ" folds to s and the Kelvin sign to k.
  if (c === 0x17f || c === 0x212a) return name | wordIu;
  return isSpace(c) ? space : 0;
}

// \s beyond ASCII, the same with or without the u flag.
function isSpace(c: number): boolean {
  return (
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

// The end of the run of characters of a class, from `from`.
function runOf(text: string, from: number, bits: number): number {
  let i = from;
  while (i < text.length && (classOf(text.charCodeAt(i)) & bits) !== 0) i++;
  return i;
}

// The start of the run of characters of a class that ends at `to`, looking
// no further back than `floor`.
function runBack(text: string, to: number, bits: number, floor: number): number {
  let i = to;
  while (i > floor && (classOf(text.charCodeAt(i - 1)) & bits) !== 0) i--;
  return i;
}

// The first character at or after `from` that is of a class (or the end).
function runUntil(text: string, from: number, bits: number): number {
  let i = from;
  while (i < text.length && (classOf(text.charCodeAt(i)) & bits) === 0) i++;
  return i;
}

const has = (text: string, i: number, bits: number) => i >= 0 && (classOf(text.charCodeAt(i)) & bits) !== 0;

// ---- url_password -----------------------------------------------------------
//
// /\b([a-z][a-z0-9+.-]*:\/\/[^\s:/@]+:)[^\s@/]+@/gi, "$1[REDACTED]@"
//
// Found from each "://": the scheme is the whole run of scheme characters
// before it, the user name a whole run up to ":", the password a whole run
// up to "@", so each part has only one way to match. The scheme begins at a
// letter that follows a character outside \w; any such letter in the run
// gives the same match from the first one on.

function redactUrlPasswords(text: string): string {
  let out = "";
  let kept = 0;
  let floor = 0;
  for (let sep = text.indexOf("://"); sep >= 0; sep = text.indexOf("://", floor)) {
    const start = firstBoundaryLetter(text, runBack(text, sep, scheme, floor), sep);
    floor = sep + 1;
    if (start < 0) continue;
    const userEnd = runUntil(text, sep + 3, space | colon | slash | at);
    if (userEnd === sep + 3 || text.charCodeAt(userEnd) !== 58) continue;
    const passwordEnd = runUntil(text, userEnd + 1, space | at | slash);
    if (passwordEnd === userEnd + 1 || text.charCodeAt(passwordEnd) !== 64) continue;
    out += `${text.slice(kept, userEnd + 1)}${hidden}@`;
    kept = floor = passwordEnd + 1;
  }
  return kept === 0 ? text : out + text.slice(kept);
}

function firstBoundaryLetter(text: string, from: number, to: number): number {
  for (let k = from; k < to; k++) if (has(text, k, letter) && !has(text, k - 1, word)) return k;
  return -1;
}

// ---- jwt --------------------------------------------------------------------
//
// /\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/g
//
// Each segment is a whole run of token characters ("." ends it). A later
// "eyJ" inside the same run has a shorter first segment and the same rest,
// so when one fails, the rest of its run is passed over.

const minSegment = 8;

function redactJwts(text: string): string {
  let out = "";
  let kept = 0;
  for (let start = text.indexOf("eyJ"); start >= 0; ) {
    if (has(text, start - 1, word)) {
      start = text.indexOf("eyJ", start + 1);
      continue;
    }
    const first = runOf(text, start, token);
    const second = segmentEnd(text, first);
    const third = second < 0 ? -1 : segmentEnd(text, second);
    if (first - (start + 3) >= minSegment && third >= 0) {
      out += `${text.slice(kept, start)}${hidden}`;
      kept = third;
      start = text.indexOf("eyJ", third);
    } else {
      start = text.indexOf("eyJ", first);
    }
  }
  return kept === 0 ? text : out + text.slice(kept);
}

// After a segment that ends at `at`: a "." and a segment of at least eight;
// the end of that segment, or -1.
function segmentEnd(text: string, at: number): number {
  if (text.charCodeAt(at) !== 46) return -1;
  const end = runOf(text, at + 1, token);
  return end - (at + 1) >= minSegment ? end : -1;
}

// ---- secret_assignment ------------------------------------------------------
//
// /\b([a-z0-9._-]*(?:password|…|authorization)[a-z0-9._-]*["']?\s*[:=]\s*["']?)
//   (?!\[REDACTED\]|(?:bearer|basic|token)\b)(?=[^\s"',;]*\p{L})[^\s"',;]{6,}/giu
//
// Found from each ":" and "=": the name is the whole run of name characters
// before it (with an optional quote and blanks between), since none of what
// may follow a name is one; it starts at the run's first \w character and
// holds a secret word when the run does. What follows the sign has one way
// to match.

// The secret words, as the flags i and u compare them: letters folded to
// lower case, "ſ" to s and the Kelvin sign to k.
const secretWords = [
  "password",
  "passwd",
  "pwd",
  "secret",
  "token",
  ...["api", "access", "private"].flatMap((word) => [`${word}key`, `${word}_key`, `${word}-key`]),
  ...["authtoken", "auth_token", "auth-token"],
  "authorization",
];
// The secret words by their first two letters: a table of ASCII pairs
// that holds, for each pair that begins a word, its group's number plus one.
const secretWordGroups: string[][] = [];
const secretWordStarts = new Uint8Array(128 * 128);
for (const word of secretWords) {
  const pair = word.charCodeAt(0) * 128 + word.charCodeAt(1);
  if (secretWordStarts[pair] === 0) secretWordStarts[pair] = secretWordGroups.push([]);
  secretWordGroups[secretWordStarts[pair] - 1].push(word);
}
const refusedWords = ["bearer", "basic", "token"];
const anyLetter = /\p{L}/u;
const minValueCodePoints = 6;

function redactAssignments(text: string): string {
  let out = "";
  let kept = 0;
  let floor = 0;
  // The next ":" and "=" not yet passed: each part of the text is searched
  // once.
  let colonAt = -1;
  let equalsAt = -1;
  for (;;) {
    colonAt = searchFrom(text, ":", colonAt, floor);
    equalsAt = searchFrom(text, "=", equalsAt, floor);
    const sign = Math.min(colonAt, equalsAt);
    if (sign >= text.length) break;
    const quoted = runBack(text, sign, space, floor);
    const nameEnd = has(text, quoted - 1, quote) ? quoted - 1 : quoted;
    const nameStart = runBack(text, nameEnd, name, floor);
    floor = sign + 1;
    if (!holdsSecretWord(text, nameStart, nameEnd)) continue;
    const value = hiddenValue(text, sign + 1);
    if (!value) continue;
    out += `${text.slice(kept, value.start)}${hidden}`;
    kept = floor = value.end;
  }
  return kept === 0 ? text : out + text.slice(kept);
}

// Where `search` is next found from `from`, given where it was found last
// (the text's length for nowhere).
function searchFrom(text: string, search: string, last: number, from: number): number {
  if (last >= from) return last;
  const found = text.indexOf(search, from);
  return found < 0 ? text.length : found;
}

function folded(c: number): number {
  if (c >= 65 && c <= 90) return c + 32;
  if (c === 0x17f) return 115;
  return c === 0x212a ? 107 : c;
}

function foldedAt(text: string, at: number, word: string): boolean {
  if (at + word.length > text.length) return false;
  for (let j = 0; j < word.length; j++) if (folded(text.charCodeAt(at + j)) !== word.charCodeAt(j)) return false;
  return true;
}

// A secret word inside [from, to), which is a whole run of name characters
// (so a word that starts inside it ends inside it).
function holdsSecretWord(text: string, from: number, to: number): boolean {
  let c = folded(text.charCodeAt(from));
  // Every secret word has at least three letters.
  for (let k = from; k + 3 <= to; k++) {
    const next = folded(text.charCodeAt(k + 1));
    const group = c < 128 && next < 128 ? secretWordStarts[c * 128 + next] : 0;
    if (group !== 0) for (const word of secretWordGroups[group - 1]) if (foldedAt(text, k, word)) return true;
    c = next;
  }
  return false;
}

// "[REDACTED]", or bearer, basic or token as a whole word, any case.
function refusedAt(text: string, at: number): boolean {
  if (foldedAt(text, at, "[redacted]")) return true;
  return refusedWords.some((word) => foldedAt(text, at, word) && !has(text, at + word.length, wordIu));
}

// The value after the sign, when it is one to hide.
function hiddenValue(text: string, from: number): { start: number; end: number } | null {
  let start = runOf(text, from, space);
  if (has(text, start, quote)) start++;
  if (refusedAt(text, start)) return null;
  const end = runUntil(text, start, space | quote | listMark);
  const value = text.slice(start, end);
  if (codePoints(value) < minValueCodePoints || !anyLetter.test(value)) return null;
  return { start, end };
}

function codePoints(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length && count < minValueCodePoints; i++, count++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i++;
    }
  }
  return count;
}
