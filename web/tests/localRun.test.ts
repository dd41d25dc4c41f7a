import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { screenshotPlaceholder } from "../src/shared/contracts/images";
import { catalogueTool, deviceToolNames, toolNames, type ToolName } from "../src/shared/contracts/tools";
import type { Decision, ToolPolicy } from "../src/shared/coreRecords";
import { startAgentRun, type ToolOutcome } from "../src/main/runs/agentRun";
import { keepLatestImage } from "../src/main/runs/latestImage";
import { startLocalRun, type LocalRunOptions } from "../src/main/runs/localRun";
import type { RunEvent } from "../src/main/model/runEvents";
import { effectiveRule, gateTool, offeredTools, toolSpecs } from "../src/main/runs/toolGate";
import type { ImagePart } from "../src/main/model/records";
import { FakeCore } from "../test-support/fakeCore";
import { calls, says, screenshotOutput, scriptedModel, type ScriptedStep } from "../test-support/scriptedModel";

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore();
  window.__TESSIK_SHELL__ = core.shell("main");
});
afterEach(() => {
  delete window.__TESSIK_SHELL__;
});

const policy = (rules: Record<string, Decision> = {}, killSwitch = false): ToolPolicy => ({ rules, killSwitch });
const seeing = { ok: true } as const;
const blind = { ok: false, reason: "qwen3:4b cannot read images." } as const;

const options = (fields: Partial<LocalRunOptions> = {}): LocalRunOptions => ({
  runId: "run-1",
  model: "qwen3:4b",
  instructions: "",
  workspaceName: "",
  surface: "text",
  history: [{ role: "user", text: "Please help." }],
  vision: seeing,
  ...fields,
});

// A core that approves every call under its own id and runs every tool.
function scriptCore(rules: Record<string, Decision> = {}, killSwitch = false, outputs: Record<string, string> = {}) {
  core.reply("tool_policy_get", policy(rules, killSwitch));
  core.handle("tool_approve", (args) => ({ approvalId: `ap-${args.id}`, expiresAtMs: 0, argsSha256: "x" }));
  core.handle("tool_execute", (args) => ({ ok: true, output: outputs[String(args.tool)] ?? `ran ${args.tool}` }));
}

function run(steps: ScriptedStep[], fields: Partial<LocalRunOptions> = {}, fallback?: ScriptedStep) {
  const model = scriptedModel(steps, fallback);
  const events: RunEvent[] = [];
  const warnings: string[] = [];
  const captures: unknown[] = [];
  const handle = startLocalRun(
    { provider: model, onCapture: (c) => captures.push(c), now: () => 0 },
    options(fields),
    (e) => events.push(e),
    (w) => warnings.push(w),
  );
  const when = (match: (e: RunEvent) => boolean) =>
    new Promise<void>((resolve) => {
      const check = () => (events.some(match) ? resolve() : setTimeout(check, 0));
      check();
    });
  return { model, events, warnings, captures, handle, when };
}

// The events of a run in a short form: type, then the status or tool.
const brief = (events: RunEvent[]) =>
  events.map((e) => {
    switch (e.type) {
      case "run.status":
        return `status ${e.status}`;
      case "tool.call":
      case "tool.result":
        return `${e.type} ${e.toolCall.tool} ${e.toolCall.status}`;
      case "run.failed":
        return `failed: ${e.error}`;
      default:
        return e.type;
    }
  });

const results = (events: RunEvent[]) => events.flatMap((e) => (e.type === "tool.result" ? [e.toolCall.result] : []));

