// The preferences, the local model server as last seen, whether the local
// model reads images, the page's copy of the tool policy, and what this
// computer offers (tray, panel shortcut, tools that cannot work here).

import type { ThisComputer, ToolPolicy } from "../../shared/coreRecords";
import type { Prefs } from "../conversation/store";
import type { OllamaStatus } from "../model/ollama";
import { visionPending, type VisionCheck } from "../prompt/vision";

export type SettingsSlice = {
  prefs: Prefs;
  // Null before the first check.
  ollama: OllamaStatus | null;
  localVision: VisionCheck;
  // Null when it cannot be read (actions on this computer unavailable).
  policy: ToolPolicy | null;
  // Null until the core's status was read.
  computer: ThisComputer | null;
};

export type SettingsAction =
  // `rejudge`: the local model or its address changed, so whether it reads
  // images is not known until it is judged again.
  | { type: "settings/prefs"; prefs: Prefs; rejudge: boolean }
  | { type: "settings/ollama"; ollama: OllamaStatus }
  // The local model's image ability, judged for this model and address.
  | { type: "settings/vision"; check: VisionCheck; model: string; ollamaUrl: string }
  | { type: "settings/policy"; policy: ToolPolicy | null }
  | { type: "settings/computer"; computer: ThisComputer | null };

export function initialSettings(prefs: Prefs): SettingsSlice {
  return { prefs, ollama: null, localVision: visionPending, policy: null, computer: null };
}

export function reduceSettings(slice: SettingsSlice, action: { type: string }): SettingsSlice {
  const a = action as SettingsAction;
  switch (a.type) {
    case "settings/prefs":
      return { ...slice, prefs: a.prefs, ...(a.rejudge ? { localVision: visionPending } : {}) };
    case "settings/ollama":
      return { ...slice, ollama: a.ollama };
    case "settings/vision":
      // A judgement for a model or address that changed while it ran is dropped.
      if (slice.prefs.localModel !== a.model || slice.prefs.ollamaUrl !== a.ollamaUrl) return slice;
      return { ...slice, localVision: a.check };
    case "settings/policy":
      return { ...slice, policy: a.policy };
    case "settings/computer":
      return { ...slice, computer: a.computer };
    default:
      return slice;
  }
}
