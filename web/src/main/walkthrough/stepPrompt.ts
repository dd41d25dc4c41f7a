// The message that opens each walkthrough step's run.

import { maxWalkthroughSteps, type EarlierStep } from "./reducer";

export function walkthroughStepPrompt(step: number, goal: string, earlier: readonly EarlierStep[]): string {
  const lines = [
    `[Walkthrough step ${step} of ${maxWalkthroughSteps}. This message comes from the Teach me harness, not from the user.]`,
    `Goal: ${goal}`,
  ];
  if (earlier.length) {
    lines.push("Earlier steps:");
    for (const e of earlier) lines.push(`${e.step}. ${e.text}${e.point ? ` (pointed at: ${e.point.label})` : ""}`);
  }
  lines.push(
    `The user did the last step and asked for the next one. Look at the new screenshot and give step ${step}.`,
  );
  return lines.join("\n");
}
