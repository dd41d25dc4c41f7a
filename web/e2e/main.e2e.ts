import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe } from "vitest";
import { computerStatus } from "../test-support/coreStatus";
import { chatFrames } from "../test-support/fakeOllama";
import { voiceStatus } from "../test-support/voiceStatus";
import { runEvent as ev } from "../test-support/runEvents";
import { screenshotOutput } from "../test-support/scriptedModel";
import { testUser } from "../test-support/sessions";
import { expect, test, unpairedStatus, type App } from "./fixture";

// Screens are kept as pictures for a person to look over, not compared.
const shots = join(import.meta.dirname, "..", "..", "build", "web-screens");
async function snap(page: Page, name: string): Promise<void> {
  await mkdir(shots, { recursive: true });
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
}

const dictationSettings = {
  enabled: true,
  holdHotkey: "Control+Alt+Space",
  commandHotkey: "Control+Alt+Shift+Space",
  sttProvider: "local",
  localModel: "qwen3:4b-instruct",
  cleanup: true,
  defaultStyle: "auto",
  whisperMode: false,
  privacyMode: false,
  historyDays: 30,
};

// The keychain as the core keeps it.
function keychain(app: App): string[] {
  const stored: string[] = [];
  app.core.handle("session_save", (args) => void stored.push(String(args.session)));
  app.core.handle("session_load", () => stored.at(-1) ?? null);
  app.core.handle("session_clear", () => void stored.push("cleared"));
  return stored;
}

// The core's side of the assistant panel: the stored summary and the
// command queue.
function panelCore(app: App) {
  let activity: unknown = null;
  let queue: unknown[] = [];
  app.core.handle("assistant_set_activity", (args) => {
    activity = args.activity;
    app.core.emitTo("assistant", "assistant:activity-ready");
  });
  app.core.handle("assistant_activity", () => activity);
  app.core.handle("assistant_command", (args) => {
    queue.push(args.command);
    app.core.emitTo("main", "assistant:command-ready");
  });
  app.core.handle("assistant_take_commands", () => {
    const taken = queue;
    queue = [];
    return taken;
  });
  app.core.handle("assistant_push_to_talk", () => null);
}

// The main window (no account, set up) and the assistant panel beside it.
async function mainAndPanel(app: App) {
  const main = await app.open("main", { prefs: { offline: true, setupDone: true } });
  await expect.poll(() => main.page.getByLabel("Message").count()).toBe(1);
  const panel = await app.open("assistant");
  await expect.poll(() => panel.page.textContent("body")).toContain("How can I help you today?");
  return { main, panel };
}

async function signInThroughTheForm(app: App, page: Page) {
  await page.getByLabel("Email").fill(testUser.email);
  await page.getByLabel("Password").fill(testUser.password);
  await page.locator("summary", { hasText: "Server" }).click();
  await page.getByLabel("API URL").fill(app.cloud.apiUrl);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
}

