import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { coreCommands } from "../src/shared/bridge";
import type { ImagePart } from "../src/main/model/records";
import { WalkthroughController, type WalkthroughHost } from "../src/main/walkthrough/controller";
import { walkthroughCoreServices } from "../src/main/walkthrough/coreServices";
import { walkthroughPreflight } from "../src/main/walkthrough/preflight";
import type { Phase, WalkthroughState } from "../src/main/walkthrough/reducer";
import { captureForWalkthrough, startWalkthroughStep } from "../src/main/walkthrough/stepRun";
import { FakeCore } from "../test-support/fakeCore";
import { manualClock, type ManualClock } from "../test-support/manualClock";
import {
  calls,
  says,
  screenshotOutput,
  scriptedModel,
  type ScriptedModel,
  type ScriptedStep,
} from "../test-support/scriptedModel";

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore();
  window.__TESSIK_SHELL__ = core.shell("main");
});
afterEach(() => {
  delete window.__TESSIK_SHELL__;
});

// The core of a computer that lets the marker run without a card.
function scriptCore(killSwitch = false) {
  core.reply("tool_policy_get", { rules: { point_on_screen: "allow" }, killSwitch });
  core.handle("tool_approve", (args) => ({ approvalId: `ap-${args.id}`, expiresAtMs: 0, argsSha256: "x" }));
  core.handle("tool_execute", (args) =>
    args.tool === "take_screenshot" ? { ok: true, output: screenshotOutput(1200, 800) } : { ok: true, output: "shown" },
  );
  core.reply("permissions_status", [{ kind: "screen_recording", state: "granted" }]);
  core.reply("pointer_clear", null).reply("walkthrough_set", null).reply("walkthrough_log", null);
}

type World = {
  controller: WalkthroughController;
  model: ScriptedModel;
  clock: ManualClock;
  spoken: string[];
  notices: string[];
  chats: string[];
  phases: string[];
  whenPhase(phase: Phase, step?: number): Promise<WalkthroughState>;
  speech: { idle: () => Promise<void> };
};

function world(steps: ScriptedStep[], overrides: Partial<WalkthroughHost> = {}): World {
  const model = scriptedModel(steps);
  const clock = manualClock(10_000);
  const spoken: string[] = [];
  const notices: string[] = [];
  const chats: string[] = [];
  const phases: string[] = [];
  let waiters: { matches: (s: WalkthroughState) => boolean; resolve: (s: WalkthroughState) => void }[] = [];
  const speech = { idle: async () => undefined };
  const vision = { ok: true } as const;
  const host: WalkthroughHost = {
    now: clock.now,
    preflight: async () =>
      walkthroughPreflight({ policy: await coreCommands.toolPolicyGet(), runtime: "local", vision }),
    capture: (target) => captureForWalkthrough(target),
    startStep: (input, onEvent) =>
      startWalkthroughStep(
        { provider: model },
        { runId: `step-${input.step}`, model: "llava", instructions: "", workspaceName: "", surface: "text", vision },
        input,
        onEvent,
      ),
    cancelActive: () => undefined,
    speak: async (text) => void spoken.push(text),
    speechIdle: () => speech.idle(),
    stopSpeech: () => undefined,
    ...walkthroughCoreServices((text) => notices.push(text)),
    chat: (text, via) => void chats.push(`${via}: ${text}`),
    notice: (text) => void notices.push(text),
    onChange: (state) => {
      phases.push("step" in state ? `${state.phase} ${state.step}` : state.phase);
      const ready = waiters.filter((w) => w.matches(state));
      waiters = waiters.filter((w) => !ready.includes(w));
      for (const w of ready) w.resolve(state);
    },
    ...overrides,
  };
  const controller = new WalkthroughController(host, clock.timers);
  const whenPhase = (phase: Phase, step?: number) =>
    new Promise<WalkthroughState>((resolve) => {
      const matches = (s: WalkthroughState) =>
        s.phase === phase && (step === undefined || ("step" in s && s.step === step));
      if (matches(controller.current)) resolve(controller.current);
      else waiters.push({ matches, resolve });
    });
  return { controller, model, clock, spoken, notices, chats, phases, whenPhase, speech };
}

const pointAt = (x: number, y: number, label: string) => calls({ name: "point_on_screen", input: { x, y, label } });

