// The vocabulary that every clean-up carries: the cloud's condensed form of
// the user's dictionary plus their style per application. Without a signed-in
// workspace there is none; a failed refresh keeps the last good one.

import type { CloudApiClient } from "../cloud/client";
import {
  dictationStyles,
  emptyVocabulary,
  type DictationStyle,
  type DictationVocabulary,
  type VocabularySnippet,
  type VocabularyTerm,
} from "../../shared/contracts";

export type CloudAccount = { client: CloudApiClient; workspaceId: string; cloudModels: boolean };

export class VocabularyCache {
  vocabulary: DictationVocabulary = emptyVocabulary;
  styles: Record<string, DictationStyle> = {};

  constructor(private readonly account: () => CloudAccount | null) {}

  async refresh(): Promise<void> {
    let account: CloudAccount | null;
    try {
      account = this.account();
    } catch {
      return;
    }
    if (!account) {
      this.vocabulary = emptyVocabulary;
      this.styles = {};
      return;
    }
    try {
      const reply = await account.client.dictation(account.workspaceId).vocabulary();
      const parsed = parseVocabulary(reply);
      if (!parsed) return;
      this.vocabulary = { terms: parsed.terms, snippets: parsed.snippets };
      this.styles = parsed.styles;
    } catch {
      // Keep serving the last good vocabulary.
    }
  }
}

// Lenient reading of the cloud's reply: malformed items are skipped.
function parseVocabulary(
  reply: unknown,
): { terms: VocabularyTerm[]; snippets: VocabularySnippet[]; styles: Record<string, DictationStyle> } | null {
  if (typeof reply !== "object" || reply === null) return null;
  const value = reply as Record<string, unknown>;
  const terms: VocabularyTerm[] = [];
  for (const item of Array.isArray(value.terms) ? value.terms : []) {
    if (typeof item?.phrase !== "string" || item.phrase.trim() === "") continue;
    const replacement = typeof item.replacement === "string" && item.replacement !== "" ? item.replacement : null;
    terms.push({ phrase: item.phrase, replacement });
  }
  const snippets: VocabularySnippet[] = [];
  for (const item of Array.isArray(value.snippets) ? value.snippets : []) {
    if (typeof item?.phrase !== "string" || typeof item.text !== "string" || item.phrase.trim() === "") continue;
    snippets.push({ phrase: item.phrase, text: item.text });
  }
  const styles: Record<string, DictationStyle> = {};
  if (typeof value.styles === "object" && value.styles !== null) {
    for (const [key, style] of Object.entries(value.styles as Record<string, unknown>)) {
      if ((dictationStyles as readonly unknown[]).includes(style)) styles[key.toLowerCase()] = style as DictationStyle;
    }
  }
  return { terms: terms.slice(0, 200), snippets: snippets.slice(0, 200), styles };
}

let current: VocabularyCache | null = null;

export function registerVocabularyCache(cache: VocabularyCache): () => void {
  current = cache;
  return () => {
    if (current === cache) current = null;
  };
}

// The dictionary editor calls this after every change.
export function refreshVocabulary(): Promise<void> {
  return current ? current.refresh() : Promise.resolve();
}

// The entry a dictionary form produces, or null while it cannot be added.
// For a term, the second field is what the word is often misheard as.
export type DictionaryDraft = { kind: "term" | "snippet"; first: string; second: string };
export type NewDictionaryEntry = { kind: "term" | "snippet"; phrase: string; replacement: string | null };

export function dictionaryEntryFromForm(draft: DictionaryDraft): NewDictionaryEntry | null {
  const first = draft.first.trim();
  const second = draft.second.trim();
  if (first === "" || first.length > 80 || second.length > 2000) return null;
  if (draft.kind === "snippet") return second === "" ? null : { kind: "snippet", phrase: first, replacement: second };
  if (second === "") return { kind: "term", phrase: first, replacement: null };
  if (second.length > 80) return null;
  return { kind: "term", phrase: second, replacement: first };
}
