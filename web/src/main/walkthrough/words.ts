// The few spoken or typed words that steer a walkthrough.

export type Utterance = "next" | "stop" | "other";

const nextWords = new Set(["next", "next step", "done", "continue", "go on"]);
const stopWords = new Set(["stop", "stop walkthrough", "cancel"]);

export const maxCommandChars = 64;

export function normalizeWords(text: string): string {
  return text.normalize("NFKC").toLowerCase().replace(/\p{P}/gu, " ").replace(/\s+/g, " ").trim();
}

export function classifyUtterance(text: string): Utterance {
  if (text.length > maxCommandChars) return "other";
  const words = normalizeWords(text);
  if (nextWords.has(words)) return "next";
  if (stopWords.has(words)) return "stop";
  return "other";
}