describe("a walkthrough through the core and the local model", () => {
  it("runs three steps that point at the same place and ends with no progress", async () => {
    scriptCore();
    const w = world([
      pointAt(100, 100, "File menu"),
      says("Open the File menu."),
      pointAt(110, 110, "file menu!"),
      says("Open the File menu again."),
      pointAt(105, 95, "File Menu"),
      says("never reached"),
    ]);
    await w.controller.begin("Export a PDF", "screen");
    await w.controller.confirm();
    await w.whenPhase("waiting", 1);
    await w.controller.next();
    await w.whenPhase("waiting", 2);
    await w.controller.utterance("Next.", "voice");
    const ended = await w.whenPhase("ended");
    await core.whenCalled("walkthrough_log", 4);
    expect(ended).toMatchObject({
      reason: "no_progress",
      step: 3,
      message: "I am not getting anywhere on this one. Stopping.",
    });
    expect(w.spoken).toEqual(["I am not getting anywhere on this one. Stopping."]);
    expect(w.phases).toEqual([
      "confirming",
      "capturing 1",
      "thinking 1",
      "pointing 1",
      "speaking 1",
      "waiting 1",
      "capturing 2",
      "thinking 2",
      "pointing 2",
      "speaking 2",
      "waiting 2",
      "capturing 3",
      "thinking 3",
      "ended 3",
    ]);
    expect(core.callsOf("walkthrough_set")).toEqual([{ active: true }, { active: false }]);
    expect(core.callsOf("walkthrough_log")).toEqual([
      { entry: "start", step: 1, reason: null },
      { entry: "step", step: 1, reason: null },
      { entry: "step", step: 2, reason: null },
      { entry: "end", step: 3, reason: "no_progress" },
    ]);
    // One clear before each step's capture and one at the end.
    expect(core.callsOf("pointer_clear")).toHaveLength(4);
    expect(core.callsOf("take_screenshot")).toEqual([]);
    const shots = core.callsOf("tool_execute").filter((c) => c.tool === "take_screenshot");
    expect(shots.map((c) => c.args)).toEqual([{ target: "screen" }, { target: "screen" }, { target: "screen" }]);
    expect(shots.every((c) => c.runId === undefined)).toBe(true);
    const markers = core.callsOf("tool_execute").filter((c) => c.tool === "point_on_screen");
    expect(markers.map((c) => c.runId)).toEqual(["step-1", "step-2", "step-3"]);
    // Each step's run sees only its own screenshot and the marker tool.
    // (The third step's run may have asked again before it was cancelled.)
    expect(w.model.requests.slice(0, 5).map((r) => r.tools.map((t) => t.name))).toEqual(
      Array(5).fill(["point_on_screen"]),
    );
    expect(w.model.requests[2].system).toContain("You can only call point_on_screen.");
    expect(w.model.requests[2].messages[0].parts[1]).toMatchObject({
      type: "text",
      text: expect.stringContaining("1. Open the File menu. (pointed at: File menu)"),
    });
    expect(w.notices).toEqual([]);
  });

  it("does not start when the preflight says no, and writes no log", async () => {
    scriptCore(true);
    const w = world([]);
    await w.controller.begin("Export a PDF");
    await w.controller.confirm();
    expect(w.controller.current).toMatchObject({
      phase: "ended",
      reason: "preflight",
      message: "All actions on this computer are paused by the kill switch.",
    });
    expect(core.callsOf("walkthrough_log")).toEqual([]);
    expect(w.model.requests).toEqual([]);
  });

  it("ends as failed when the capture fails, and completes when the model says so", async () => {
    scriptCore();
    core.handle("tool_execute", () => ({ ok: false, error: "Screen Recording permission is required." }));
    const failing = world([]);
    await failing.controller.begin("x");
    await failing.controller.confirm();
    expect(await failing.whenPhase("ended")).toMatchObject({
      reason: "failed",
      message: "Screen Recording permission is required.",
    });

    scriptCore();
    const done = world([says("WALKTHROUGH_DONE: Dark mode is on.")]);
    await done.controller.begin("x");
    await done.controller.confirm();
    expect(await done.whenPhase("ended")).toMatchObject({ reason: "completed", message: "Dark mode is on." });
    await core.whenCalled("walkthrough_log", 4);
    expect(core.callsOf("walkthrough_log").at(-1)).toEqual({ entry: "end", step: 1, reason: "completed" });
  });

  it("stops on the kill switch during a step, cancelling its run", async () => {
    scriptCore();
    const w = world([{ text: ["never"], hold: true }]);
    await w.controller.begin("x");
    await w.controller.confirm();
    await w.model.whenAsked(1);
    await w.controller.killSwitch();
    expect(w.controller.current).toMatchObject({ phase: "ended", reason: "kill_switch", step: 1 });
    w.model.release();
    await w.clock.advance(0);
    expect(w.controller.current).toMatchObject({ reason: "kill_switch" });
    expect(core.callsOf("walkthrough_log").at(-1)).toEqual({ entry: "end", step: 1, reason: "kill_switch" });
  });

  it("waits at most a minute for the speech and ends after five idle minutes", async () => {
    scriptCore();
    const w = world([says("Click File.")]);
    w.speech.idle = () => new Promise<void>(() => undefined);
    await w.controller.begin("x");
    await w.controller.confirm();
    await w.whenPhase("speaking", 1);
    await w.clock.advance(59_999);
    expect(w.controller.current.phase).toBe("speaking");
    await w.clock.advance(1);
    expect(w.controller.current).toMatchObject({ phase: "waiting", waitingSince: 70_000 });
    await w.clock.advance(299_999);
    expect(w.controller.current.phase).toBe("waiting");
    await w.clock.advance(1);
    expect(w.controller.current).toMatchObject({ phase: "ended", reason: "idle_timeout" });
    expect(w.clock.pending()).toBe(0);
  });

  it("drops a capture that comes back after the walkthrough stopped, and reports a failing effect", async () => {
    scriptCore();
    let deliver!: (result: { ok: true; image: ImagePart }) => void;
    const w = world([], {
      capture: () => new Promise((resolve) => (deliver = resolve)),
      showControls: async (show) => {
        if (!show) throw "window could not be hidden";
      },
    });
    await w.controller.begin("x");
    await w.controller.confirm();
    await w.controller.stop();
    deliver({
      ok: true,
      image: { type: "image", mediaType: "image/png", width: 1, height: 1, source: { kind: "base64", data: "" } },
    });
    await w.clock.advance(0);
    expect(w.controller.current).toMatchObject({ phase: "ended", reason: "stopped" });
    expect(w.model.requests).toEqual([]);
    expect(w.notices).toEqual(["Teach me: window could not be hidden"]);
    // The log entry after the failing effect was still written.
    expect(core.callsOf("walkthrough_log").at(-1)).toEqual({ entry: "end", step: 1, reason: "stopped" });
  });

  it("ignores a build without the controls window or the marker, and tells of a log that failed", async () => {
    scriptCore();
    core.handle("walkthrough_set", () => {
      throw "Command walkthrough_set not found";
    });
    core.fail("walkthrough_log", "activity list is full");
    const w = world([says("WALKTHROUGH_DONE:")]);
    await w.controller.begin("x");
    await w.controller.confirm();
    await w.whenPhase("ended");
    await core.whenCalled("walkthrough_log", 2);
    await w.clock.advance(0);
    expect(w.notices).toEqual([
      "Could not write the walkthrough log: activity list is full",
      "Could not write the walkthrough log: activity list is full",
    ]);
  });
});

