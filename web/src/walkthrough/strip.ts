// What the Teach me controls window shows of the last "walkthrough:state".

export type StripState = { phase: string; step: number; maxSteps: number; text: string };

const phaseTexts: Record<string, string> = {
  confirming: "Waiting for you to start",
  capturing: "Looking at your screen",
  thinking: "Working out the next step",
  pointing: "Working out the next step",
  speaking: "Telling you what to do",
  waiting: "Do it, then press Next",
  ended: "Walkthrough ended",
};

// A payload with the state's four fields; anything else is ignored.
export function stripStateOf(payload: unknown): StripState | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { phase, step, maxSteps, text } = payload as Record<string, unknown>;
  if (typeof phase !== "string" || typeof text !== "string") return null;
  if (typeof step !== "number" || !Number.isFinite(step) || typeof maxSteps !== "number") return null;
  return { phase, step, maxSteps, text };
}

export function stripHeading(state: StripState | null): string {
  if (!state) return "Teach me";
  const head = state.step > 0 ? `Step ${state.step} of ${state.maxSteps}` : "Teach me";
  const phase = Object.hasOwn(phaseTexts, state.phase) ? phaseTexts[state.phase] : "";
  return phase ? `${head} · ${phase}` : head;
}

export function nextEnabled(state: StripState | null): boolean {
  return state?.phase === "waiting";
}
