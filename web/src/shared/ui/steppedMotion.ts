// A figure's slow motions (a breath, a blink) drawn as a few still frames
// per cycle, set from timers.
//
// Why: the pages are drawn without GPU compositing, and every frame a page
// draws costs the web process and the application a few milliseconds of CPU
// whatever the size of what changed (a new shared buffer, its page faults,
// the copy into the window). A breath animated at the display's rate is some
// sixty frames a second and cost about a quarter of a core; the same breath in
// six frames, each a fraction of a pixel from the one before, looks the same
// at this size. A CSS animation in steps does not help: WebKit keeps its frame
// clock running between the steps.

import { useEffect, useRef, useState } from "react";
import { pageTimers, type Timers } from "../timers";

// From `at` ms into the cycle until the next frame, the cycle shows `value`
// (a CSS value: a transform, an opacity).
export type Frame = readonly [at: number, value: string];

export type Cycle = {
  // One cycle, in ms.
  period: number;
  // The first frame's value shows for this long before the first cycle.
  delay?: number;
  // In order of `at`; the first at 0, its value also the figure at rest.
  frames: readonly Frame[];
};

export type Cycles<K extends string> = Readonly<Record<K, Cycle>>;
export type Pose<K extends string> = Record<K, string>;

// Sent by the shell when the window comes back on screen or leaves it.
export const visibilityEvent = "tessik:visibility";

// Shown, and not reported covered by the shell.
export function onScreen(): boolean {
  return document.visibilityState === "visible" && !document.documentElement.hasAttribute("data-offscreen");
}

function reducedMotion(): boolean {
  return globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
}

function entries<K extends string>(cycles: Cycles<K>): [K, Cycle][] {
  return Object.entries(cycles) as [K, Cycle][];
}

function valueAt(cycle: Cycle, t: number): string {
  const u = t - (cycle.delay ?? 0);
  if (u < 0) return cycle.frames[0][1];
  const r = u % cycle.period;
  let value = cycle.frames[0][1];
  for (const [at, v] of cycle.frames) if (at <= r) value = v;
  return value;
}

// The figure `t` ms into a run.
export function poseAt<K extends string>(cycles: Cycles<K>, t: number): Pose<K> {
  const pose = {} as Pose<K>;
  for (const [name, cycle] of entries(cycles)) pose[name] = valueAt(cycle, t);
  return pose;
}

export function restPose<K extends string>(cycles: Cycles<K>): Pose<K> {
  return poseAt(cycles, 0);
}

// The next frame boundary of `cycle` after `t`.
function nextBoundary(cycle: Cycle, t: number): number {
  const delay = cycle.delay ?? 0;
  const u = t - delay;
  if (u < 0) return delay + (cycle.frames.find(([at]) => at > 0)?.[0] ?? cycle.period);
  const start = Math.floor(u / cycle.period) * cycle.period;
  const r = u - start;
  const at = cycle.frames.find(([a]) => a > r)?.[0] ?? cycle.period;
  return delay + start + at;
}

// When, after `t`, the figure next looks different; Infinity if never.
export function nextChange<K extends string>(cycles: Cycles<K>, t: number): number {
  let next = Infinity;
  for (const [, cycle] of entries(cycles)) {
    let at = t;
    const now = valueAt(cycle, t);
    // A cycle whose frames all agree never changes.
    for (let i = 0; i <= cycle.frames.length; ++i) {
      at = nextBoundary(cycle, at);
      if (valueAt(cycle, at) !== now) {
        next = Math.min(next, at);
        break;
      }
    }
  }
  return next;
}

function samePose<K extends string>(a: Pose<K>, b: Pose<K>): boolean {
  return Object.keys(a).every((k) => a[k as K] === b[k as K]);
}

export type SteppedRun = {
  // A new value starts a new run from the first frame; null keeps the
  // figure at rest.
  run: number | string | null;
  // The run's length in ms; without one it goes on while the run lasts.
  length?: number;
  // Called when a run of that length has ended (at once when the system
  // asks for reduced motion).
  onEnd?: () => void;
  timers?: Timers;
  now?: () => number;
};

// The figure's pose, changing only at its frames. The run keeps still, and
// its time stands, while the window is hidden or covered; it goes on from
// there when the window is back on screen. With reduced motion asked for, the
// figure stays at rest.
export function useSteppedMotion<K extends string>(
  cycles: Cycles<K>,
  { run, length, onEnd: onRunEnd, timers = pageTimers, now = () => performance.now() }: SteppedRun,
): Pose<K> {
  const [pose, setPose] = useState(() => restPose(cycles));
  const onEnd = useRef(onRunEnd);
  onEnd.current = onRunEnd;
  const clock = useRef({ timers, now });
  clock.current = { timers, now };

  useEffect(() => {
    const { timers, now } = clock.current;
    const show = (next: Pose<K>) => setPose((shown) => (samePose(shown, next) ? shown : next));
    if (run === null || reducedMotion()) {
      show(restPose(cycles));
      if (run !== null) onEnd.current?.();
      return;
    }
    let elapsed = 0; // of the run, up to the last time it went on
    let since = now();
    let paused = false;
    let ended = false;
    let handle: unknown;
    const pause = () => {
      if (handle !== undefined) timers.clearTimeout(handle);
      handle = undefined;
      elapsed += now() - since;
      paused = true;
    };
    const tick = () => {
      handle = undefined;
      if (!onScreen()) return pause();
      const t = elapsed + now() - since;
      if (length !== undefined && t >= length) {
        ended = true;
        show(restPose(cycles));
        onEnd.current?.();
        return;
      }
      show(poseAt(cycles, t));
      const next = Math.min(nextChange(cycles, t), length ?? Infinity);
      if (next < Infinity) handle = timers.setTimeout(tick, Math.max(1, Math.ceil(next - t)));
    };
    // Hidden or covered, the run stops where it is; back on screen, it goes
    // on from there.
    const visibility = () => {
      if (ended) return;
      if (!onScreen()) {
        if (!paused) pause();
        return;
      }
      if (!paused) return;
      paused = false;
      since = now();
      tick();
    };
    tick();
    window.addEventListener(visibilityEvent, visibility);
    document.addEventListener("visibilitychange", visibility);
    return () => {
      if (handle !== undefined) timers.clearTimeout(handle);
      window.removeEventListener(visibilityEvent, visibility);
      document.removeEventListener("visibilitychange", visibility);
    };
  }, [cycles, run, length]);

  return pose;
}

// A slow breath (scale up by `depth` and back, eased in and out) in `steps`
// frames over `period` ms.
export function breath(period: number, steps: number, depth = 0.04): Cycle {
  const frames: Frame[] = [];
  for (let i = 0; i < steps; ++i) {
    const scale = 1 + (depth * (1 - Math.cos((2 * Math.PI * i) / steps))) / 2;
    frames.push([Math.round((period * i) / steps), `scale(${Number(scale.toFixed(4))})`]);
  }
  return { period, frames };
}
