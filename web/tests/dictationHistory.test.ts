import { describe, expect, it } from "vitest";
import { DictationHistory, historyKey, wordCount } from "../src/main/dictation/history";
import {
  dictionaryEntryFromForm,
  refreshVocabulary,
  registerVocabularyCache,
  VocabularyCache,
  type CloudAccount,
} from "../src/main/dictation/vocabulary";
import type { CloudApiClient } from "../src/main/cloud/client";
import { MemoryStorage } from "../test-support/memoryStorage";

const day = 86_400_000;
const now = 100 * day;
const entry = (id: string, at: number, text = "a b c", mode: "dictate" | "command" = "dictate", durationMs = 1000) => ({
  id,
  at,
  mode,
  text,
  appName: "",
  durationMs,
});

describe("dictation history", () => {
  it("lists the window's entries, the edge included", () => {
    const history = new DictationHistory(new MemoryStorage());
    history.add(entry("old", now - 30 * day - 1), 365, now);
    history.add(entry("edge", now - 30 * day), 365, now);
    expect(history.list(30, now).map((e) => e.id)).toEqual(["edge"]);
  });

  it("keeps at most 500 entries, newest first", () => {
    const history = new DictationHistory(new MemoryStorage());
    for (let i = 0; i < 501; i += 1) history.add(entry(`e${i}`, now + i), 30, now + i);
    const list = history.read();
    expect(list).toHaveLength(500);
    expect(list[0].id).toBe("e500");
    expect(list.at(-1)!.id).toBe("e1");
  });

  it("with a retention of 0 days empties the stored history on the next dictation", () => {
    const storage = new MemoryStorage();
    const history = new DictationHistory(storage);
    history.add(entry("a", now), 30, now);
    expect(history.list(0, now + 1)).toEqual([]);
    expect(history.read()).toHaveLength(1);
    history.add(entry("b", now + 2), 0, now + 2);
    expect(storage.getItem(historyKey)).toBeNull();
  });

  it("computes statistics over dictate entries only", () => {
    const history = new DictationHistory(new MemoryStorage());
    history.add(entry("a", now, Array(60).fill("w").join(" "), "dictate", 30_000), 30, now);
    history.add(entry("b", now, Array(30).fill("w").join(" "), "dictate", 15_000), 30, now);
    history.add(entry("c", now, "x y", "command", 10_000), 30, now);
    expect(history.stats(30, now)).toEqual({ dictations: 2, words: 90, wordsPerMinute: 120 });
    const zero = new DictationHistory(new MemoryStorage());
    zero.add(entry("z", now, "one two", "dictate", 0), 30, now);
    expect(zero.stats(30, now)).toEqual({ dictations: 1, words: 2, wordsPerMinute: 0 });
  });

  it.each([
    ["   ", 0],
    ["", 0],
    [" one  two\nthree ", 3],
  ])("counts %j as %d words", (text, words) => {
    expect(wordCount(text)).toBe(words);
  });

  it("reads anything but a stored array as empty and replaces it on the next add", () => {
    const storage = new MemoryStorage();
    const history = new DictationHistory(storage);
    storage.setItem(historyKey, '{"not":"a list"}');
    expect(history.read()).toEqual([]);
    storage.setItem(historyKey, "not json");
    expect(history.read()).toEqual([]);
    history.add(entry("a", now), 30, now);
    expect(history.read().map((e) => e.id)).toEqual(["a"]);
  });

  it("removes one entry, and the key with the last one; survives a broken storage", () => {
    const storage = new MemoryStorage();
    const history = new DictationHistory(storage);
    history.add(entry("a", now), 30, now);
    history.add(entry("b", now), 30, now);
    history.remove("a");
    expect(history.read().map((e) => e.id)).toEqual(["b"]);
    history.remove("b");
    expect(storage.getItem(historyKey)).toBeNull();
    storage.broken = true;
    expect(() => history.add(entry("c", now), 30, now)).not.toThrow();
    expect(history.read()).toEqual([]);
  });
});

describe("dictionary form", () => {
  it.each([
    [{ kind: "term", first: " Kubernetes ", second: " cube a net is " }, { kind: "term", phrase: "cube a net is", replacement: "Kubernetes" }],
    [{ kind: "term", first: "Kubernetes", second: "" }, { kind: "term", phrase: "Kubernetes", replacement: null }],
    [{ kind: "snippet", first: "my link", second: "https://x" }, { kind: "snippet", phrase: "my link", replacement: "https://x" }],
    [{ kind: "snippet", first: "my link", second: "  " }, null],
    [{ kind: "term", first: "  ", second: "x" }, null],
  ] as const)("%j gives %j", (draft, expected) => {
    expect(dictionaryEntryFromForm(draft)).toEqual(expected);
  });
});

describe("vocabulary cache", () => {
  function accountWith(reply: () => Promise<unknown>): CloudAccount {
    const client = { dictation: () => ({ vocabulary: reply }) } as unknown as CloudApiClient;
    return { client, workspaceId: "w1", cloudModels: false };
  }

  it("takes the cloud's vocabulary, keeps it on failure, and empties it when signed out", async () => {
    let account: CloudAccount | null = accountWith(async () => ({
      terms: [{ phrase: "iPhone", replacement: null }],
      snippets: [{ phrase: "sig", text: "Best, A" }],
      styles: { "com.apple.mail": "casual", bad: "loud" },
    }));
    const cache = new VocabularyCache(() => account);
    await cache.refresh();
    expect(cache.vocabulary.terms).toEqual([{ phrase: "iPhone", replacement: null }]);
    expect(cache.styles).toEqual({ "com.apple.mail": "casual" });
    account = accountWith(() => Promise.reject(new Error("offline")));
    await cache.refresh();
    expect(cache.vocabulary.snippets).toEqual([{ phrase: "sig", text: "Best, A" }]);
    account = null;
    await cache.refresh();
    expect(cache.vocabulary).toEqual({ terms: [], snippets: [] });
    expect(cache.styles).toEqual({});
  });

  it("refreshes the registered cache after a dictionary change, and none once unregistered", async () => {
    let asked = 0;
    const cache = new VocabularyCache(() => accountWith(async () => ((asked += 1), { terms: [], snippets: [] })));
    const unregister = registerVocabularyCache(cache);
    await refreshVocabulary();
    unregister();
    await refreshVocabulary();
    expect(asked).toBe(1);
  });
});
