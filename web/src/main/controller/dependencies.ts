// What every part of the main page controller works with: the model's
// store, the page's local storage and the watch over its saving, and the
// services tests replace.

import type { Capabilities, OllamaStatus } from "../model/ollama";
import type { ModelProvider } from "../model/records";
import type { ConversationStore } from "../conversation/store";
import type { Timers } from "../../shared/timers";
import type { Saving } from "./saving";
import type { ControllerStore } from "./store";

export type ControllerDependencies = {
  store: ControllerStore;
  // Preferences and conversations in local storage.
  storage: ConversationStore;
  // Whether what the person makes is kept, and telling them when not.
  saving: Saving;
  now(): number;
  uuid(): string;
  timers: Timers;
  // A fresh local model client for each run.
  provider(ollamaUrl: string): ModelProvider;
  listOllama(ollamaUrl: string): Promise<OllamaStatus>;
  capabilities(model: string, ollamaUrl: string): Promise<Capabilities>;
};

export type Tone = "error" | "info";
