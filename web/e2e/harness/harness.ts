// A page for end-to-end tests of the layer under the screens: it runs the
// real modules in the browser, under the shell's content-security policy,
// against the fake core and the fake cloud. It is built only for the tests
// (e2e/globalSetup.ts) and never ships.
//
// Tests drive it with `page.evaluate(() => window.tessik....)`. The flow
// helpers below do what the main page's controller will do: sign in and
// keep the session in the keychain, send a message to a cloud run, reduce
// its events into a timeline that is stored and drawn, with an approve and
// a deny button on every tool call that waits for the user.

import * as bridge from "../../src/shared/bridge";
import * as contracts from "../../src/shared/contracts";
import { normalizeApiUrl } from "../../src/main/cloud/apiUrl";
import { cloudAllowed, fetchSubscription } from "../../src/main/cloud/client";
import { parseStoredSession, signIn } from "../../src/main/cloud/session";
import { keychainSessionStore, SessionManager } from "../../src/main/cloud/sessionManager";
import { ConversationStore, newConversationMeta } from "../../src/main/conversation/store";
import { conversationTitle, reduceTimeline, type TimelineEntry } from "../../src/main/conversation/timeline";
import { redactSecrets } from "../../src/main/redaction";
import { startCloudRun } from "../../src/main/runs/cloudRun";
import type { RunHandle, RunOutcome } from "../../src/main/runs/runEvents";

let sessions: SessionManager | null = null;
let run: RunHandle | null = null;
let entries: TimelineEntry[] = [];
const store = new ConversationStore();
const sessionLog: string[] = [];

function manager(): SessionManager {
  if (!sessions) throw new Error("Not signed in.");
  return sessions;
}

function adopt(found: SessionManager): SessionManager {
  sessions = found;
  found.subscribe((session) => sessionLog.push(session ? "changed" : "ended"));
  return found;
}

// What a screen may show of a session: never its tokens.
function shown() {
  const { apiUrl, workspaceId, user } = manager().session;
  return { apiUrl, workspaceId, user };
}

function draw(): void {
  const list = document.getElementById("timeline");
  if (!list) return;
  list.replaceChildren(
    ...entries.map((entry) => {
      const item = document.createElement("li");
      if (entry.kind === "tool") {
        item.textContent = `${entry.tool} ${entry.status}`;
        if (entry.status === "pending_approval") {
          for (const approve of [true, false]) {
            const button = document.createElement("button");
            button.textContent = `${approve ? "Approve" : "Deny"} ${entry.tool}`;
            button.addEventListener("click", () => void run?.decide(entry.id, approve));
            item.append(button);
          }
        }
      } else if (entry.kind === "assistant" || entry.kind === "user" || entry.kind === "notice") {
        item.textContent = `${entry.kind}: ${entry.text}`;
      }
      return item;
    }),
  );
}

const flow = {
  async signIn(apiUrl: string, email: string, password: string) {
    const address = normalizeApiUrl(apiUrl);
    if (!address.ok) throw new Error(address.message);
    const session = await signIn(address.apiUrl, "login", { email, password });
    await keychainSessionStore.save(session);
    adopt(new SessionManager(session, keychainSessionStore));
    const prefs = store.prefs();
    store.savePrefs({ ...prefs, apiUrl: address.apiUrl, offline: false });
    return shown();
  },

  // The session kept in the keychain, as the page finds it at start.
  async restore() {
    const session = parseStoredSession(await bridge.coreCommands.sessionLoad());
    if (!session) return null;
    adopt(new SessionManager(session, keychainSessionStore));
    return shown();
  },

  async chooseFirstWorkspace() {
    const [first] = await manager().client().workspaces.list();
    await manager().setWorkspace(first.id);
    const subscription = await fetchSubscription(manager().fetchWithAuth, manager().client().base, first.id);
    return { ...shown(), cloudAllowed: cloudAllowed(manager().session, subscription) };
  },

  // Sends a message to a cloud run in a new conversation; events reach the
  // timeline, which is stored after each and drawn.
  async send(text: string) {
    const ws = manager().session.workspaceId;
    if (!ws) throw new Error("No workspace.");
    const client = manager().client();
    const [assistant] = await client.assistants(ws).list();
    const conversation = await client
      .conversations(ws)
      .create({ assistantId: assistant.id, title: conversationTitle(text) });
    const meta = {
      ...newConversationMeta(crypto.randomUUID(), Date.now()),
      title: conversationTitle(text),
      cloudConversationId: conversation.id,
    };
    entries = reduceTimeline(entries, {
      type: "user",
      entry: { kind: "user", id: crypto.randomUUID(), text, at: Date.now(), via: "text" },
    });
    run = startCloudRun(
      manager(),
      { workspaceId: ws, conversationId: conversation.id, text, surface: "text" },
      (event) => {
        entries = reduceTimeline(entries, { type: "event", event, at: Date.now(), cloud: true });
        store.saveConversation({ meta, entries });
        draw();
      },
    );
    draw();
  },

  outcome(): Promise<RunOutcome> {
    if (!run) throw new Error("No run.");
    return run.done;
  },

  cancel(): Promise<void> {
    if (!run) throw new Error("No run.");
    return run.cancel();
  },

  timeline: () => entries,
  sessionLog: () => sessionLog,
  signOut: () => manager().signOut(),
};

export const harness = {
  bridge,
  contracts,
  redactSecrets,
  normalizeApiUrl,
  flow,
  online: () => navigator.onLine,
};

declare global {
  interface Window {
    tessik: typeof harness;
  }
}

window.tessik = harness;
document.getElementById("harness")!.textContent = "ready";