describe("the Teach me checks", () => {
  const ok = { ok: true } as const;
  const policy = (rules: Record<string, "allow" | "ask" | "deny">, killSwitch = false) => ({ rules, killSwitch });
  it.each([
    [null, "local", ok, "Actions on this computer are unavailable in this build, so Teach me cannot run."],
    [policy({}, true), "local", ok, "All actions on this computer are paused by the kill switch."],
    [
      policy({ take_screenshot: "deny" }),
      "local",
      ok,
      "Your tool policy blocks taking screenshots, which Teach me needs.",
    ],
    [
      policy({ point_on_screen: "deny" }),
      "local",
      ok,
      "Your tool policy blocks the on-screen marker, which Teach me needs.",
    ],
    [
      policy({ point_on_screen: "ask" }),
      "local",
      ok,
      "Teach me shows its marker without a card for each step, so set point_on_screen to Allow in Settings.",
    ],
    [
      policy({}),
      "cloud",
      ok,
      "Teach me works with the local model in this version; switch the runtime to Local in Settings.",
    ],
    [
      policy({}),
      "local",
      { ok: false, reason: "m cannot read images." },
      "Teach me needs a model that can read images. m cannot read images.",
    ],
  ] as const)("%#", async (pol, runtime, vision, message) => {
    expect(await walkthroughPreflight({ policy: pol, runtime, vision })).toBe(message);
  });

  it("asks for Screen Recording last", async () => {
    const inputs = { policy: policy({}), runtime: "local" as const, vision: { ok: true } as const };
    expect(await walkthroughPreflight(inputs)).toBeNull();
    core.reply("permissions_status", [{ kind: "screen_recording", state: "denied" }]);
    expect(await walkthroughPreflight(inputs)).toBe(
      "Teach me needs to read the screen, and it cannot here: start Tessik in an X11 session (Wayland is not supported), then try again.",
    );
    core.reply("permissions_status", [{ kind: "screen_recording", state: "odd" }]);
    expect(await walkthroughPreflight(inputs)).toBeNull();
    core.fail("permissions_status", "probe failed");
    expect(await walkthroughPreflight(inputs)).toBe("Could not check the Screen Recording permission: probe failed");
  });
});
