// Runs a walkthrough: feeds the reducer its events and performs the effects
// through the host (the main page's services). Captures, step runs and
// speech waits run in the background; an epoch, bumped whenever the
// walkthrough enters "confirming", "ended" or "idle", keeps their late
// results away from a newer state.

import { errorText, isMissingCommand } from "../../shared/bridge";
import { validateToolInput } from "../../shared/contracts/tools";
import type { ImagePart } from "../model/records";
import { pageTimers, type Timers } from "../../shared/timers";
import type { RunEvent, RunHandle } from "../model/runEvents";
import {
  idleLimitMs,
  idleWalkthrough,
  isActive,
  reduceWalkthrough,
  speechWaitMs,
  type EarlierStep,
  type EndReason,
  type LogEntry,
  type Point,
  type Target,
  type WalkthroughEffect,
  type WalkthroughEvent,
  type WalkthroughState,
} from "./reducer";

export type Via = "text" | "voice";

export type StepInput = { step: number; goal: string; earlier: EarlierStep[]; image: ImagePart };

export type WalkthroughHost = {
  now(): number;
  // A reason why the walkthrough cannot start, or null.
  preflight(): Promise<string | null>;
  capture(target: Target): Promise<{ ok: true; image: ImagePart } | { ok: false; error: string }>;
  startStep(input: StepInput, onEvent: (event: RunEvent) => void): RunHandle | Promise<RunHandle>;
  // Cancels the main page's active run.
  cancelActive(): void | Promise<void>;
  speak(text: string): Promise<void>;
  speechIdle(): Promise<void>;
  stopSpeech(): void | Promise<void>;
  clearMarker(): Promise<unknown>;
  showControls(show: boolean): Promise<unknown>;
  // Sends the text to the assistant as an ordinary message.
  chat(text: string, via: Via): void | Promise<void>;
  notice(text: string): void;
  log(entry: LogEntry, step: number, reason: EndReason | null): Promise<void>;
  onChange(state: WalkthroughState): void;
};

export class WalkthroughController {
  private state: WalkthroughState = idleWalkthrough;
  private epoch = 0;
  private via: Via = "text";
  private image: ImagePart | null = null;
  private stepHandle: RunHandle | null = null;
  private idleTimer: unknown = null;
  private disposed = false;

  constructor(
    private readonly host: WalkthroughHost,
    private readonly timers: Timers = pageTimers,
  ) {}

  get current(): WalkthroughState {
    return this.state;
  }

  // True from "confirming" until the walkthrough ends.
  get running(): boolean {
    return isActive(this.state);
  }

  begin(goal: string, target: Target = "frontmost_window"): Promise<void> {
    return this.dispatch({ type: "begin", goal, target });
  }

  async confirm(): Promise<void> {
    if (this.state.phase !== "confirming") return;
    const epoch = this.epoch;
    let preflight: string | null;
    try {
      preflight = await this.host.preflight();
    } catch (failure) {
      preflight = errorText(failure);
    }
    if (epoch !== this.epoch || this.state.phase !== "confirming") return;
    await this.dispatch({ type: "confirm", preflight, at: this.host.now() });
  }

  cancel(): Promise<void> {
    return this.dispatch({ type: "cancel" });
  }

  stop(): Promise<void> {
    return this.dispatch({ type: "stop" });
  }

  next(): Promise<void> {
    return this.dispatch({ type: "next", at: this.host.now() });
  }

  bargeIn(): Promise<void> {
    return this.dispatch({ type: "barge_in", at: this.host.now() });
  }

  killSwitch(): Promise<void> {
    return this.dispatch({ type: "kill_switch" });
  }

  utterance(text: string, via: Via): Promise<void> {
    this.via = via;
    return this.dispatch({ type: "utterance", text, at: this.host.now() });
  }

  dispose(): void {
    this.disposed = true;
    this.epoch++;
    this.clearIdleTimer();
  }

  private async dispatch(event: WalkthroughEvent): Promise<void> {
    if (this.disposed) return;
    const { state, effects } = reduceWalkthrough(this.state, event);
    if (state !== this.state) {
      if (state.phase === "confirming" || state.phase === "ended" || state.phase === "idle") this.epoch++;
      this.state = state;
      this.armIdleTimer();
      this.host.onChange(state);
    }
    for (const effect of effects) {
      try {
        await this.perform(effect);
      } catch (failure) {
        this.host.notice(`Teach me: ${errorText(failure)}`);
      }
    }
  }

