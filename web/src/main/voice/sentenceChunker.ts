// Cuts streamed reply text into short pieces to speak: at sentence ends,
// at line breaks, and, for a long run of text without either, at a space
// before 300 characters. Numbers (3.14), names (file.txt), abbreviations
// (Dr., e.g.) and list numbers (1.) do not end a sentence.

export const maxChunkChars = 300;

const strong = new Set(["。", "！", "？", "｡", "।", "॥", "…"]);
const weak = new Set([".", "!", "?"]);
const closing = new Set(['"', "'", ")", "]", "}", "”", "’", "»", "」", "』", "）"]);
const opening = /^[([{"'“‘«「『（]+/u;

export const abbreviations = new Set(
  (
    "mr mrs ms dr prof sr jr st mt vs etc inc ltd co corp no nos fig approx dept est gen " +
    "col lt sgt capt rev hon e.g i.e cf al jan feb mar apr jun jul aug sep sept oct nov dec"
  ).split(" "),
);

const speakable = /[\p{L}\p{N}]/u;
const isSpace = (c: string | undefined) => c !== undefined && /\s/.test(c);

type Scan = { cut: number } | "wait" | "none";

export class SentenceChunker {
  private buffer = "";

  // The pieces this text completes.
  push(text: string): string[] {
    this.buffer += text;
    return this.take(false);
  }

  // The end of the reply: the pieces left, the last one whatever its end.
  flush(): string[] {
    const out = this.take(true);
    const rest = this.buffer.trim();
    this.buffer = "";
    if (speakable.test(rest)) out.push(rest);
    return out;
  }

  private take(final: boolean): string[] {
    const out: string[] = [];
    for (;;) {
      const scan = boundary(this.buffer, final);
      let cut: number;
      if (typeof scan === "object") cut = scan.cut;
      else if (this.buffer.length >= maxChunkChars) {
        const space = this.buffer.lastIndexOf(" ", maxChunkChars);
        if (space < 0) break;
        cut = space + 1;
      } else break;
      const piece = this.buffer.slice(0, cut).trim();
      this.buffer = this.buffer.slice(cut);
      if (speakable.test(piece)) out.push(piece);
    }
    return out;
  }
}

// The first place the buffer may be cut, "wait" when the end of the text
// decides it, or "none".
function boundary(buffer: string, final: boolean): Scan {
  let i = 0;
  while (i < buffer.length) {
    const c = buffer[i];
    if (c === "\n") return { cut: i + 1 };
    if (!strong.has(c) && !weak.has(c)) {
      i++;
      continue;
    }
    let end = i;
    let isStrong = false;
    let lastMark = c;
    while (end < buffer.length && (strong.has(buffer[end]) || weak.has(buffer[end]))) {
      if (strong.has(buffer[end])) isStrong = true;
      lastMark = buffer[end];
      end++;
    }
    while (end < buffer.length && closing.has(buffer[end])) end++;
    if (end === buffer.length) return final ? { cut: end } : "wait";
    if (isStrong) return { cut: end };
    // 3.14, file.txt: no space after the mark.
    if (!isSpace(buffer[end])) {
      i = end;
      continue;
    }
    if (end === i + 1 && c === "." && notASentenceEnd(buffer, i)) {
      i = end;
      continue;
    }
    if (lastMark === ".") {
      let k = end;
      while (k < buffer.length && (buffer[k] === " " || buffer[k] === "\t")) k++;
      if (k === buffer.length && !final) return "wait";
      if (k < buffer.length && /\p{Ll}/u.test(buffer[k])) {
        i = end;
        continue;
      }
    }
    return { cut: end };
  }
  return "none";
}

// A single period after an abbreviation, an initial, letters joined by
// periods, or a list number at the start.
function notASentenceEnd(buffer: string, at: number): boolean {
  const before = buffer.slice(0, at);
  if (/^\s*\d{1,3}$/.test(before)) return true;
  const word = before.slice(before.search(/\S*$/)).replace(opening, "");
  if (abbreviations.has(word.toLowerCase())) return true;
  if (/^\p{Lu}$/u.test(word)) return true;
  return /^\p{L}+(?:\.\p{L}+)+$/u.test(word);
}
