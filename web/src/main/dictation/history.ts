// Recent dictations, kept only on this computer in the page's local storage,
// newest first, for the settings screen's list and statistics.

import type { DictationMode } from "../../shared/coreRecords";

export const historyKey = "tessik.dictation.history";
export const historyLimit = 500;
const dayMs = 86_400_000;

export type HistoryEntry = {
  id: string;
  at: number;
  mode: DictationMode;
  text: string;
  appName: string;
  durationMs: number;
  words: number;
  // Present when the text could not be put into the application: why not
  // (a held key, a changed window, the kill switch…). The words are kept
  // so the person can copy them.
  notInserted?: string;
};

export type HistoryStats = { dictations: number; words: number; wordsPerMinute: number };

export function wordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

function storageOf(storage: Storage | null | undefined): Storage | null {
  if (storage) return storage;
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export class DictationHistory {
  constructor(private readonly storage?: Storage | null) {}

  read(): HistoryEntry[] {
    try {
      const text = storageOf(this.storage)?.getItem(historyKey);
      if (!text) return [];
      const value: unknown = JSON.parse(text);
      return Array.isArray(value) ? (value as HistoryEntry[]) : [];
    } catch {
      return [];
    }
  }

  write(list: readonly HistoryEntry[]): void {
    try {
      const storage = storageOf(this.storage);
      if (!storage) return;
      if (list.length === 0) storage.removeItem(historyKey);
      else storage.setItem(historyKey, JSON.stringify(list));
    } catch {
      // A full or unavailable storage drops the write.
    }
  }

  list(days: number, now = Date.now()): HistoryEntry[] {
    const since = now - days * dayMs;
    return this.read().filter((entry) => typeof entry?.at === "number" && entry.at >= since);
  }

  // A retention of 0 days or less keeps nothing at all.
  add(entry: Omit<HistoryEntry, "words">, days: number, now = Date.now()): void {
    if (days <= 0) {
      this.clear();
      return;
    }
    const next = [{ ...entry, words: wordCount(entry.text) }, ...this.list(days, now)].slice(0, historyLimit);
    this.write(next);
  }

  remove(id: string): void {
    this.write(this.read().filter((entry) => entry.id !== id));
  }

  clear(): void {
    try {
      storageOf(this.storage)?.removeItem(historyKey);
    } catch {
      // Nothing to do without storage.
    }
  }

  // Over what was put into applications: a dictation kept after a failed
  // insertion counts once, when it is dictated again.
  stats(days: number, now = Date.now()): HistoryStats {
    const dictated = this.list(days, now).filter((entry) => entry.mode === "dictate" && entry.notInserted === undefined);
    const words = dictated.reduce((sum, entry) => sum + (Number(entry.words) || 0), 0);
    const minutes = dictated.reduce((sum, entry) => sum + (Number(entry.durationMs) || 0), 0) / 60_000;
    return { dictations: dictated.length, words, wordsPerMinute: minutes > 0 ? Math.round(words / minutes) : 0 };
  }
}
