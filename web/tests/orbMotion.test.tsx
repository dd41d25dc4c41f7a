import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { VoiceState } from "../src/shared/coreRecords";
import { visibilityEvent } from "../src/main/ui/idleMotion";
import { idleRunLength, Orb } from "../src/main/ui/Orb";

beforeEach(() => void vi.useFakeTimers());

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.documentElement.removeAttribute("data-offscreen");
});

const rest = "scale(1)";

function orbTransform(container: HTMLElement): string {
  const element = container.querySelector<HTMLElement>(".tessik-orb");
  if (!element) throw new Error("no orb");
  return element.style.transform;
}

function eyesTransform(container: HTMLElement): string {
  return container.querySelector<SVGGElement>(".tessik-eyes")?.style.transform ?? "";
}

function advance(ms: number) {
  act(() => void vi.advanceTimersByTime(ms));
}

// The orb's transforms seen, every 100 ms, over `ms`.
function watch(container: HTMLElement, ms: number): Set<string> {
  const seen = new Set<string>();
  for (let t = 0; t < ms; t += 100) {
    advance(100);
    seen.add(orbTransform(container));
  }
  return seen;
}

// Whether the orb breathes over the next breath (4 s).
function breathing(container: HTMLElement): boolean {
  return watch(container, 4000).size > 1;
}

function mount(state: VoiceState = "idle") {
  return render(<Orb state={state} />);
}

