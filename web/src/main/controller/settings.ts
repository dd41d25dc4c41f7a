// The preferences, the local model server, the tool policy and what this
// computer offers: stored, read again, and judged (whether the local model
// reads images).

import { coreCommands, errorText } from "../../shared/bridge";
import type { ThisComputer } from "../../shared/coreRecords";
import type { Prefs } from "../conversation/store";
import { clearCapabilityCache } from "../model/ollama";
import { judgeLocalVision, type VisionCheck } from "../prompt/vision";
import type { ControllerDependencies } from "./dependencies";

export type Settings = ReturnType<typeof settingsEffects>;

export function settingsEffects(deps: ControllerDependencies) {
  const { store } = deps;

  async function refreshVision(): Promise<void> {
    const { prefs, ollama } = store.model.settings;
    const { localModel, ollamaUrl } = prefs;
    let check: VisionCheck;
    try {
      check = await judgeLocalVision(localModel, ollamaUrl, ollama ?? { running: false, models: [] }, deps.capabilities);
    } catch (failure) {
      check = { ok: false, reason: errorText(failure) };
    }
    store.dispatch({ type: "settings/vision", check, model: localModel, ollamaUrl });
  }

  async function refreshOllama(): Promise<void> {
    clearCapabilityCache();
    const ollama = await deps.listOllama(store.model.settings.prefs.ollamaUrl);
    store.dispatch({ type: "settings/ollama", ollama });
    await refreshVision();
  }

  return {
    refreshOllama,
    refreshVision,

    async refreshPolicy(): Promise<void> {
      try {
        const policy = await coreCommands.toolPolicyGet();
        store.dispatch({ type: "settings/policy", policy: policy && typeof policy === "object" ? policy : null });
      } catch {
        store.dispatch({ type: "settings/policy", policy: null });
      }
    },

    async refreshComputer(): Promise<void> {
      let computer: ThisComputer | null;
      try {
        computer = thisComputerOf(await coreCommands.status());
      } catch {
        computer = null;
      }
      store.dispatch({ type: "settings/computer", computer });
    },

    setPrefs(patch: Partial<Prefs>): void {
      const before = store.model.settings.prefs;
      const prefs = { ...before, ...patch };
      const saved = deps.storage.savePrefs(prefs);
      deps.saving.report("prefs", saved, deps.storage.writeFailure);
      const modelChanged = !!patch.localModel && patch.localModel !== before.localModel;
      const urlChanged = !!patch.ollamaUrl && patch.ollamaUrl !== before.ollamaUrl;
      store.dispatch({ type: "settings/prefs", prefs, rejudge: modelChanged || urlChanged });
      if (urlChanged) void refreshOllama();
      else if (modelChanged) void refreshVision();
    },
  };
}

// The status reply's facts about this computer, each member checked; a
// reply without them says nothing about this computer.
export function thisComputerOf(reply: unknown): ThisComputer | null {
  if (typeof reply !== "object" || reply === null) return null;
  const { trayHost, assistantShortcut, unavailableTools } = reply as Record<string, unknown>;
  if (typeof trayHost !== "boolean") return null;
  const tools: Record<string, string> = {};
  if (typeof unavailableTools === "object" && unavailableTools !== null)
    for (const [tool, reason] of Object.entries(unavailableTools)) if (typeof reason === "string") tools[tool] = reason;
  return {
    trayHost,
    assistantShortcut: typeof assistantShortcut === "string" ? assistantShortcut : null,
    unavailableTools: tools,
  };
}
