// A window as a person knows it: its application and its title, each shown
// with its marks and isolated (shared/ShownText.tsx), and its number on the
// display, which tells apart two windows of one application that show the
// same title.

import type { InputTarget } from "./coreRecords";
import { Sentence, type SentencePart } from "./ShownText";

type Window = Pick<InputTarget, "window" | "app" | "title">;

// XTerm — “bash” (window 0x3a00007); the window “bash”; XTerm.
export function windowParts({ window, app, title }: Window): SentencePart[] {
  const name: SentencePart[] = !app
    ? ["the window “", { shown: title }, "”"]
    : !title
      ? [{ shown: app }]
      : [{ shown: app }, " — “", { shown: title }, "”"];
  return [...name, ` (window 0x${window.toString(16)})`];
}

export function WindowName({ target }: { target: Window }) {
  return <Sentence parts={windowParts(target)} />;
}