describe("the front-end gate", () => {
  const risks = { read: "list_windows", write: "open_app", destructive: "mail_send" } as const;
  it.each([
    ["deny", { read: "deny", write: "deny", destructive: "deny" }],
    ["allow", { read: "run", write: "run", destructive: "ask" }],
    ["ask", { read: "ask", write: "ask", destructive: "ask" }],
    [undefined, { read: "run", write: "ask", destructive: "ask" }],
  ] as const)("the rule %s", (rule, expected) => {
    for (const [risk, tool] of Object.entries(risks)) {
      expect(catalogueTool(tool).risk).toBe(risk);
      const rules: Record<string, Decision> = rule ? { [tool]: rule } : {};
      expect(gateTool(policy(rules), tool), `${risk}`).toBe(expected[risk as keyof typeof expected]);
      expect(gateTool(policy(rules, true), tool)).toBe("deny");
    }
    expect(gateTool(policy(), "format_disk")).toBe("deny");
    expect(gateTool(policy(JSON.parse('{"constructor":"allow"}') as Record<string, Decision>), "constructor")).toBe(
      "deny",
    );
  });

  it("shows the rule the settings screen shows", () => {
    expect(effectiveRule(policy({ mail_send: "allow" }), "mail_send")).toBe("ask");
    expect(effectiveRule(policy({ open_app: "allow" }), "open_app")).toBe("allow");
    expect(effectiveRule(policy({ list_windows: "deny" }), "list_windows")).toBe("deny");
    expect(effectiveRule(policy(), "list_windows")).toBe("allow");
    expect(effectiveRule(policy(), "open_app")).toBe("ask");
  });

  it("offers the tools the gate lets through, the file tools while the switch is off, and the screen only to a seeing model", () => {
    const all = offeredTools(policy({ open_app: "deny" }), seeing);
    expect(all).toEqual([...deviceToolNames.filter((n) => n !== "open_app"), "save_file", "list_files", "read_file"]);
    expect(offeredTools(policy({}, true), seeing)).toEqual([]);
    const unseeing = offeredTools(policy(), blind);
    expect(unseeing).not.toContain("take_screenshot");
    expect(unseeing).not.toContain("point_on_screen");
    expect(unseeing).toHaveLength(deviceToolNames.length - 2 + 3);
    expect(offeredTools(policy(), seeing, true)).toEqual(["point_on_screen"]);
    expect(offeredTools(policy(), blind, true)).toEqual([]);
    expect(offeredTools(policy({ point_on_screen: "ask" }), seeing, true)).toEqual([]);
    expect(deviceToolNames).toHaveLength(28);
    for (const spec of toolSpecs(toolNames as ToolName[])) expect(spec.inputSchema).not.toHaveProperty("$schema");
  });

  it("describes every tool a local model can be offered in this computer's words", () => {
    // The scripting tools need macOS programs, which this computer's status
    // reports missing, so they are never offered here.
    const missing = { run_shortcut: "no program", run_applescript: "no program", run_jxa: "no program" };
    const offered = offeredTools(policy(), seeing, false, missing);
    expect(offered).toContain("press_keys");
    for (const spec of toolSpecs(offered)) expect(spec.description, spec.name).not.toMatch(/\bMac\b|macOS|\bcmd\b/);
  });
});