describe("the idle orb's motion", () => {
  it("breathes every 4 s and blinks every 5 s, in a few frames, for three breaths; then rests", () => {
    const { container } = mount();
    const breaths: string[] = [];
    const eyes: string[] = [];
    let frames = 0;
    let last = `${orbTransform(container)} ${eyesTransform(container)}`;
    for (let t = 0; t < idleRunLength + 10_000; t += 50) {
      advance(50);
      breaths.push(orbTransform(container));
      eyes.push(eyesTransform(container));
      const now = `${orbTransform(container)} ${eyesTransform(container)}`;
      if (now !== last) ++frames;
      last = now;
    }
    // The same breath every 4 s, deepest half way, for 12 s.
    const at = (ms: number) => breaths[ms / 50 - 1];
    expect(new Set(breaths.slice(0, 80)).size).toBeGreaterThan(2);
    expect(breaths.slice(0, 80)).toEqual(breaths.slice(80, 160));
    expect(at(2000)).toBe("scale(1.04)");
    // Eyes shut briefly near the end of every 5 s, twice in the run.
    const shut = eyes.map((e, i) => (e === "scaleY(0.1)" ? i * 50 + 50 : -1)).filter((t) => t >= 0);
    expect(shut.length).toBeGreaterThan(0);
    expect(shut.every((t) => t % 5000 > 4500 && t < idleRunLength)).toBe(true);
    expect(new Set(shut.map((t) => Math.floor((t - 1) / 5000))).size).toBe(2);
    // At rest afterwards, and drawn in few frames (a display-rate animation
    // would be some 700).
    expect(breaths.slice(idleRunLength / 50)).toEqual(Array(200).fill(rest));
    expect(eyes.at(-1)).toBe("scaleY(1)");
    expect(frames).toBeLessThanOrEqual(3 * 6 + 2 * 2);
  });

  it.each([
    ["pointer movement", () => fireEvent.pointerMove(window)],
    ["a key", () => fireEvent.keyDown(window, { key: "a" })],
    ["the wheel", () => fireEvent.wheel(window)],
    ["focus", () => fireEvent.focus(window)],
    ["the window coming back on screen", () => fireEvent(window, new Event(visibilityEvent))],
  ])("rests after its run and starts another on %s", (_name, act_) => {
    const { container } = mount();
    advance(idleRunLength);
    expect(breathing(container)).toBe(false);
    act(act_);
    expect(breathing(container)).toBe(true);
  });

  it("runs once more after a run during which something happened, then rests", () => {
    const { container } = mount();
    advance(5000);
    act(() => void fireEvent.pointerMove(window));
    act(() => void fireEvent.pointerMove(window));
    advance(idleRunLength - 5000);
    expect(breathing(container)).toBe(true);
    advance(idleRunLength - 4000);
    expect(breathing(container)).toBe(false);
  });

  it("takes the pointer's entering, several events at once, as one wake: one run, then rest", () => {
    const { container } = mount();
    advance(idleRunLength);
    act(() => {
      fireEvent.pointerMove(window);
      fireEvent.pointerMove(window);
      fireEvent.focus(window);
    });
    advance(1000);
    act(() => void fireEvent.pointerMove(window));
    expect(watch(container, idleRunLength - 1000).size).toBeGreaterThan(1);
    expect(watch(container, idleRunLength)).toEqual(new Set([rest]));
  });

  it("counts a pointer that keeps moving once: one run, still while it goes on moving, nothing after it stops", () => {
    const { container } = mount();
    advance(idleRunLength);
    // 20 moves a second for 30 s, the orb looked at between them.
    const seen: string[] = [];
    for (let t = 0; t < 30_000; t += 50) {
      act(() => void fireEvent.pointerMove(window));
      advance(50);
      seen.push(orbTransform(container));
    }
    expect(new Set(seen.slice(0, idleRunLength / 50)).size).toBeGreaterThan(1);
    expect(new Set(seen.slice(idleRunLength / 50))).toEqual(new Set([rest]));
    expect(vi.getTimerCount()).toBe(0);
    expect(watch(container, 2 * idleRunLength)).toEqual(new Set([rest]));
  });

  it("takes a pointer that moves again after keeping still as new activity", () => {
    const { container } = mount();
    advance(idleRunLength);
    const move = (ms: number) => {
      for (let t = 0; t < ms; t += 50) {
        act(() => void fireEvent.pointerMove(window));
        advance(50);
      }
    };
    // Moved for 6 s: one run.
    move(6000);
    // Still for a second, then moving again after the run's first breath:
    // one more run after this one.
    advance(1000);
    move(1000);
    advance(idleRunLength - 8000);
    expect(breathing(container)).toBe(true);
    advance(idleRunLength - 4000);
    expect(watch(container, idleRunLength)).toEqual(new Set([rest]));
    // Resting, the pointer moving again after a pause wakes it.
    move(500);
    expect(breathing(container)).toBe(true);
  });

  it("ignores activity while the window is off screen and wakes when it comes back", () => {
    const { container } = mount();
    advance(idleRunLength);
    document.documentElement.setAttribute("data-offscreen", "");
    act(() => void fireEvent.pointerMove(window));
    act(() => void fireEvent(window, new Event(visibilityEvent)));
    expect(breathing(container)).toBe(false);
    document.documentElement.removeAttribute("data-offscreen");
    act(() => void fireEvent(window, new Event(visibilityEvent)));
    expect(breathing(container)).toBe(true);
  });

  it("keeps still while covered in the middle of a run, and finishes the run once shown again", () => {
    const { container } = mount();
    advance(1000);
    const held = orbTransform(container);
    expect(held).not.toBe(rest);
    document.documentElement.setAttribute("data-offscreen", "");
    act(() => void fireEvent(window, new Event(visibilityEvent)));
    expect(watch(container, 60_000)).toEqual(new Set([held]));
    document.documentElement.removeAttribute("data-offscreen");
    act(() => void fireEvent(window, new Event(visibilityEvent)));
    // Coming back counts as activity during the run: the rest of this run
    // (11 s) and one more (12 s), then rest.
    expect(watch(container, idleRunLength - 1000 + idleRunLength - 100).size).toBeGreaterThan(1);
    advance(200);
    expect(watch(container, 8000)).toEqual(new Set([rest]));
  });

  it("starts a fresh run on coming back to idle, and leaves the other states alone", () => {
    const { container, rerender } = mount();
    advance(idleRunLength);
    rerender(<Orb state="listening" />);
    expect(orbTransform(container)).toBe("");
    act(() => void fireEvent.pointerMove(window));
    expect(watch(container, 4000)).toEqual(new Set([""]));
    rerender(<Orb state="idle" />);
    expect(breathing(container)).toBe(true);
  });

  it("leaves no timer behind when it goes away in the middle of a run", () => {
    const { unmount } = mount();
    advance(1000);
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("keeps the orb and the face still when the system asks for reduced motion", () => {
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("reduce"), media: query }));
    const { container } = mount();
    act(() => void fireEvent.pointerMove(window));
    const eyes = new Set<string>();
    for (let t = 0; t < 30_000; t += 100) {
      advance(100);
      eyes.add(eyesTransform(container));
    }
    expect(eyes).toEqual(new Set(["scaleY(1)"]));
    expect(breathing(container)).toBe(false);
  });
});