describe("the main window", () => {
  test("first run without an account: setup, then a conversation with the local model", async ({ app }) => {
    app.ollama.models = [{ name: "qwen3:4b" }];
    app.core.reply("dictation_settings_get", { settings: dictationSettings, hotkeyError: null });
    const main = await app.open("main");
    const page = main.page;
    await expect.poll(() => page.getByRole("heading", { name: "Sign in" }).count()).toBe(1);
    await snap(page, "sign-in");
    await page.getByRole("button", { name: "Use without an account (local model only)" }).click();

    await expect.poll(() => page.textContent("body")).toContain("Set up Tessik");
    await expect.poll(() => page.textContent("body")).toContain(`Running at ${app.ollama.url}`);
    await expect.poll(() => page.textContent("body")).toContain("Downloaded.");
    expect(await page.textContent("body")).toContain("Voice engine unavailable in this build. Typing still works.");
    await snap(page, "setup");
    await page.getByRole("button", { name: "Start talking" }).click();

    await expect.poll(() => page.textContent("body")).toContain("Say something, or type below.");
    await page.getByLabel("Message").fill("  Hello there  ");
    await page.getByRole("button", { name: "Send" }).click();
    await expect.poll(() => page.getByLabel("Conversation").textContent()).toContain("Hello from qwen3:4b");
    expect(await page.getByLabel("Message").inputValue()).toBe("");
    await snap(page, "home-conversation");

    // The conversation and the choices survive a reload.
    await page.reload();
    await expect.poll(() => page.getByLabel("Conversation").textContent()).toContain("Hello there");
    const prefs = JSON.parse((await page.evaluate(() => localStorage.getItem("tessik.prefs"))) ?? "{}");
    expect(prefs).toMatchObject({ offline: true, setupDone: true });
  });

  test("sign-in, a workspace, and a cloud conversation", async ({ app }) => {
    const stored = keychain(app);
    app.core.reply("dictation_settings_get", { settings: dictationSettings, hotkeyError: null });
    app.cloud.addUser(testUser);
    const ws = app.cloud.addWorkspace("Acme");
    app.cloud.addAssistant(ws, { name: "Guide", model: "claude-sonnet-4-5" });
    const main = await app.open("main", { prefs: { setupDone: true, runtime: "cloud" } });
    const page = main.page;
    await signInThroughTheForm(app, page);

    await expect.poll(() => page.textContent("body")).toContain("Choose a workspace");
    expect(await page.textContent("body")).toContain(`Signed in as ${testUser.email}`);
    await snap(page, "workspace-picker");
    await page.getByRole("button", { name: /Acme/ }).click();
    await expect.poll(() => page.textContent("body")).toContain("Cloud · claude-sonnet-4-5");
    expect(JSON.parse(stored.at(-1)!).workspaceId).toBe(ws);

    app.cloud.queueRun({
      id: "run-9",
      stream: { frames: [{ data: ev.delta("run-9", "Hi, I am Guide.") }, { data: ev.completed("run-9", "Hi, I am Guide.") }] },
    });
    await page.getByLabel("Message").fill("Who are you?");
    await page.getByRole("button", { name: "Send" }).click();
    await expect.poll(() => page.getByLabel("Conversation").textContent()).toContain("Hi, I am Guide.");
    await expect.poll(() => page.getByRole("button", { name: "Delete" }).count()).toBe(1);
    await snap(page, "home-cloud");

    // The talk shortcut returns from the settings to the home screen.
    await page.getByRole("button", { name: "Settings" }).click();
    await expect.poll(() => page.getByRole("heading", { name: "Settings" }).count()).toBe(1);
    app.allowProblems(/voice_start/);
    app.core.emit("hotkey", null);
    await expect.poll(() => page.getByLabel("Message").count()).toBe(1);

    // Signing out from the settings returns to the sign-in screen.
    await page.getByRole("button", { name: "Settings" }).click();
    await expect.poll(() => page.textContent("body")).toContain(`${testUser.name} · ${testUser.email}`);
    await page.getByRole("button", { name: "Sign out" }).click();
    await expect.poll(() => page.getByRole("heading", { name: "Sign in" }).count()).toBe(1);
    expect(stored.at(-1)).toBe("cleared");
  });

  test("the settings cards: dictation, dictionary, history, router and device agent", async ({ app }) => {
    keychain(app);
    app.cloud.addUser(testUser);
    app.cloud.addWorkspace("Acme");
    let dictation = dictationSettings;
    app.core.handle("dictation_settings_get", () => ({ settings: dictation, hotkeyError: null }));
    app.core.handle("dictation_settings_set", (args) => {
      const next = args.settings as typeof dictation;
      if (next.holdHotkey === "Nope") throw "hotkey Nope is not a key combination";
      dictation = next;
      return { settings: dictation, hotkeyError: null };
    });
    const router = {
      running: true,
      enabled: true,
      port: 8787,
      anthropicBaseUrl: "http://127.0.0.1:8787",
      openaiBaseUrl: "http://127.0.0.1:8787/v1",
      keyLastFour: "ab12",
      ollamaUrl: app.ollama.url,
      connections: [],
      combos: [],
      lastError: null,
      warnings: [],
    };
    app.core.handle("local_router_status", () => router);
    app.core.handle("local_router_set_port", (args) => ({ ...router, port: args.port }));
    app.core.reply("status", unpairedStatus);
    const now = Date.now();
    const main = await app.open("main", { prefs: { setupDone: true } });
    const page = main.page;
    await page.evaluate(
      (at) =>
        localStorage.setItem(
          "tessik.dictation.history",
          JSON.stringify([{ id: "d1", at, mode: "dictate", text: "Ship it today.", appName: "Editor", durationMs: 1500, words: 3 }]),
        ),
      now,
    );
    await signInThroughTheForm(app, page);
    await page.getByRole("button", { name: /Acme/ }).click();
    await page.getByRole("button", { name: "Settings" }).click();
    await expect.poll(() => page.textContent("body")).toContain("Hold the hotkey in any app");

    // A hotkey the core refuses shows its message and puts the stored one back.
    const hold = page.getByLabel("Hold to dictate");
    await hold.fill("Nope");
    await hold.blur();
    await expect.poll(() => page.textContent("body")).toContain("hotkey Nope is not a key combination");
    expect(await hold.inputValue()).toBe("Control+Alt+Space");
    // Saved through the core first: the switch follows its reply.
    await page.getByRole("switch", { name: "Privacy mode" }).click();
    await expect.poll(() => page.getByRole("switch", { name: "Privacy mode" }).isChecked()).toBe(true);
    await expect.poll(() => page.getByLabel("Speech recognition").isDisabled()).toBe(true);

    // A term with its misheard form, added to and removed from the cloud.
    await page.getByLabel("Spelling").fill("Kubernetes");
    await page.getByLabel("Often misheard as").fill("cube a net is");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await expect.poll(() => page.textContent("body")).toContain("cube a net is → Kubernetes");
    expect(app.cloud.requestsTo("POST", /\/dictation\/dictionary$/).at(-1)?.json).toEqual({
      kind: "term",
      phrase: "cube a net is",
      replacement: "Kubernetes",
    });
    await page.getByRole("button", { name: "Remove cube a net is" }).click();
    await expect.poll(() => page.textContent("body")).not.toContain("cube a net is → Kubernetes");

    // The history lists the stored dictation with its statistics.
    expect(await page.textContent("body")).toContain("1 dictations · 3 words · 120 words per minute");
    expect(await page.textContent("body")).toContain("Ship it today.");

    // The router's port field refuses ports below 1024.
    const port = page.getByLabel("Port");
    await port.fill("1023");
    expect(await page.getByRole("button", { name: "Save port" }).isDisabled()).toBe(true);
    await port.fill(" 8080 ");
    await page.getByRole("button", { name: "Save port" }).click();
    await expect.poll(() => app.core.callsOf("local_router_set_port").at(-1)).toEqual({ port: 8080 });

    // Not paired: the pairing form, asked as the main window.
    await expect.poll(() => page.textContent("body")).toContain("Pair this computer with a workspace");
    expect(app.core.calls.filter((c) => c.command === "status").every((c) => c.window === "main")).toBe(true);
    await snap(page, "settings");
  });

  test("the assistant panel mirrors the main window and queues its requests there", async ({ app }) => {
    app.ollama.models = [{ name: "qwen3:4b" }];
    app.core.reply("dictation_settings_get", { settings: dictationSettings, hotkeyError: null });
    panelCore(app);
    const main = await app.open("main", { prefs: { offline: true, setupDone: true } });
    await expect.poll(() => main.page.getByLabel("Message").count()).toBe(1);
    const panel = await app.open("assistant");
    await expect.poll(() => panel.page.textContent("body")).toContain("How can I help you today?");
    await snap(panel.page, "panel-idle");

    await panel.page.getByLabel("Ask Tessik").fill("  What time is it?  ");
    await panel.page.getByRole("button", { name: "Send" }).click();
    await expect.poll(() => main.page.getByLabel("Conversation").textContent()).toContain("Hello from qwen3:4b");
    await expect.poll(() => panel.page.textContent("body")).toContain("“What time is it?”");
    await expect.poll(() => panel.page.textContent("body")).toContain("Hello from qwen3:4b");
    await snap(panel.page, "panel-done");

    // The panel's Settings button opens the main window's settings.
    app.core.reply("show_window", null);
    await panel.page.getByRole("button", { name: "Settings" }).click();
    await expect.poll(() => main.page.getByRole("heading", { name: "Settings" }).count()).toBe(1);
    await main.page.getByRole("button", { name: "Done" }).click();

    // The kill switch from the panel reaches the main window, which tells the panel.
    let killed = false;
    app.core.handle("kill_switch", (args) => {
      killed = args.enabled === true;
      return { rules: {}, killSwitch: killed };
    });
    app.core.handle("tool_policy_get", () => ({ rules: {}, killSwitch: killed }));
    await panel.page.getByRole("button", { name: "Pause actions" }).click();
    await expect.poll(() => main.page.textContent("body")).toContain("Actions paused · Resume");
    await expect.poll(() => panel.page.textContent("body")).toContain("Actions on this computer are paused.");
  });

  test("a conversation typed in the main window shows in the panel: request, steps, approval, result", async ({ app }) => {
    app.ollama.models = [{ name: "qwen3:4b" }];
    app.core
      .reply("dictation_settings_get", { settings: dictationSettings, hotkeyError: null })
      .reply("tool_policy_get", { rules: {}, killSwitch: false })
      .handle("tool_approve", (args) => ({ approvalId: `ap-${args.id}`, expiresAtMs: 0, argsSha256: "x" }))
      .handle("tool_execute", () => ({ ok: true, output: "open_app done" }));
    panelCore(app);
    app.ollama.queueChat(
      chatFrames({
        text: "Opening Calendar.",
        toolCalls: [{ id: "call_1", name: "open_app", arguments: '{"name":"Calendar"}' }],
      }),
    );
    app.ollama.queueChat(chatFrames({ text: ["Calendar ", "is open.\nAnything else?"] }));
    const { main, panel } = await mainAndPanel(app);

    await main.page.getByLabel("Message").fill("Open Calendar");
    await main.page.getByRole("button", { name: "Send" }).click();
    const activity = panel.page.getByRole("region", { name: "Activity" });
    await expect.poll(() => activity.textContent()).toContain("“Open Calendar”");
    await expect.poll(() => activity.textContent()).toContain("Tessik needs your approval to continue.");
    expect(await activity.textContent()).toContain("Opening an app");
    expect(await activity.textContent()).toContain("Understood your request");
    await expect.poll(() => panel.page.locator("header").textContent()).toContain("Waiting for your approval");
    await snap(panel.page, "panel-approval");

    // Approved in the main window: the panel follows to the reply's first line.
    await main.page.getByRole("article", { name: "Tool open_app" }).getByRole("button", { name: "Approve" }).click();
    await expect.poll(() => activity.textContent()).toContain("Calendar is open.");
    const shown = await activity.textContent();
    expect(shown).toContain("Opened an app");
    expect(shown).not.toContain("needs your approval");
    expect(shown).not.toContain("Anything else?");
    // The panel's Open goes back to the conversation in the main window.
    app.core.reply("show_window", null);
    await activity.getByRole("button", { name: "Open" }).click();
    await expect.poll(() => app.core.callsOf("show_window").length).toBe(1);
  });

  test("the panel's Review shows the action waiting for approval, even over the settings", async ({ app }) => {
    app.ollama.models = [{ name: "qwen3:4b" }];
    app.core
      .reply("dictation_settings_get", { settings: dictationSettings, hotkeyError: null })
      .reply("tool_policy_get", { rules: {}, killSwitch: false })
      .reply("show_window", null)
      .handle("tool_approve", (args) => ({ approvalId: `ap-${args.id}`, expiresAtMs: 0, argsSha256: "x" }))
      .handle("tool_execute", () => ({ ok: true, output: "open_app done" }));
    panelCore(app);
    app.ollama.queueChat(
      chatFrames({ toolCalls: [{ id: "call_1", name: "open_app", arguments: '{"name":"Calendar"}' }] }),
    );
    app.ollama.queueChat(chatFrames({ text: "Calendar is open." }));
    const { main, panel } = await mainAndPanel(app);

    await panel.page.getByLabel("Ask Tessik").fill("Open Calendar");
    await panel.page.getByRole("button", { name: "Send" }).click();
    const activity = panel.page.getByRole("region", { name: "Activity" });
    await expect.poll(() => activity.textContent()).toContain("needs your approval");
    await main.page.getByRole("button", { name: "Settings" }).click();
    await expect.poll(() => main.page.getByRole("heading", { name: "Settings" }).count()).toBe(1);

    await activity.getByRole("button", { name: "Review" }).click();
    const card = main.page.getByRole("article", { name: "Tool open_app" });
    await expect.poll(() => card.count()).toBe(1);
    await snap(main.page, "home-review");
    await card.getByRole("button", { name: "Approve" }).click();
    await expect.poll(() => main.page.getByLabel("Conversation").textContent()).toContain("Calendar is open.");
    await expect.poll(() => activity.textContent()).toContain("Calendar is open.");
  });

  test("dictionary and history edits: a snippet, a refused removal, deleting and clearing dictations", async ({ app }) => {
    keychain(app);
    app.core.reply("dictation_settings_get", { settings: dictationSettings, hotkeyError: null });
    app.cloud.addUser(testUser);
    app.cloud.addWorkspace("Acme");
    app.cloud.dictionary.push({ id: "w1", kind: "term", phrase: "Tessik", replacement: null, scope: "workspace" });
    const now = Date.now();
    const main = await app.open("main", { prefs: { setupDone: true } });
    const page = main.page;
    await page.evaluate(
      (at) =>
        localStorage.setItem(
          "tessik.dictation.history",
          JSON.stringify([
            { id: "d2", at, mode: "dictate", text: "Send the report on Friday.", appName: "Mail", durationMs: 1500, words: 5 },
            { id: "c1", at: at - 1000, mode: "command", text: "Dear team,", appName: "Mail", durationMs: 9000, words: 2 },
            { id: "d1", at: at - 2000, mode: "dictate", text: "Ship it today.", appName: "Editor", durationMs: 1500, words: 3 },
          ]),
        ),
      now,
    );
    await signInThroughTheForm(app, page);
    await page.getByRole("button", { name: /Acme/ }).click();
    await page.getByRole("button", { name: "Settings" }).click();
    await expect.poll(() => page.textContent("body")).toContain("Tessik (shared)");

    // A snippet needs the text it expands to; both fields are trimmed.
    await page.getByLabel("Kind").selectOption("snippet");
    await page.getByLabel("What you say").fill("  my calendar link ");
    const add = page.getByRole("button", { name: "Add", exact: true });
    expect(await add.isDisabled()).toBe(true);
    await page.getByLabel("Text it expands to").fill(" https://cal.example.com/ann ");
    const vocabularyReads = app.cloud.requestsTo("GET", /\/dictation\/vocabulary$/).length;
    await add.click();
    await expect.poll(() => page.textContent("body")).toContain("my calendar link → https://cal.example.com/ann");
    expect(app.cloud.requestsTo("POST", /\/dictation\/dictionary$/).at(-1)?.json).toEqual({
      kind: "snippet",
      phrase: "my calendar link",
      replacement: "https://cal.example.com/ann",
    });
    // The dictation clean-up reads the new vocabulary at once.
    await app.cloud.whenRequested("GET", /\/dictation\/vocabulary$/, vocabularyReads + 1);
    expect(await page.getByLabel("What you say").inputValue()).toBe("");
    expect(await page.getByLabel("Kind").inputValue()).toBe("snippet");

    // The cloud refuses to remove a shared entry: its message shows, the list stays.
    app.allowProblems(/status of 403/);
    app.cloud.script("DELETE", /\/dictation\/dictionary\//, {
      status: 403,
      body: { message: "Only an admin can remove shared entries." },
    });
    await page.getByRole("button", { name: "Remove Tessik" }).click();
    await expect.poll(() => page.textContent("body")).toContain("Only an admin can remove shared entries.");
    expect(await page.textContent("body")).toContain("Tessik (shared)");
    expect(app.cloud.dictionary.map((e) => e.phrase)).toEqual(["Tessik", "my calendar link"]);
    await snap(page, "settings-dictionary");

    // History: statistics count dictations only; deleting one updates them.
    const history = page.getByRole("region", { name: "Recent dictations" });
    await expect.poll(() => history.textContent()).toContain("2 dictations · 8 words · 160 words per minute");
    await history.getByRole("listitem").filter({ hasText: "Ship it today." }).getByRole("button", { name: "Delete" }).click();
    await expect.poll(() => history.textContent()).toContain("1 dictations · 5 words · 200 words per minute");
    expect(await history.textContent()).not.toContain("Ship it today.");
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("tessik.dictation.history"))) ?? "[]");
    expect(stored.map((e: { id: string }) => e.id)).toEqual(["d2", "c1"]);

    await history.getByRole("button", { name: "Clear" }).click();
    await expect.poll(() => history.textContent()).toContain("Nothing yet.");
    expect(await page.evaluate(() => localStorage.getItem("tessik.dictation.history"))).toBeNull();
  });

  test("a dictation is cleaned up by the cloud, pasted, and listed in the history", async ({ app }) => {
    keychain(app);
    app.core.reply("dictation_settings_get", { settings: dictationSettings, hotkeyError: null });
    app.core.handle("dictation_insert", () => null);
    app.cloud.addUser(testUser);
    app.cloud.addWorkspace("Acme");
    const main = await app.open("main", { prefs: { setupDone: true } });
    const page = main.page;
    await signInThroughTheForm(app, page);
    await page.getByRole("button", { name: /Acme/ }).click();
    await expect.poll(() => page.getByLabel("Message").count()).toBe(1);
    await app.core.whenListening("dictation:transcript", "main");

    app.core.emit("dictation:transcript", {
      id: "d7",
      mode: "dictate",
      text: "  ship it today ",
      selection: null,
      appKey: "COM.APPLE.MAIL",
      appName: "Mail",
      durationMs: 1500,
      sttMs: 300,
      truncated: false,
    });
    await expect.poll(() => app.core.callsOf("dictation_insert")).toEqual([{ id: "d7", mode: "dictate", text: "ship it today" }]);
    expect(app.cloud.requestsTo("POST", /\/dictation\/cleanup$/)[0].json).toMatchObject({
      transcript: "  ship it today ",
      style: "formal",
      appKey: "COM.APPLE.MAIL",
    });

    await page.getByRole("button", { name: "Settings" }).click();
    await expect.poll(() => page.textContent("body")).toContain("1 dictations · 3 words · 120 words per minute");
    expect(await page.textContent("body")).toContain("Dictation · Mail ·");
  });

  test("Look at this attaches the screen to the next message for a model that can read images", async ({ app }) => {
    app.ollama.models = [{ name: "llava:latest", capabilities: ["completion", "vision", "tools"] }];
    app.core
      .reply("dictation_settings_get", { settings: dictationSettings, hotkeyError: null })
      .reply("tool_policy_get", { rules: {}, killSwitch: false })
      .reply("tray_looking", null)
      .handle("tool_approve", (args) => ({ approvalId: `ap-${args.id}`, expiresAtMs: 0, argsSha256: "x" }))
      .handle("tool_execute", () => ({ ok: true, output: screenshotOutput(1200, 800) }));
    const main = await app.open("main", { prefs: { offline: true, setupDone: true, localModel: "llava:latest" } });
    const page = main.page;
    const look = page.getByRole("button", { name: "Look at this" });
    await expect.poll(() => look.isEnabled()).toBe(true);
    await look.click();
    await page.getByRole("menuitem", { name: "Whole screen" }).click();
    await expect.poll(() => page.textContent("body")).toContain("Screen attached: screen, 1200x800");
    expect(app.core.callsOf("tray_looking")).toEqual([{ active: true }]);

    await page.getByLabel("Message").fill("What is on my screen?");
    await page.getByRole("button", { name: "Send" }).click();
    await expect.poll(() => page.getByLabel("Conversation").textContent()).toContain("Hello from llava:latest");
    expect(await page.getByLabel("Conversation").textContent()).toContain("You shared your screen, 1200x800.");
    expect(await page.getByRole("img", { name: "What was shared: your screen" }).count()).toBe(1);
    const sent = app.ollama.chatRequests[0].messages as { content: unknown }[];
    expect(JSON.stringify(sent.at(-1)?.content)).toContain("image_url");
    await expect.poll(() => app.core.callsOf("tray_looking").at(-1)).toEqual({ active: false });
    await snap(page, "home-look");
  });
});