describe("a local run", () => {
  it("answers without tools and sums the usage of its steps", async () => {
    scriptCore();
    const { events, handle, model } = run([calls({ name: "list_running_apps" }), says("Mail ", "is open.")]);
    expect(await handle.done).toEqual({ status: "completed", output: "Mail is open." });
    expect(brief(events)).toEqual([
      "status running",
      "tool.call list_running_apps approved",
      "tool.result list_running_apps succeeded",
      "status running",
      "text.delta",
      "text.delta",
      "text.done",
      "run.completed",
    ]);
    expect(events.at(-1)).toEqual({
      type: "run.completed",
      runId: "run-1",
      output: "Mail is open.",
      usage: { inputTokens: 20, outputTokens: 4 },
    });
    expect(model.requests[0].model).toBe("qwen3:4b");
    expect(model.requests[0].system).toContain("You run on the user's computer, a Linux desktop.");
    expect(model.requests[1].messages.at(-1)).toEqual({
      role: "user",
      parts: [{ type: "tool_result", toolCallId: "call_1", content: "ran list_running_apps", isError: false }],
    });
  });

  it("never offers a tool that cannot work on this computer, and says why when it is called all the same", async () => {
    scriptCore({ mail_send: "allow" });
    const unavailableTools = { mail_send: "needs /usr/bin/osascript, which only macOS has" };
    const { events, handle, model } = run(
      [calls({ name: "mail_send", input: { to: ["a@example.com"], subject: "Hi", body: "Hello" } }), says("It cannot.")],
      { unavailableTools },
    );
    await handle.done;
    const offered = model.requests[0].tools.map((t) => t.name);
    expect(offered).not.toContain("mail_send");
    expect(offered).toContain("list_windows");
    expect(core.callsOf("tool_execute")).toEqual([]);
    expect(results(events)).toEqual([
      { error: 'Tool "mail_send" is not available on this computer: needs /usr/bin/osascript, which only macOS has.' },
    ]);
  });

  it("carries out an approved input tool only into the window its card named", async () => {
    scriptCore({});
    const { handle, when } = run([calls({ id: "t", name: "ui_type", input: { text: "ls", pressEnter: true } }), says("Done.")]);
    await when((e) => e.type === "run.status" && e.status === "awaiting_approval");
    await handle.decide("t", true, { window: 7, key: "k7" });
    await handle.done;
    expect(core.callsOf("tool_execute")).toEqual([
      {
        id: "run-1:0",
        tool: "ui_type",
        args: { text: "ls", pressEnter: true },
        runId: "run-1",
        approvalId: "ap-run-1:0",
        inputWindow: 7,
        inputWindowKey: "k7",
      },
    ]);
  });

  it("runs a read tool at once without approval, a write tool the user allowed after approving it, and asks for a destructive one", async () => {
    scriptCore({ open_app: "allow", mail_send: "allow" });
    const mail = { to: ["a@example.com"], subject: "Hi", body: "Hello" };
    const { events, handle, when } = run([
      calls(
        { id: "r", name: "list_windows" },
        { id: "w", name: "open_app", input: { name: "Mail" } },
        { id: "d", name: "mail_send", input: mail },
      ),
      says("Sent."),
    ]);
    await when((e) => e.type === "run.status" && e.status === "awaiting_approval");
    // The core knows each call by the run's id and the call's place in it.
    expect(core.callsOf("tool_approve")).toEqual([{ id: "run-1:1", tool: "open_app", args: { name: "Mail" } }]);
    expect(core.callsOf("tool_execute")).toEqual([
      { id: "run-1:0", tool: "list_windows", args: {}, runId: "run-1" },
      { id: "run-1:1", tool: "open_app", args: { name: "Mail" }, runId: "run-1", approvalId: "ap-run-1:1" },
    ]);
    await handle.decide("d", true);
    expect(await handle.done).toEqual({ status: "completed", output: "Sent." });
    expect(core.callsOf("tool_execute").at(-1)).toEqual({
      id: "run-1:2",
      tool: "mail_send",
      args: mail,
      runId: "run-1",
      approvalId: "ap-run-1:2",
    });
    expect(brief(events).slice(0, 11)).toEqual([
      "status running",
      "tool.call list_windows approved",
      "tool.result list_windows succeeded",
      "tool.call open_app approved",
      "tool.result open_app succeeded",
      "tool.call mail_send pending_approval",
      "status awaiting_approval",
      "tool.call mail_send approved",
      "status running",
      "tool.result mail_send succeeded",
      "status running",
    ]);
    const approved = events.find(
      (e) => e.type === "tool.call" && e.toolCall.status === "approved" && e.toolCall.id === "d",
    );
    expect(approved).toMatchObject({
      toolCall: { decidedAt: new Date(0).toISOString(), deviceId: null, expiresAt: null },
    });
  });

  it("saves a file only after the user approves it, and opens a web page in the browser", async () => {
    scriptCore();
    core.handle("user_files_save", (args) => `/home/u/Documents/Tessik/${args.path}`);
    core.handle("user_files_open", (args) => {
      if (args.path === "site/broken.html") throw "no browser";
      return null;
    });
    const page = { path: "site/INDEX.HTML", content: "<p>Hi</p>" };
    const notes = { path: "site/notes.md", content: "# Notes" };
    const broken = { path: "site/broken.html", content: "<p>" };
    const { events, handle, when } = run([
      calls(
        { id: "s1", name: "save_file", input: page },
        { id: "s2", name: "save_file", input: page },
        { id: "s3", name: "save_file", input: notes },
        { id: "s4", name: "save_file", input: broken },
      ),
      says("Saved."),
    ]);
    await when((e) => e.type === "tool.call" && e.toolCall.id === "s1" && e.toolCall.status === "pending_approval");
    expect(core.callsOf("user_files_save")).toEqual([]);
    await handle.decide("s1", true);
    for (const [id, approve] of [["s2", false], ["s3", true], ["s4", true]] as const) {
      await when((e) => e.type === "tool.call" && e.toolCall.id === id && e.toolCall.status === "pending_approval");
      await handle.decide(id, approve);
    }
    await handle.done;
    expect(core.callsOf("user_files_save")).toEqual([page, notes, broken]);
    expect(core.callsOf("user_files_open")).toEqual([{ path: "site/INDEX.HTML" }, { path: "site/broken.html" }]);
    expect(results(events)).toEqual([
      { output: "Saved site/INDEX.HTML at /home/u/Documents/Tessik/site/INDEX.HTML and opened it in the browser." },
      { error: "The user denied this action." },
      { output: "Saved site/notes.md at /home/u/Documents/Tessik/site/notes.md." },
      {
        output:
          "Saved site/broken.html at /home/u/Documents/Tessik/site/broken.html. It could not be opened: no browser",
      },
    ]);
    expect(brief(events)).toContain("tool.result save_file denied");
  });

  it("lists and reads the user's files at once", async () => {
    scriptCore();
    core.handle("user_files_list", (args) =>
      args.folder === "site"
        ? [
            { path: "site/index.html", sizeBytes: 12 },
            { path: "site/a.md", sizeBytes: 3 },
          ]
        : [],
    );
    core.reply("user_files_read", "# Notes");
    const { events, handle } = run([
      calls(
        { name: "list_files", input: { folder: "site" } },
        { name: "list_files" },
        { name: "read_file", input: { path: "site/a.md" } },
      ),
      says("ok"),
    ]);
    await handle.done;
    expect(results(events)).toEqual([
      { output: "- site/index.html (12 bytes)\n- site/a.md (3 bytes)" },
      { output: "No files saved yet." },
      { output: "# Notes" },
    ]);
    expect(core.callsOf("user_files_list")).toEqual([{ folder: "site" }, { folder: null }]);
  });

  it.each([
    ["the kill switch is on", () => scriptCore({}, true), []],
    [
      "the core lacks the command",
      () => undefined,
      ["Mac actions are unavailable in this build; answering without them."],
    ],
    [
      "the policy cannot be read",
      () => core.fail("tool_policy_get", "policy.json is broken"),
      ["Mac actions are unavailable: policy.json is broken"],
    ],
    [
      "the reply is not a policy",
      () => core.reply("tool_policy_get", { rules: [] }),
      ["Mac actions are unavailable: the tool policy could not be read."],
    ],
  ])("offers no tool when %s, and refuses a call made anyway", async (_name, arrange, warnings) => {
    arrange();
    const outcome = run([calls({ name: "open_app", input: { name: "Mail" } }), says("Sorry.")]);
    expect(await outcome.handle.done).toEqual({ status: "completed", output: "Sorry." });
    expect(outcome.model.requests[0].tools).toEqual([]);
    expect(outcome.warnings).toEqual(warnings);
    expect(results(outcome.events)).toEqual([{ error: 'Tool "open_app" is not available to this assistant.' }]);
    expect(brief(outcome.events).slice(1, 3)).toEqual(["tool.call open_app failed", "tool.result open_app failed"]);
    // The card shows the tool's own risk.
    expect(outcome.events.find((e) => e.type === "tool.call")).toMatchObject({ toolCall: { risk: "write" } });
    expect(core.callsOf("tool_execute")).toEqual([]);
  });

  // [why, arranged by, the tool called, the model's vision, the cause on the
  // card, whether the core's gate refuses it too (and keeps it in its log)]
  const refusals: [string, () => void, string, LocalRunOptions["vision"], string | undefined, boolean][] = [
    ["the kill switch is on", () => scriptCore({}, true), "ui_type", seeing, "All Mac actions are paused by the kill switch.", true],
    ["the person's rule denies it", () => scriptCore({ ui_type: "deny" }), "ui_type", seeing, "This action is blocked by your tool policy.", true],
    ["the policy cannot be read", () => void core.fail("tool_policy_get", "policy.json is broken"), "open_app", seeing, "Mac actions are unavailable: policy.json is broken", true],
    ["the core lacks the policy", () => undefined, "open_app", seeing, "Mac actions are unavailable in this build.", true],
    ["the model cannot read images", () => scriptCore(), "take_screenshot", blind, blind.reason, false],
    ["it is none of this computer's tools", () => scriptCore(), "remember", seeing, undefined, false],
  ];
  it.each(refusals)("names the cause on the card of a call refused because %s, and tells the model only that the tool is not available", async (_why, arrange, tool, vision, cause, kept) => {
    arrange();
    const { events, handle, model } = run([calls({ id: "c1", name: tool, input: { text: "hi" } }), says("Sorry.")], { vision });
    await handle.done;
    expect(core.callsOf("tool_deny")).toEqual(kept ? [{ id: "run-1:0", tool, args: { text: "hi" }, by: "gate" }] : []);
    const reply = `Tool "${tool}" is not available to this assistant.`;
    const cards = events.flatMap((e) => (e.type === "tool.call" || e.type === "tool.result" ? [e.toolCall] : []));
    expect(cards.map((c) => [c.status, c.cause])).toEqual([
      ["failed", cause],
      ["failed", cause],
    ]);
    expect(cards[1].result).toEqual({ error: reply });
    const answered = model.requests[1].messages.at(-1)!.parts;
    expect(answered).toEqual([{ type: "tool_result", toolCallId: expect.any(String), content: reply, isError: true }]);
  });

  it.each([
    ["may point without a card", "allow", [{ error: "This tool is not available in a walkthrough." }, { output: "ran point_on_screen" }]],
    [
      "asks before pointing",
      "ask",
      [
        { error: "This tool is not available in a walkthrough." },
        { error: 'Tool "point_on_screen" is not available to this assistant.' },
      ],
    ],
  ] as const)("answers a walkthrough step's other tools apart from the marker when it %s", async (_case, rule, answers) => {
    scriptCore({ point_on_screen: rule });
    const { events, handle } = run(
      [
        calls({ name: "open_app", input: { name: "Mail" } }, { name: "point_on_screen", input: { x: 1, y: 1, label: "Here" } }),
        says("Click Mail."),
      ],
      { walkthrough: true },
    );
    await handle.done;
    expect(results(events)).toEqual(answers);
  });

  it("refuses invalid arguments with the first five problems and goes on", async () => {
    scriptCore();
    const bad = { to: ["x", "y", "z", "w", "v", "u"], subject: "", body: 5 };
    const { events, handle } = run([
      calls(
        { name: "open_app", input: { name: "" } },
        { name: "mail_send", input: bad },
        { name: "open_app", input: "{broken" },
        { name: "x".repeat(150) },
      ),
      says("ok"),
    ]);
    await handle.done;
    const [empty, many, raw, long] = results(events) as { error: string }[];
    expect(empty.error).toMatch(/^Invalid arguments for open_app: name: /);
    expect(many.error.match(/; /g)).toHaveLength(4);
    expect(many.error).toMatch(/^Invalid arguments for mail_send: to\.0: /);
    expect(raw.error).toMatch(/^Invalid arguments for open_app: input: /);
    expect(long.error).toBe(`Tool "${"x".repeat(100)}" is not available to this assistant.`);
    const refused = events.find((e) => e.type === "tool.call" && e.toolCall.tool.startsWith("xxx"));
    expect(refused).toMatchObject({ toolCall: { risk: "read", status: "failed", tool: "x".repeat(100) } });
  });

  it("stops after ten model steps, or three in a walkthrough step", async () => {
    for (const [walkthrough, limit] of [
      [false, 10],
      [true, 3],
    ] as const) {
      scriptCore();
      const looping = calls({
        name: walkthrough ? "point_on_screen" : "list_windows",
        input: walkthrough ? { x: 1, y: 1, label: "Here" } : {},
      });
      const { handle, model } = run([], { walkthrough }, looping);
      expect(await handle.done).toEqual({
        status: "failed",
        output: "",
        error: `The run reached the limit of ${limit} model steps.`,
      });
      expect(model.requests).toHaveLength(limit);
    }
  });

  it("carries out five calls of a step and answers the rest with the limit, all in order", async () => {
    scriptCore();
    const seven = Array.from({ length: 7 }, (_, i) => ({ id: `c${i}`, name: "list_windows" }));
    const { handle, model } = run([calls(...seven), says("ok")]);
    await handle.done;
    expect(core.callsOf("tool_execute")).toHaveLength(5);
    const sent = model.requests[1].messages.at(-1)!.parts as { toolCallId: string; content: string }[];
    expect(sent.map((p) => p.toolCallId)).toEqual(seven.map((c) => c.id));
    expect(sent.slice(5).map((p) => p.content)).toEqual([
      "At most 5 tool calls are allowed per step.",
      "At most 5 tool calls are allowed per step.",
    ]);
  });

  it("cuts a long output for the model and keeps an error whole", async () => {
    scriptCore({}, false, { list_windows: "a".repeat(16_001) });
    core.handle("tool_execute", (args) =>
      args.tool === "read_clipboard"
        ? { ok: false, error: "e".repeat(20_000) }
        : { ok: true, output: "a".repeat(16_001) },
    );
    const { handle, model } = run([calls({ name: "list_windows" }, { name: "read_clipboard" }), says("ok")]);
    await handle.done;
    const [output, error] = model.requests[1].messages.at(-1)!.parts as { content: string; isError: boolean }[];
    expect(output.content).toBe(`${"a".repeat(16_000)}\n…[truncated 1 characters]`);
    expect(error).toMatchObject({ content: "e".repeat(20_000), isError: true });
  });

  it("gives every tool call of a run an id of its own", async () => {
    scriptCore();
    const { events, handle, model } = run([
      calls({ id: "call_0", name: "list_windows" }, { id: "call_0", name: "list_running_apps" }),
      calls({ id: "call_0", name: "list_windows" }, { id: "bad id", name: "list_windows" }),
      says("ok"),
    ]);
    await handle.done;
    const ids = events.flatMap((e) => (e.type === "tool.result" ? [e.toolCall.id] : []));
    expect(new Set(ids).size).toBe(4);
    expect(ids[0]).toBe("call_0");
    // The model sees the same ids in its calls and in the results.
    const history = model.requests[2].messages;
    const callIds = history.flatMap((m) => m.parts.flatMap((p) => (p.type === "tool_call" ? [p.id] : [])));
    const resultIds = history.flatMap((m) => m.parts.flatMap((p) => (p.type === "tool_result" ? [p.toolCallId] : [])));
    expect(callIds).toEqual(ids);
    expect(resultIds).toEqual(ids);
    // The core gets ids of the run's own.
    expect(core.callsOf("tool_execute").map((c) => c.id)).toEqual(["run-1:0", "run-1:1", "run-1:2", "run-1:3"]);
  });

  it("never gives a call an id that an earlier run of the conversation showed", async () => {
    scriptCore();
    const { events, handle } = run([calls({ id: "call_0", name: "list_windows" }), says("ok")], {
      takenCallIds: ["call_0"],
    });
    await handle.done;
    const ids = events.flatMap((e) => (e.type === "tool.result" ? [e.toolCall.id] : []));
    expect(ids).toHaveLength(1);
    expect(ids[0]).not.toBe("call_0");
  });

  // A model numbers its calls afresh in every conversation: the core, which
  // keeps what became of every call under its id, gets an id of the run's
  // own for each, and the model keeps seeing its own.
  it("gives the core an id of the run's own for every call, whatever the model numbered it", async () => {
    scriptCore();
    const conversation = (runId: string) => {
      const { handle, when, model } = run([calls({ id: "call_0", name: "write_clipboard", input: { text: "hi" } })], { runId }, says("ok"));
      return { handle, when, model };
    };
    for (const runId of ["run-1", "run-2"]) {
      const { handle, when, model } = conversation(runId);
      await when((e) => e.type === "run.status" && e.status === "awaiting_approval");
      await handle.decide("call_0", true);
      await handle.done;
      const result = model.requests[1].messages.at(-1)!.parts[0] as { toolCallId: string };
      expect(result.toolCallId).toBe("call_0");
    }
    expect(core.callsOf("tool_approve").map((c) => c.id)).toEqual(["run-1:0", "run-2:0"]);
    expect(core.callsOf("tool_execute").map((c) => [c.id, c.approvalId])).toEqual([
      ["run-1:0", "ap-run-1:0"],
      ["run-2:0", "ap-run-2:0"],
    ]);
  });

  it("says the model declined when it refuses without text", async () => {
    scriptCore();
    expect(await run([{ stopReason: "refusal" }]).handle.done).toEqual({
      status: "completed",
      output: "The model declined this request.",
    });
    expect(await run([{ stopReason: "end" }]).handle.done).toEqual({ status: "completed", output: "" });
  });

  it.each([
    [{ fail: "Ollama timed out." }, "Ollama timed out."],
    [{ noResult: true as const }, "The model stream ended without a result."],
    [{ throws: new TypeError("boom") }, "The agent hit an unexpected error."],
  ])("fails when the model call fails: %j", async (step, error) => {
    scriptCore();
    const { events, handle } = run([step]);
    expect(await handle.done).toEqual({ status: "failed", output: "", error });
    expect(events.at(-1)).toEqual({ type: "run.failed", runId: "run-1", error });
  });

  it("refuses an attached screen for a model that cannot read images, before asking anything", async () => {
    const shot: ImagePart = {
      type: "image",
      mediaType: "image/png",
      width: 1,
      height: 1,
      source: { kind: "base64", data: "AA==" },
    };
    const { events, handle, model } = run([says("never")], { image: shot, vision: blind });
    const error = "qwen3:4b cannot read images. Install an Ollama model whose capabilities include vision.";
    expect(await handle.done).toEqual({ status: "failed", output: "", error });
    expect(events).toEqual([{ type: "run.failed", runId: "run-1", error }]);
    expect(model.requests).toEqual([]);
    expect(core.calls).toEqual([]);
  });
});

