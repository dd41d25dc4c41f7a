// The main page's preferences and recent conversations in the web view's
// local storage. An unreadable key reads as missing and a refused write
// reports false; the reason of the last of each is kept, for the person to
// be told. Secrets never come here: the session lives in the keychain
// through the core.

import { errorText } from "../../shared/bridge";
import { defaultLocalModel, defaultOllamaUrl } from "../../shared/contracts/models";
import { defaultApiUrl } from "../../shared/contracts/product";
import type { TimelineEntry } from "./timeline";

export type Prefs = {
  apiUrl: string;
  runtime: "local" | "cloud";
  localModel: string;
  ollamaUrl: string;
  cloudForActions: boolean;
  assistantId: string | null;
  // The user chose to work without an account.
  offline: boolean;
  // The first-run setup was finished or skipped.
  setupDone: boolean;
};

export const defaultPrefs: Prefs = {
  apiUrl: defaultApiUrl,
  runtime: "local",
  localModel: defaultLocalModel,
  ollamaUrl: defaultOllamaUrl,
  cloudForActions: false,
  assistantId: null,
  offline: false,
  setupDone: false,
};

export type ConversationMeta = {
  id: string;
  title: string;
  updatedAt: number;
  cloudConversationId: string | null;
  // The workspace the cloud conversation belongs to: the link holds in that
  // workspace only.
  cloudWorkspaceId?: string | null;
};

export type StoredConversation = { meta: ConversationMeta; entries: TimelineEntry[] };

export const storageKeys = {
  prefs: "tessik.prefs",
  current: "tessik.current",
  cloudCaptureConsent: "tessik.cloudCaptureConsent",
  conversationPrefix: "tessik.conversation.",
  dictationHistory: "tessik.dictation.history",
} as const;

export const maxStoredTimelineChars = 262_144;
export const maxStoredConversations = 20;

export const newConversationTitle = "New conversation";

// A stored preference counts when it has the type of its default.
function acceptsPref(key: keyof Prefs, value: unknown): boolean {
  switch (key) {
    case "runtime":
      return value === "local" || value === "cloud";
    case "assistantId":
      return value === null || typeof value === "string";
    default:
      return typeof value === typeof defaultPrefs[key];
  }
}

export class ConversationStore {
  // Why the last refused write, and the last failed read, failed.
  writeFailure: string | null = null;
  readFailure: string | null = null;

  // The storage is looked up on every use: reaching it may itself fail.
  constructor(private readonly storage: () => Storage = () => window.localStorage) {}

  prefs(): Prefs {
    const stored = this.read(storageKeys.prefs);
    const prefs: Prefs = { ...defaultPrefs };
    if (isRecord(stored)) {
      for (const key of Object.keys(defaultPrefs) as (keyof Prefs)[]) {
        if (Object.hasOwn(stored, key) && acceptsPref(key, stored[key])) Object.assign(prefs, { [key]: stored[key] });
      }
    }
    return prefs;
  }

  savePrefs(prefs: Prefs): boolean {
    return this.write(storageKeys.prefs, { ...this.prefs(), ...prefs });
  }

  cloudCaptureConsent(): boolean {
    return this.read(storageKeys.cloudCaptureConsent) === true;
  }

  saveCloudCaptureConsent(): boolean {
    return this.write(storageKeys.cloudCaptureConsent, true);
  }

  currentId(): string | null {
    try {
      return this.storage().getItem(storageKeys.current);
    } catch (failure) {
      this.readFailure = errorText(failure);
      return null;
    }
  }

  setCurrentId(id: string): boolean {
    try {
      this.storage().setItem(storageKeys.current, id);
      return true;
    } catch (failure) {
      this.writeFailure = errorText(failure);
      return false;
    }
  }

  conversation(id: string): StoredConversation | null {
    const stored = this.read(storageKeys.conversationPrefix + id);
    if (!isRecord(stored) || !isRecord(stored.meta) || stored.meta.id !== id || !Array.isArray(stored.entries))
      return null;
    return stored as unknown as StoredConversation;
  }

  // Trims the timeline to its stored size, then writes it; a full storage
  // gives up older conversations, oldest first, until the write succeeds.
  saveConversation(conversation: StoredConversation): boolean {
    const record = { meta: conversation.meta, entries: trimmedEntries(conversation.entries) };
    const key = storageKeys.conversationPrefix + conversation.meta.id;
    if (this.write(key, record)) return true;
    const others = this.list()
      .filter((meta) => meta.id !== conversation.meta.id)
      .reverse();
    for (const older of others) {
      this.remove(older.id);
      if (this.write(key, record)) return true;
    }
    return false;
  }

  // The stored conversations, newest first.
  list(): ConversationMeta[] {
    const metas: ConversationMeta[] = [];
    for (const key of this.keys()) {
      if (!key.startsWith(storageKeys.conversationPrefix)) continue;
      const found = this.conversation(key.slice(storageKeys.conversationPrefix.length));
      if (found) metas.push(found.meta);
    }
    return metas.sort((a, b) => b.updatedAt - a.updatedAt);
  }

  remove(id: string): void {
    try {
      this.storage().removeItem(storageKeys.conversationPrefix + id);
    } catch {
      // Nothing to undo.
    }
  }

  // Keeps the newest conversations only.
  prune(): void {
    for (const meta of this.list().slice(maxStoredConversations)) this.remove(meta.id);
  }

  private keys(): string[] {
    try {
      const storage = this.storage();
      const keys: string[] = [];
      for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i);
        if (key !== null) keys.push(key);
      }
      return keys;
    } catch (failure) {
      this.readFailure = errorText(failure);
      return [];
    }
  }

  private read(key: string): unknown {
    let text: string | null;
    try {
      text = this.storage().getItem(key);
    } catch (failure) {
      this.readFailure = errorText(failure);
      return null;
    }
    try {
      return text === null ? null : JSON.parse(text);
    } catch {
      // A damaged value reads as missing; the storage itself did read.
      return null;
    }
  }

  private write(key: string, value: unknown): boolean {
    try {
      this.storage().setItem(key, JSON.stringify(value));
      return true;
    } catch (failure) {
      this.writeFailure = errorText(failure);
      return false;
    }
  }
}

// Drops the oldest tenth (at least one) while the timeline's JSON is too
// long; a single entry is kept whatever its size.
export function trimmedEntries(entries: readonly TimelineEntry[]): TimelineEntry[] {
  let kept = [...entries];
  while (kept.length > 1 && JSON.stringify(kept).length > maxStoredTimelineChars) {
    kept = kept.slice(Math.max(1, Math.ceil(kept.length / 10)));
  }
  return kept;
}

// A new conversation's meta; its time is set once.
export function newConversationMeta(id: string, now: number): ConversationMeta {
  return { id, title: newConversationTitle, updatedAt: now, cloudConversationId: null };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