  private async perform(effect: WalkthroughEffect): Promise<void> {
    switch (effect.type) {
      case "controls":
        return ignoringMissing(() => this.host.showControls(effect.show));
      case "capture":
        return void this.capture(effect.step, effect.target);
      case "run_step":
        return void this.runStep(effect.step, effect.goal, effect.earlier);
      case "await_speech":
        return void this.awaitSpeech(this.stepOf());
      case "speak":
        return this.host.speak(effect.text);
      case "stop_speech":
        return void (await this.host.stopSpeech());
      case "cancel_run": {
        const handle = this.stepHandle;
        this.stepHandle = null;
        await handle?.cancel();
        return void (await this.host.cancelActive());
      }
      case "clear_marker":
        return ignoringMissing(() => this.host.clearMarker());
      case "chat":
        return void (await this.host.chat(effect.text, this.via));
      case "notice":
        return this.host.notice(effect.text);
      case "log":
        return this.host.log(effect.entry, effect.step, effect.reason ?? null);
    }
  }

  private stepOf(): number {
    return "step" in this.state ? this.state.step : 0;
  }

  // The state is still at this phase and step, in the same epoch.
  private still(epoch: number, step: number, ...phases: WalkthroughState["phase"][]): boolean {
    return epoch === this.epoch && phases.includes(this.state.phase) && this.stepOf() === step;
  }

  private async capture(step: number, target: Target): Promise<void> {
    const epoch = this.epoch;
    let result: Awaited<ReturnType<WalkthroughHost["capture"]>>;
    try {
      result = await this.host.capture(target);
    } catch (failure) {
      result = { ok: false, error: errorText(failure) };
    }
    if (!this.still(epoch, step, "capturing")) return;
    if (result.ok) {
      this.image = result.image;
      await this.dispatch({ type: "captured" });
    } else {
      await this.dispatch({ type: "capture_failed", message: result.error });
    }
  }

  private async runStep(step: number, goal: string, earlier: EarlierStep[]): Promise<void> {
    const image = this.image;
    this.image = null;
    if (!image)
      return this.dispatch({ type: "run_failed", message: "The screenshot was lost before the model saw it." });
    const epoch = this.epoch;
    let handle: RunHandle;
    try {
      handle = await this.host.startStep({ step, goal, earlier, image }, (event) => this.onRunEvent(event, epoch));
    } catch (failure) {
      if (epoch === this.epoch) await this.dispatch({ type: "run_failed", message: errorText(failure) });
      return;
    }
    if (!this.still(epoch, step, "thinking", "pointing")) {
      await handle.cancel();
      return;
    }
    this.stepHandle = handle;
    const outcome = await handle.done;
    if (this.stepHandle !== handle) return;
    this.stepHandle = null;
    if (outcome.status === "completed") await this.dispatch({ type: "run_completed", text: outcome.output });
    else if (outcome.status === "failed")
      await this.dispatch({ type: "run_failed", message: outcome.error || "The step failed." });
    else await this.dispatch({ type: "run_cancelled" });
  }

  // A marker the step's run showed is the step's point.
  private onRunEvent(event: RunEvent, epoch: number): void {
    if (epoch !== this.epoch || event.type !== "tool.result") return;
    const call = event.toolCall;
    if (call.tool !== "point_on_screen" || call.status !== "succeeded") return;
    const checked = validateToolInput("point_on_screen", call.args);
    if (!checked.ok) return;
    const point = checked.value as Point;
    void this.dispatch({ type: "pointed", point: { x: point.x, y: point.y, label: point.label } });
  }

  private async awaitSpeech(step: number): Promise<void> {
    const epoch = this.epoch;
    let timer: unknown = null;
    await Promise.race([
      this.host.speechIdle(),
      new Promise<void>((resolve) => (timer = this.timers.setTimeout(resolve, speechWaitMs))),
    ]);
    this.timers.clearTimeout(timer);
    if (this.still(epoch, step, "speaking")) await this.dispatch({ type: "speech_done", at: this.host.now() });
  }

  private armIdleTimer(): void {
    this.clearIdleTimer();
    const state = this.state;
    if (state.phase !== "waiting") return;
    const delay = Math.max(0, state.waitingSince + idleLimitMs - this.host.now());
    this.idleTimer = this.timers.setTimeout(() => {
      this.idleTimer = null;
      void this.dispatch({ type: "tick", at: this.host.now() }).then(() => {
        if (this.state === state) this.armIdleTimer();
      });
    }, delay);
  }

  private clearIdleTimer(): void {
    if (this.idleTimer !== null) this.timers.clearTimeout(this.idleTimer);
    this.idleTimer = null;
  }
}

// The controls window and the marker are missing from some builds.
async function ignoringMissing(run: () => Promise<unknown>): Promise<void> {
  try {
    await run();
  } catch (failure) {
    if (!isMissingCommand(failure)) throw failure;
  }
}