describe("the settings on a narrow window", () => {
  test("a tool that cannot work here has its pill beside its name or on a line of its own, never over its rule", async ({ app }) => {
    const unavailableTools = {
      run_shortcut: "needs /usr/bin/shortcuts (the macOS Shortcuts app)",
      run_applescript: "needs /usr/bin/osascript, which only macOS has",
    };
    app.core
      .reply("status", computerStatus({ unavailableTools }))
      .reply("dictation_settings_get", { settings: dictationSettings, hotkeyError: null })
      .reply("tool_policy_get", { rules: {}, killSwitch: false });
    const main = await app.open("main", { prefs: { setupDone: true, offline: true } });
    const page = main.page;
    await page.getByRole("button", { name: "Settings" }).click();
    const rule = page.getByLabel("Rule for run_applescript");
    await expect.poll(() => rule.count()).toBe(1);
    await rule.scrollIntoViewIfNeeded();
    await snap(page, "settings-actions-narrow");
    for (const tool of Object.keys(unavailableTools)) {
      const row = page.locator("li", { has: page.getByLabel(`Rule for ${tool}`) });
      const pill = await row.getByText("Not available on this computer").boundingBox();
      const select = await row.getByLabel(`Rule for ${tool}`).boundingBox();
      const lineHeight = await row.getByText("Not available on this computer").evaluate((e) => parseFloat(getComputedStyle(e).lineHeight));
      expect(pill && select).toBeTruthy();
      // One line of text, and clear of the drop-down.
      expect(pill!.height, tool).toBeLessThan(lineHeight * 2);
      expect(pill!.x + pill!.width, tool).toBeLessThanOrEqual(select!.x);
    }
  });
});

