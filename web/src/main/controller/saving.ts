// Whether what the person makes is being kept, and telling them when it is
// not. The page's own writes fail at once only when its storage refuses
// them (a full quota); a write that the disk refuses later, the web view
// drops without a word. So the core is asked too, at start and then at
// most every `storeCheckEveryMs` while the person works, whether the
// folders of the pages' store and of the application's own files still take
// a write. Each store that stops saving is told once, in words that name
// what is not saved, and once more when it saves again.

import { coreCommands } from "../../shared/bridge";
import type { StoreProblem } from "../../shared/coreRecords";
import type { Tone } from "./dependencies";

// What may stop being saved: the conversation and the page's settings as
// the page writes them, and the two folders the core looks at.
export type Kept = "conversation" | "prefs" | "pages" | "settings";

export const storeCheckEveryMs = 15_000;

const lostOnClose = "What you write now will be gone when Tessik closes; free some space on this computer to keep it.";

export function notSavedText(what: Kept, detail: string): string {
  switch (what) {
    case "conversation":
      return `This conversation is not being saved: the page's storage refused it (${detail}). ${lostOnClose}`;
    case "prefs":
      return `Your settings were not saved: the page's storage refused them (${detail}). They apply until Tessik closes.`;
    case "pages":
      return `Conversations and page settings are not being saved: Tessik cannot write to its storage (${detail}). ${lostOnClose}`;
    case "settings":
      return `Tessik cannot save its own files (${detail}): changed settings and rules are not kept, and actions that must be written to the audit log are refused.`;
  }
}

export function notReadText(detail: string): string {
  return `Tessik could not read its page storage (${detail}): your conversations and page settings do not show.`;
}

export const savedAgainText: Record<Kept, string> = {
  conversation: "This conversation is being saved again.",
  prefs: "Your settings are being saved again.",
  pages: "Conversations and page settings are being saved again.",
  settings: "Tessik can save its own files again.",
};

// The folder and the system's reason, as the notice shows them.
function problemDetail(problem: StoreProblem): string {
  return problem.folder ? `${problem.folder}: ${problem.error}` : problem.error;
}

export type Saving = ReturnType<typeof savingEffects>;

// `readFailure`: why the page's storage did not read, if it did not.
export function savingEffects(
  now: () => number,
  readFailure: () => string | null,
  notice: (text: string, tone: Tone) => void,
) {
  const failing = new Map<Kept, string>();
  let checkedAt = Number.NEGATIVE_INFINITY;
  let checking = false;

  // After each save of `what`; `reason` says why one was not saved.
  function report(what: Kept, saved: boolean, reason: string | null = null): void {
    if (saved) {
      if (failing.delete(what)) notice(savedAgainText[what], "info");
      return;
    }
    if (failing.has(what)) return;
    const detail = reason ?? "no reason given";
    // Marked before the notice: the notice is itself saved, and may fail.
    failing.set(what, detail);
    notice(notSavedText(what, detail), "error");
  }

  // Asks the core; the texts of the stores it cannot write. A core without
  // the check, or a check that fails itself, says nothing.
  async function check(): Promise<string[]> {
    checkedAt = now();
    let problems: StoreProblem[];
    try {
      const reply = await coreCommands.storageCheck();
      problems = Array.isArray(reply) ? reply : [];
    } catch {
      return [];
    }
    const texts: string[] = [];
    for (const store of ["pages", "settings"] as const) {
      const problem = problems.find((p) => p.store === store);
      report(store, !problem, problem ? problemDetail(problem) : null);
      if (problem) texts.push(notSavedText(store, problemDetail(problem)));
    }
    return texts;
  }

  return {
    report,
    check,

    // What keeps this start from showing things as they were left: the
    // page's storage that did not read, and the stores that take no write.
    async startProblems(): Promise<string[]> {
      const unread = readFailure();
      const problems = unread ? [notReadText(unread)] : [];
      return [...problems, ...(await check())];
    },

    // After a save: asks the core again once the last answer is old.
    checkSoon(): void {
      if (checking || now() - checkedAt < storeCheckEveryMs) return;
      checking = true;
      void check().finally(() => {
        checking = false;
      });
    },
  };
}
