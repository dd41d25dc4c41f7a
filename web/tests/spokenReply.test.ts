import { describe, expect, it } from "vitest";
import { CodeFenceFilter, codeAnnouncement } from "../src/main/voice/codeFenceFilter";
import { SentenceChunker } from "../src/main/voice/sentenceChunker";
import { toSpeech } from "../src/main/voice/toSpeech";
import { DoneMarkerFilter } from "../src/main/voice/doneMarker";

// The chunks of a text pushed in the given pieces, then flushed.
function chunked(pieces: string[]): string[] {
  const chunker = new SentenceChunker();
  return [...pieces.flatMap((p) => chunker.push(p)), ...chunker.flush()];
}

// The same for every cut into two pieces and for single characters.
function chunkedEveryWay(text: string): string[] {
  const whole = chunked([text]);
  for (let at = 1; at < text.length; at++)
    expect(chunked([text.slice(0, at), text.slice(at)]), `cut at ${at}`).toEqual(whole);
  expect(chunked([...text])).toEqual(whole);
  return whole;
}

describe("sentence chunks", () => {
  it.each([
    ["Dr. Smith arrived at 3.14 p.m. today. Then he left.", ["Dr. Smith arrived at 3.14 p.m. today.", "Then he left."]],
    ["1. Open Settings", ["1. Open Settings"]],
    ["Hello! world", ["Hello!", "world"]],
    ["Open file.txt now. Done", ["Open file.txt now.", "Done"]],
    ["See e.g. the list, U.S. style. Ok", ["See e.g. the list, U.S. style.", "Ok"]],
    ['He said "Stop!" Then left.', ['He said "Stop!"', "Then left."]],
    ["It works. and then some", ["It works. and then some"]],
    ["Line one\nLine two", ["Line one", "Line two"]],
    ["你好。再见", ["你好。", "再见"]],
    ["Wait… what?! Yes.", ["Wait…", "what?!", "Yes."]],
    ["J. R. R. Tolkien wrote it.", ["J. R. R. Tolkien wrote it."]],
    ["... !!! 😀\nOk", ["Ok"]],
  ])("%j", (text, expected) => {
    expect(chunkedEveryWay(text)).toEqual(expected);
  });

  it("holds a sentence end until the next text shows what follows it", () => {
    const chunker = new SentenceChunker();
    expect(chunker.push("It is 3.")).toEqual([]);
    expect(chunker.push("14 now. ")).toEqual([]);
    expect(chunker.push("Next")).toEqual(["It is 3.14 now."]);
    expect(chunker.flush()).toEqual(["Next"]);
  });

  it("cuts a long run without a sentence end at the last space before 300 characters", () => {
    const words = Array.from({ length: 70 }, (_, i) => `word${i}`).join(" ");
    expect(words.length).toBeGreaterThan(350);
    const chunker = new SentenceChunker();
    let first: string[] = [];
    let fed = 0;
    while (!first.length) first = chunker.push(words[fed++]);
    expect(fed).toBe(300);
    expect(first).toEqual([words.slice(0, words.lastIndexOf(" ", 300)).trim()]);
    expect(first[0].length).toBeLessThanOrEqual(300);
    const rest = chunker.push(words.slice(fed));
    expect([...first, ...rest, ...chunker.flush()].join(" ")).toBe(words);
    // One long word has nowhere to be cut.
    expect(chunked(["x".repeat(400)])).toEqual(["x".repeat(400)]);
  });
});

function filtered(pieces: string[]): string {
  const filter = new CodeFenceFilter();
  return pieces.map((p) => filter.push(p)).join("") + filter.flush();
}

function filteredEveryWay(text: string): string {
  const whole = filtered([text]);
  for (let at = 1; at < text.length; at++) expect(filtered([text.slice(0, at), text.slice(at)])).toEqual(whole);
  return whole;
}

describe("code fences", () => {
  it.each([
    ["```python\nprint(1)\n```", `${codeAnnouncement}\n`],
    ["Here:\n```js\nx()\n```\nThen this.\n~~~\nmore\n~~~\nEnd", `Here:\n${codeAnnouncement}\nThen this.\nEnd`],
    ["```inline```\nafter", `${codeAnnouncement}\nafter`],
    ["Use ``x`` here\n   ```\ncode", `Use \`\`x\`\` here\n${codeAnnouncement}\n`],
    ["  \n``\nplain", "  \n``\nplain"],
    ["    ```\nindented four", "    ```\nindented four"],
  ])("%j", (text, expected) => {
    expect(filteredEveryWay(text)).toBe(expected);
  });

  it("passes text on as soon as its line cannot be a fence", () => {
    const filter = new CodeFenceFilter();
    expect(filter.push("``")).toBe("");
    expect(filter.push("a")).toBe("``a");
    expect(filter.push("b")).toBe("b");
    expect(filter.push("\n```")).toBe("\n");
    expect(filter.push("\nx")).toBe(`${codeAnnouncement}\n`);
  });
});

describe("text for speech", () => {
  it.each([
    ["See [the docs](https://example.com/docs) now", "See the docs now"],
    ["Go to https://www.Example.com/path?q=1 today", "Go to a link to example.com today"],
    ["It is in /Users/ann/Documents/report.pdf", "It is in report.pdf"],
    ["Open ~/Documents/ and ./a/b.txt", "Open Documents and b.txt"],
    ["snake_case and **bold** and ~~gone~~", "snakecase and bold and gone"],
    ["| a | b |", "a, b"],
    ["|---|:---:|", ""],
    ["- - -", ""],
    ["## Title", "Title"],
    ["> quoted\n> more", "quoted more"],
    ["- [x] done item", "done item"],
    ["12. twelfth", "twelfth"],
    ["Run `npm test` please", "Run npm test please"],
    ["Text <b>bold</b> end", "Text bold end"],
    ["Before ```code``` after", "Before code block after"],
    ["![alt text](img.png)", "alt text"],
  ])("%j", (chunk, expected) => {
    expect(toSpeech(chunk)).toBe(expected);
  });
});

describe("the done marker", () => {
  const through = (pieces: string[]) => {
    const filter = new DoneMarkerFilter();
    const out = pieces.map((p) => filter.push(p)).join("") + filter.flush();
    return { out, found: filter.found };
  };

  it.each([
    [["WALKTHROUGH_DONE: You're all set."], "You're all set.", true],
    [[" WALKTHROUGH", "_DONE:", "  Done"], "  Done", true],
    [[" WALKTHROUGH", "_DONE:  Done"], "Done", true],
    [[" WALKTHROUGH_DONE:"], "", true],
    [["WALKTHROUGH_DO"], "WALKTHROUGH_DO", false],
    [["Click File. WALKTHROUGH_DONE: no"], "Click File. WALKTHROUGH_DONE: no", false],
    [["WALK", "ING is next"], "WALKING is next", false],
  ])("%j", (pieces, out, found) => {
    expect(through(pieces)).toEqual({ out, found });
  });
});
