import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { VoiceState } from "../src/shared/coreRecords";
import { visibilityEvent } from "../src/main/ui/idleMotion";
import { Orb } from "../src/main/ui/Orb";

afterEach(() => {
  cleanup();
  document.documentElement.removeAttribute("data-offscreen");
});

// The orb's moving element: a new element is a new run of its motion.
function orb(container: HTMLElement): Element {
  const element = container.querySelector(".tessik-orb");
  if (!element) throw new Error("no orb");
  return element;
}

function endRun(container: HTMLElement) {
  fireEvent.animationEnd(orb(container), { animationName: "tessik-breathe" });
}

function mount(state: VoiceState = "idle") {
  const view = render(<Orb state={state} />);
  return { ...view, container: view.container };
}

describe("the idle orb's motion", () => {
  it.each([
    ["pointer movement", () => fireEvent.pointerMove(window)],
    ["a key", () => fireEvent.keyDown(window, { key: "a" })],
    ["the wheel", () => fireEvent.wheel(window)],
    ["focus", () => fireEvent.focus(window)],
    ["the window coming back on screen", () => fireEvent(window, new Event(visibilityEvent))],
  ])("rests after its run and starts another on %s", (_name, act_) => {
    const { container } = mount();
    const first = orb(container);
    endRun(container);
    expect(orb(container)).toBe(first);
    act(act_);
    expect(orb(container)).not.toBe(first);
  });

  it("runs once more after a run during which something happened, then rests", () => {
    const { container } = mount();
    const first = orb(container);
    act(() => void fireEvent.pointerMove(window));
    act(() => void fireEvent.pointerMove(window));
    expect(orb(container)).toBe(first);
    endRun(container);
    const second = orb(container);
    expect(second).not.toBe(first);
    endRun(container);
    expect(orb(container)).toBe(second);
  });

  it("ignores activity while the window is off screen and wakes when it comes back", () => {
    const { container } = mount();
    const first = orb(container);
    endRun(container);
    document.documentElement.setAttribute("data-offscreen", "");
    act(() => void fireEvent.pointerMove(window));
    act(() => void fireEvent(window, new Event(visibilityEvent)));
    expect(orb(container)).toBe(first);
    document.documentElement.removeAttribute("data-offscreen");
    act(() => void fireEvent(window, new Event(visibilityEvent)));
    expect(orb(container)).not.toBe(first);
  });

  it("starts a fresh run on coming back to idle, and leaves the other states alone", () => {
    const { container, rerender } = mount();
    endRun(container);
    rerender(<Orb state="listening" />);
    const listening = orb(container);
    act(() => void fireEvent.pointerMove(window));
    expect(orb(container)).toBe(listening);
    rerender(<Orb state="idle" />);
    const idle = orb(container);
    expect(idle).not.toBe(listening);
    act(() => void fireEvent.pointerMove(window));
    endRun(container);
    expect(orb(container)).not.toBe(idle);
  });
});
