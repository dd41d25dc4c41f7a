// A text that came from elsewhere (a model, a window, a file name) shown
// inside one of our sentences. Every character that would stay invisible
// or act on the sentence is shown as a mark, and the text is isolated from
// the sentence around it: whatever it holds, it cannot hide a character
// from the person or reorder the words around it ("then presses Return",
// the window's name).

// A line break as ↵, a tab as ⇥, any other control character and every
// bidirectional embedding, override, isolate or mark as its code in
// brackets ([U+202E]). With `lines` (a file's text), a line feed, or a
// carriage return and a line feed, stays a line break and a tab a tab.
export function visibleText(text: string, { lines = false }: { lines?: boolean } = {}): string {
  let out = "";
  const chars = [...text];
  for (const [i, c] of chars.entries()) {
    const code = c.codePointAt(0) ?? 0;
    if (lines && (c === "\n" || c === "\t")) out += c;
    else if (lines && c === "\r" && chars[i + 1] === "\n") continue;
    else if (/[\n\v\f\r\u0085\u2028\u2029]/.test(c)) out += "\u21b5";
    else if (c === "\t") out += "\u21e5";
    else if (code < 0x20 || (code >= 0x7f && code <= 0x9f) || isBidiControl(code))
      out += `[U+${code.toString(16).toUpperCase().padStart(4, "0")}]`;
    else out += c;
  }
  return out;
}

// The characters that set a direction by themselves: ALM, LRM and RLM,
// the embeddings and overrides (LRE to RLO) and the isolates (LRI to PDI).
function isBidiControl(code: number): boolean {
  return code === 0x061c || code === 0x200e || code === 0x200f || (code >= 0x202a && code <= 0x202e) ||
    (code >= 0x2066 && code <= 0x2069);
}

// The text with its marks, isolated: its own direction stays inside it.
export function Shown({ text, lines }: { text: string; lines?: boolean }) {
  return <bdi>{visibleText(text, { lines })}</bdi>;
}

// A text too long for a sentence, shown whole: wrapped (a long word too),
// scrolling within its box so that what follows stays close, with its
// marks, isolated.
export function TextBox({ text, label, lines }: { text: string; label: string; lines?: boolean }) {
  return (
    <div
      role="region"
      aria-label={label}
      tabIndex={0}
      className="max-h-48 overflow-x-hidden overflow-y-auto rounded-md bg-surface-sunken p-2 font-mono text-xs whitespace-pre-wrap [overflow-wrap:anywhere]"
    >
      <Shown text={text} lines={lines} />
    </div>
  );
}

// A sentence made of our words and texts from elsewhere.
export type SentencePart = string | { shown: string };

export function Sentence({ parts }: { parts: readonly SentencePart[] }) {
  return (
    <>
      {parts.map((part, i) => (typeof part === "string" ? part : <Shown key={i} text={part.shown} />))}
    </>
  );
}
