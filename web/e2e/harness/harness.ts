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
import { redactSecrets } from "../../src/main/model/redaction";
import { startCloudRun } from "../../src/main/runs/cloudRun";
import type { RunEvent, RunHandle, RunOutcome } from "../../src/main/model/runEvents";
import { listOllamaModels, pullOllamaModel, pullPercent } from "../../src/main/model/ollama";
import { ollamaProvider } from "../../src/main/model/openaiClient";
import { historyFromTimeline } from "../../src/main/prompt/history";
import { judgeLocalVision, type VisionCheck } from "../../src/main/prompt/vision";
import { startLocalRun } from "../../src/main/runs/localRun";
import { newRunSpeech, voiceOnRunEvent, type RunSpeech } from "../../src/main/voice/spokenReply";
import { VoiceGlue } from "../../src/main/voice/voiceGlue";
import { WalkthroughController } from "../../src/main/walkthrough/controller";
import {
  broadcastWalkthroughState,
  walkthroughCoreServices,
  walkthroughStatePayload,
} from "../../src/main/walkthrough/coreServices";
import { walkthroughPreflight } from "../../src/main/walkthrough/preflight";
import type { Target } from "../../src/main/walkthrough/reducer";
import { captureForWalkthrough, startWalkthroughStep } from "../../src/main/walkthrough/stepRun";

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

// The local assistant, as the main page's controller will drive it: the
// Ollama server's models and pulls, local runs drawn in the timeline with
// their approval cards, spoken replies, and Teach me.
const notices: string[] = [];
const notice = (text: string) => {
  notices.push(text);
  document.getElementById("notices")!.textContent = notices.join("\n");
};
let glue: VoiceGlue | null = null;
let speech: RunSpeech | null = null;
let walkthrough: WalkthroughController | null = null;

function recordLocal(event: RunEvent): void {
  entries = reduceTimeline(entries, { type: "event", event, at: Date.now() });
  if (glue && speech) void voiceOnRunEvent(glue, speech, event);
  draw();
}

const local = {
  models: (url: string) => listOllamaModels(url),

  async pull(url: string, model: string) {
    const shown = document.getElementById("pull")!;
    await pullOllamaModel(model, (p) => (shown.textContent = `${p.status} ${pullPercent(p)}%`), url).then(
      () => (shown.textContent = "pulled"),
      (e: Error) => (shown.textContent = `failed: ${e.message}`),
    );
    return shown.textContent;
  },

  // The voice engine, for spoken replies.
  async voice() {
    glue = new VoiceGlue({
      onTranscript: () => undefined,
      onBargeIn: () => void run?.cancel(),
      onChange: () => undefined,
    });
    await glue.init();
    return glue.snapshot.available;
  },

  // Sends a message to a local run; the reply is spoken when `spoken`.
  send(url: string, text: string, options: { model?: string; spoken?: boolean } = {}) {
    const runId = crypto.randomUUID();
    entries = reduceTimeline(entries, {
      type: "user",
      entry: { kind: "user", id: crypto.randomUUID(), text, at: Date.now(), via: options.spoken ? "voice" : "text" },
    });
    speech = newRunSpeech(runId, { spoken: options.spoken === true });
    run = startLocalRun(
      { provider: ollamaProvider(url) },
      {
        runId,
        model: options.model ?? "qwen3:4b",
        instructions: "",
        workspaceName: "",
        surface: options.spoken ? "voice" : "text",
        history: historyFromTimeline(entries, runId),
        vision: { ok: false, reason: "qwen3:4b cannot read images." },
      },
      recordLocal,
      notice,
    );
    draw();
    return runId;
  },

  // Teach me with the model at this address; the controls window and the
  // menu item reach it through "walkthrough:next" and "walkthrough:stop".
  async teach(url: string, model: string, goal: string, target: Target) {
    const vision: VisionCheck = await judgeLocalVision(model, url, await listOllamaModels(url));
    const shown = document.getElementById("walkthrough")!;
    walkthrough = new WalkthroughController({
      now: () => Date.now(),
      preflight: async () =>
        walkthroughPreflight({
          policy: await bridge.coreCommands.toolPolicyGet().catch(() => null),
          runtime: "local",
          vision,
        }),
      capture: (t) => captureForWalkthrough(t),
      startStep: (input, onEvent) =>
        startWalkthroughStep(
          { provider: ollamaProvider(url) },
          { runId: crypto.randomUUID(), model, instructions: "", workspaceName: "", surface: "text", vision },
          input,
          (event) => {
            onEvent(event);
            recordLocal(event);
          },
          notice,
        ),
      cancelActive: () => undefined,
      // Listening is off: what would be spoken is shown.
      speak: async (text) => notice(text),
      speechIdle: async () => undefined,
      stopSpeech: () => undefined,
      ...walkthroughCoreServices(notice),
      chat: (text) => notice(`chat: ${text}`),
      notice,
      onChange: (state) => {
        shown.textContent = JSON.stringify(walkthroughStatePayload(state));
        void broadcastWalkthroughState(state);
      },
    });
    await bridge.onPayload("walkthrough:next", () => void walkthrough?.next());
    await bridge.onPayload("walkthrough:stop", () => void walkthrough?.stop());
    await walkthrough.begin(goal, target);
    await walkthrough.confirm();
    return vision;
  },

  walkthroughState: () => walkthrough?.current ?? null,
  notices: () => notices,
};

export const harness = {
  bridge,
  contracts,
  redactSecrets,
  normalizeApiUrl,
  flow,
  local,
  online: () => navigator.onLine,
};

declare global {
  interface Window {
    tessik: typeof harness;
  }
}

window.tessik = harness;
document.getElementById("harness")!.textContent = "ready";
