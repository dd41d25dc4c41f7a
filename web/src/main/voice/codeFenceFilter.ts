// Keeps fenced code out of a spoken reply: the first code block is said as
// one line, later ones are skipped, and text outside them passes on as soon
// as its line can no longer be a fence.

export const codeAnnouncement = "I've put the code on screen.";

// Up to three spaces, then up to three backticks or tildes: the line may
// still become a fence.
const maybeFence = /^ {0,3}(?:`{0,3}|~{0,3})$/;
const fence = /^ {0,3}(?:```|~~~)/;
const closesOnSameLine = /(?:```|~~~)\s*$/;

export class CodeFenceFilter {
  private line = "";
  private passing = false;
  private inFence = false;
  private announced = false;

  push(text: string): string {
    let out = "";
    for (const c of text) {
      if (c === "\n") {
        out += this.endLine(true);
        continue;
      }
      this.line += c;
      if (this.passing) out += c;
      else if (!this.inFence && !maybeFence.test(this.line) && !fence.test(this.line)) {
        this.passing = true;
        out += this.line;
      }
    }
    return out;
  }

  // The end of the reply: the last line, without a line break.
  flush(): string {
    return this.endLine(false);
  }

  private endLine(lineBreak: boolean): string {
    const line = this.line;
    const passing = this.passing;
    this.line = "";
    this.passing = false;
    const br = lineBreak ? "\n" : "";
    if (passing) return br;
    if (fence.test(line)) {
      if (this.inFence) {
        this.inFence = false;
        return "";
      }
      if (!closesOnSameLine.test(line.trimStart().slice(3))) this.inFence = true;
      if (this.announced) return "";
      this.announced = true;
      return codeAnnouncement + br;
    }
    if (this.inFence) return "";
    return line + br;
  }
}
