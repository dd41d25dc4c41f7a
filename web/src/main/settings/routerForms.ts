// The rules of the local router's settings forms: the port field, the
// connection form's models and prices, the combo editor's steps and checks,
// and the folder and argument texts of the device agent section.

import type { Combo, ModelPrice } from "../../shared/coreRecords";

export function parsePort(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d{1,5}$/.test(trimmed)) return null;
  const port = Number(trimmed);
  return port >= 1024 && port <= 65535 ? port : null;
}

export function parseModels(text: string): string[] {
  return [...new Set(text.split(/[\s,]+/).filter((piece) => piece !== ""))];
}

export type PricesResult = { ok: true; prices: Record<string, ModelPrice> } | { ok: false; message: string };

export function parsePrices(text: string): PricesResult {
  const prices: Record<string, ModelPrice> = {};
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "") continue;
    const fields = line.split(/\s+/);
    const [model, input, output] = fields;
    const numbers = [input, output].map((field) => (field !== undefined && /^[+]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(field) ? Number(field) : NaN));
    if (fields.length !== 3 || !numbers.every((n) => Number.isFinite(n) && n >= 0)) {
      return {
        ok: false,
        message: `“${line.slice(0, 60)}” is not “model input output” with two prices of 0 or more.`,
      };
    }
    prices[model] = { inputPerMTok: numbers[0], outputPerMTok: numbers[1] };
  }
  return { ok: true, prices };
}

export const comboStrategies = [
  ["priority", "Priority (first step first)"],
  ["round_robin", "Round robin (spread requests)"],
  ["cheapest", "Cheapest (this Mac, then lowest price)"],
  ["headroom", "Most headroom (most quota left)"],
] as const;

export type ComboStep = { connectionId: string; model: string };
export type ComboDraft = { name: string; strategy: string; steps: ComboStep[] };

export const maxComboSteps = 8;

export function newComboDraft(): ComboDraft {
  return { name: "", strategy: "priority", steps: [{ connectionId: "ollama", model: "" }] };
}

export function stepsOf(combo: Combo): ComboStep[] {
  return (combo.steps ?? []).map((step) => {
    const value = (step ?? {}) as Partial<ComboStep>;
    return { connectionId: String(value.connectionId ?? ""), model: String(value.model ?? "") };
  });
}

export function comboProblem(draft: ComboDraft): string | null {
  if (!/^[a-z0-9][a-z0-9-]{0,39}$/.test(draft.name)) {
    return "Use lowercase letters, digits and “-”, starting with a letter or digit, up to 40 characters.";
  }
  if (draft.steps.length === 0) return "Add at least one step.";
  if (draft.steps.length > maxComboSteps) return "A combo has at most 8 steps.";
  if (draft.steps.some((step) => step.connectionId === "" || step.model.trim() === "")) {
    return "Pick a model for every step.";
  }
  return null;
}

// A model choice's value is the connection id, "::" and the model.
export function stepValue(step: ComboStep): string {
  return step.connectionId === "" && step.model === "" ? "" : `${step.connectionId}::${step.model}`;
}

export function stepFromValue(value: string): ComboStep | null {
  const at = value.indexOf("::");
  if (at <= 0) return null;
  const model = value.slice(at + 2);
  if (model === "") return null;
  return { connectionId: value.slice(0, at), model };
}

export function moveStep(steps: readonly ComboStep[], index: number, by: -1 | 1): ComboStep[] {
  const target = index + by;
  if (index < 0 || index >= steps.length || target < 0 || target >= steps.length) return [...steps];
  const next = [...steps];
  [next[index], next[target]] = [next[target], next[index]];
  return next;
}

// The current folders followed by the picked ones, first occurrence kept.
export function mergeFolders(current: readonly string[], picked: string | readonly string[] | null): string[] {
  const added = picked === null ? [] : typeof picked === "string" ? [picked] : picked;
  return [...new Set([...current, ...added])];
}

export function argsPreview(args: unknown): string {
  let text: string;
  try {
    text = JSON.stringify(args ?? {}) ?? "{}";
  } catch {
    text = "{}";
  }
  return text.length > 240 ? `${text.slice(0, 240)}…` : text;
}

// "1234-5678" from "12345678".
export function pairingCodeText(code: string): string {
  return code.length > 4 ? `${code.slice(0, 4)}-${code.slice(4)}` : code;
}