describe("screen captures in a local run", () => {
  it("accepts three captures, never sends a fourth to the core, and does not count a bad one", async () => {
    scriptCore();
    let n = 0;
    core.handle("tool_execute", () => ({ ok: true, output: ++n === 2 ? "not json" : screenshotOutput(800, 600) }));
    const shots = Array.from({ length: 5 }, () => ({ name: "take_screenshot", input: { target: "screen" } }));
    const { events, handle, captures, model } = run([calls(...shots), says("ok")]);
    await handle.done;
    expect(core.callsOf("tool_execute")).toHaveLength(4);
    expect(core.callsOf("tool_approve")).toEqual([]);
    expect(results(events)).toEqual([
      { output: "Screenshot of the screen attached, 800x600." },
      { error: "The screenshot could not be used: the capture result was not understood." },
      { output: "Screenshot of the screen attached, 800x600." },
      { output: "Screenshot of the screen attached, 800x600." },
      { error: "At most 3 screen captures are allowed in one run." },
    ]);
    expect(captures).toHaveLength(3);
    expect(captures[0]).toMatchObject({ runId: "run-1", target: "screen", image: { width: 800, height: 600 } });
    // Only the newest image is sent; the others read as the placeholder.
    const sent = model.requests[1].messages.at(-1)!.parts;
    expect(sent.filter((p) => p.type === "image")).toHaveLength(1);
    expect(sent.at(-1)).toMatchObject({ type: "image" });
    expect(sent.filter((p) => p.type === "text").map((p) => (p as { text: string }).text)).toEqual([
      "Screenshot from take_screenshot, 800x600.",
      screenshotPlaceholder,
      "Screenshot from take_screenshot, 800x600.",
      screenshotPlaceholder,
      "Screenshot from take_screenshot, 800x600.",
    ]);
  });

  it("sends only the latest image of two steps and keeps every image in the run", () => {
    const img = (w: number): ImagePart => ({
      type: "image",
      mediaType: "image/png",
      width: w,
      height: 1,
      source: { kind: "base64", data: "AA==" },
    });
    const request = {
      model: "m",
      system: "",
      tools: [],
      messages: [
        { role: "user" as const, parts: [img(1), { type: "text" as const, text: "a" }] },
        { role: "user" as const, parts: [img(2), img(3)] },
        { role: "assistant" as const, parts: [{ type: "text" as const, text: "b" }] },
      ],
    };
    const kept = keepLatestImage(request);
    expect(
      kept.messages.map((m) => m.parts.map((p) => (p.type === "image" ? p.width : (p as { text: string }).text))),
    ).toEqual([[screenshotPlaceholder, "a"], [screenshotPlaceholder, 3], ["b"]]);
    expect(request.messages[0].parts[0]).toMatchObject({ type: "image" });
    expect(keepLatestImage({ ...request, messages: [request.messages[2]] }).messages).toEqual([request.messages[2]]);
  });
});