describe("a first run on a desktop without a tray", () => {
  test("every screen has a way forward: the server address, voice models by hand, permissions, the panel", async ({ app }) => {
    app.ollama.models = [{ name: "qwen3:4b" }];
    app.core
      .reply("status", computerStatus({ trayHost: false, assistantShortcut: null }))
      .reply("dictation_settings_get", { settings: dictationSettings, hotkeyError: null })
      .reply("voice_status", {
        ...voiceStatus({ sttModel: "small.en" }, "idle"),
        modelsReady: false,
        totalModelBytes: 733_000_000,
        installedModelBytes: 0,
        models: [
          { id: "silero-vad", folder: "silero-vad", installed: false, canDownload: false, bytes: 643_854 },
          { id: "whisper-small.en", folder: "whisper-small.en", installed: false, canDownload: false, bytes: 600_000_000 },
        ],
        modelsFolder: "/home/ada/.local/share/com.tessik.desktop/models",
        downloadRefusal: "This build cannot download the speech models silero-vad and whisper-small.en.",
      })
      .reply("permissions_status", [
        { kind: "accessibility", state: "granted", detail: null, place: null },
        { kind: "microphone", state: "granted", detail: null, place: "Settings > Sound" },
      ])
      .reply("assistant_toggle", null);
    const main = await app.open("main");
    const page = main.page;

    // The page could never reach an IPv6 address over plain http: refused
    // at once, before anything is sent.
    await page.getByLabel("Email").fill(testUser.email);
    await page.getByLabel("Password").fill(testUser.password);
    await page.locator("summary", { hasText: "Server" }).click();
    await page.getByLabel("API URL").fill("http://[::1]:8080");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await expect
      .poll(() => page.getByRole("alert").textContent())
      .toBe("Tessik cannot reach [::1] over plain http: use http://localhost:8080 or http://127.0.0.1:8080 instead.");
    expect(app.cloud.requests).toEqual([]);
    await page.getByRole("button", { name: "Use without an account (local model only)" }).click();

    // Voice models this build cannot fetch: where to put them, no download.
    await expect.poll(() => page.textContent("body")).toContain("Set up Tessik");
    await expect.poll(() => page.textContent("body")).toContain("cannot download the speech models silero-vad and whisper-small.en");
    expect(await page.getByRole("figure", { name: "Models folder" }).textContent()).toContain(
      "/home/ada/.local/share/com.tessik.desktop/models",
    );
    expect(await page.getByRole("button", { name: /Download|Retry/ }).count()).toBe(0);
    await snap(page, "setup-models-by-hand");
    await page.getByRole("button", { name: "Start talking" }).click();

    // No tray and the panel's key held by dictation: the panel opens here.
    await page.getByRole("button", { name: "Assistant panel" }).click();
    await app.core.whenCalled("assistant_toggle");
    await snap(page, "home-without-tray");
    await page.getByRole("button", { name: "Settings" }).click();
    await expect.poll(() => page.textContent("body")).toContain("resume with “Actions paused · Resume” on the home screen");
    expect(await page.textContent("body")).not.toContain("tray");
    await snap(page, "settings-without-tray");
  });
});