describe("cancelling a local run", () => {
  it("ends a run whose card waits, and ignores a later decision", async () => {
    scriptCore({ open_app: "ask" });
    const { events, handle, when } = run([calls({ id: "w", name: "open_app", input: { name: "Mail" } })]);
    await when((e) => e.type === "run.status" && e.status === "awaiting_approval");
    await handle.cancel();
    expect(await handle.done).toEqual({ status: "cancelled", output: "" });
    await handle.decide("w", true);
    expect(core.callsOf("tool_execute")).toEqual([]);
    expect(events.at(-1)).toEqual({ type: "run.cancelled", runId: "run-1" });
    expect(events.filter((e) => e.type === "run.cancelled")).toHaveLength(1);
  });

  // Every card a cancel drops is kept in the core's log once, with what
  // dropped it; a second cancel (Stop, then the kill switch) adds nothing.
  it.each([
    ["the user", ["user"], [{ by: "stop" }]],
    ["the kill switch", ["kill_switch"], [{ by: "gate" }]],
    ["the user, then the kill switch", ["user", "kill_switch"], [{ by: "stop" }]],
    // The kill switch reached the core before the stop: its refusal is kept.
    ["the user after the core's kill switch", ["user"], [{ by: "stop" }, { by: "gate" }], "kill switch active"],
  ] as const)("keeps a waiting card dropped by %s in the log once", async (_who, cancels, denials, stopRefused?: string) => {
    scriptCore({ open_app: "ask" });
    core.handle("tool_deny", (args) => {
      if (args.by === "stop" && stopRefused) throw `no call waits for this denial: ${stopRefused}`;
      return null;
    });
    const { handle, when } = run([
      calls({ id: "done", name: "list_running_apps" }),
      calls({ id: "w", name: "open_app", input: { name: "Mail" } }),
    ]);
    await when((e) => e.type === "run.status" && e.status === "awaiting_approval");
    for (const by of cancels) await handle.cancel(by);
    expect(await handle.done).toEqual({ status: "cancelled", output: "" });
    const card = { id: "run-1:1", tool: "open_app", args: { name: "Mail" } };
    expect(core.callsOf("tool_deny")).toEqual(denials.map((d) => ({ ...card, ...d })));
  });

  // The user approves and stops at once: the core holds either the refusal
  // of the stop, or the approval and then that the approved call never ran;
  // a stop that comes while the approval is recorded carries nothing out.
  it.each([
    ["approved first", true, ["tool_approve", "tool_deny"]],
    ["stopped first", false, ["tool_deny"]],
  ] as const)("leaves one decision on a card %s", async (_order, approveFirst, decided) => {
    scriptCore({ open_app: "ask" });
    core.reply("tool_deny", null);
    let recorded!: () => void;
    core.handle("tool_approve", (args) => new Promise((resolve) => (recorded = () => resolve({ approvalId: `ap-${args.id}` }))));
    const { handle, when } = run([calls({ id: "w", name: "open_app", input: { name: "Mail" } })], {}, says("Done."));
    await when((e) => e.type === "run.status" && e.status === "awaiting_approval");
    const approve = approveFirst ? handle.decide("w", true) : null;
    const stop = handle.cancel();
    const late = approveFirst ? null : handle.decide("w", true);
    if (approveFirst) {
      await core.whenCalled("tool_approve");
      recorded();
    }
    await Promise.all([approve, stop, late]);
    await handle.done;
    const decisions = core.calls.map((c) => c.command).filter((c) => /^tool_(approve|execute|deny)$/.test(c));
    expect(decisions).toEqual(decided);
    expect(core.callsOf("tool_deny")).toEqual([{ id: "run-1:0", tool: "open_app", args: { name: "Mail" }, by: "stop" }]);
  });

  // Stop or the kill switch while an approved card's call is carried out:
  // what it did stands, so its card shows how it ended (the core's own stop
  // cuts it short), and the run ends after it.
  const begun = "kill switch turned on after the action had begun; its outcome: cannot type: typing stopped";
  it.each([
    [
      "a device call",
      "user",
      "tool_execute",
      "open_app",
      calls({ id: "w", name: "open_app", input: { name: "Mail" } }),
      { ok: true, output: "Opened Mail" },
      "succeeded",
      { output: "Opened Mail" },
    ],
    [
      "a device call",
      "kill_switch",
      "tool_execute",
      "ui_type",
      calls({ id: "w", name: "ui_type", input: { text: "hello" } }),
      { ok: false, error: begun },
      "failed",
      { error: begun },
    ],
    [
      "a saved file",
      "user",
      "user_files_save",
      "save_file",
      calls({ id: "w", name: "save_file", input: { path: "site/page.html", content: "<p>hi</p>" } }),
      "/home/u/Documents/Tessik/site/page.html",
      "succeeded",
      {
        output:
          "Saved site/page.html at /home/u/Documents/Tessik/site/page.html. It could not be opened: the run was cancelled",
      },
    ],
  ] as const)(
    "reports %s carried out when %s stopped the reply",
    async (_what, by, command, tool, step, reply, status, shown) => {
      scriptCore({ open_app: "ask", ui_type: "ask" });
      core.reply("tool_interrupt", null);
      let finish!: (value: unknown) => void;
      core.handle(command, () => new Promise((resolve) => (finish = resolve)));
      const { events, handle, when, model } = run([step], {}, says("never"));
      await when((e) => e.type === "run.status" && e.status === "awaiting_approval");
      const decided = handle.decide("w", true);
      await core.whenCalled(command);
      const stopped = handle.cancel(by);
      finish(reply);
      await Promise.all([decided, stopped]);
      expect(await handle.done).toEqual({ status: "cancelled", output: "" });
      expect(brief(events).slice(-2)).toEqual([`tool.result ${tool} ${status}`, "run.cancelled"]);
      expect(results(events).at(-1)).toEqual(shown);
      // Only a call in the core is told of the stop there.
      expect(core.callsOf("tool_interrupt")).toHaveLength(command === "tool_execute" ? 1 : 0);
      expect(model.requests).toHaveLength(1);
    },
  );

  it("still reports a call the core was carrying out, discards its screenshot, then ends", async () => {
    scriptCore();
    let finish!: (value: unknown) => void;
    core.handle("tool_execute", () => new Promise((resolve) => (finish = resolve)));
    const { events, handle, model, captures } = run([
      calls({ name: "take_screenshot" }, { name: "list_windows" }),
      says("never"),
    ]);
    await core.whenCalled("tool_execute");
    await handle.cancel();
    finish({ ok: true, output: screenshotOutput(10, 10) });
    expect(await handle.done).toEqual({ status: "cancelled", output: "" });
    expect(brief(events).slice(-3)).toEqual([
      "tool.call take_screenshot approved",
      "tool.result take_screenshot failed",
      "run.cancelled",
    ]);
    expect(results(events)).toEqual([{ error: "The run was cancelled, so the screen capture was discarded." }]);
    expect(captures).toEqual([]);
    expect(model.requests).toHaveLength(1);
    expect(core.callsOf("tool_execute")).toHaveLength(1);
  });

  it("stops a model that is still answering, also when cancelled before the run started", async () => {
    scriptCore();
    const thinking = run([{ text: ["never"], hold: true }]);
    await thinking.model.whenAsked(1);
    await thinking.handle.cancel();
    expect(await thinking.handle.done).toEqual({ status: "cancelled", output: "" });
    expect(brief(thinking.events)).toEqual(["status running", "run.cancelled"]);

    const early = run([says("never")]);
    await early.handle.cancel();
    expect(await early.handle.done).toEqual({ status: "cancelled", output: "" });
    expect(early.model.requests).toEqual([]);
  });
});

describe("the run engine", () => {
  it("takes a decision that came before the call waited, and fails a tool that throws", async () => {
    const model = scriptedModel([
      calls({ id: "a", name: "open_app", input: { name: "Mail" } }, { id: "b", name: "list_windows" }),
      says("ok"),
    ]);
    let handle!: ReturnType<typeof startAgentRun>;
    handle = startAgentRun({
      provider: model,
      runId: "r",
      model: "m",
      system: "",
      history: [],
      tools: {
        enabled: ["open_app", "list_windows"],
        executeTool: async (call) => {
          if (call.name === "list_windows") throw new Error("broken");
          handle.resolve("a", { ok: true, output: "opened" } satisfies ToolOutcome);
          return "awaiting_approval";
        },
      },
    });
    const events: RunEvent[] = [];
    for await (const event of handle.events()) events.push(event);
    expect(await handle.result).toMatchObject({ status: "completed", text: "ok", steps: 2 });
    expect(results(events)).toEqual([{ output: "opened" }, { error: "The tool failed to run." }]);
  });
});
