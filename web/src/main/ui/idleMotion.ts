// When the idle orb moves. Each run of its idle motion is a few breaths and
// blinks (their counts are in the stylesheet); then it rests at its still
// pose, so that a window nobody is using draws nothing. A new run starts
// when the orb comes back to idle, when the window comes back on screen, and
// when the person moves the pointer, scrolls, types or focuses in the window;
// what happens during a run adds one more run after it.

import { useCallback, useEffect, useRef, useState } from "react";

// Page events that show someone is at the window.
const activityEvents = ["pointermove", "pointerdown", "wheel", "keydown", "focus"] as const;
// Sent by the shell when the window comes back on screen or leaves it.
export const visibilityEvent = "tessik:visibility";

// Shown, and not reported covered by the shell (the stylesheet then keeps
// every motion still).
function onScreen(): boolean {
  return document.visibilityState === "visible" && !document.documentElement.hasAttribute("data-offscreen");
}

export type IdleMotion = {
  // Changes whenever a new run starts: the key of the moving elements.
  run: number;
  // For the element whose motion ends a run.
  onAnimationEnd: () => void;
};

export function useIdleMotion(idle: boolean): IdleMotion {
  const [run, setRun] = useState(0);
  const moving = useRef(true);
  const more = useRef(false);

  useEffect(() => {
    if (!idle) return;
    // Coming (back) to idle starts a fresh run with the new elements.
    moving.current = true;
    more.current = false;
    // Nothing off screen wakes the orb; coming back on screen does.
    const wake = () => {
      if (!onScreen()) return;
      if (moving.current) {
        more.current = true;
        return;
      }
      moving.current = true;
      setRun((r) => r + 1);
    };
    for (const name of activityEvents) window.addEventListener(name, wake, { passive: true });
    document.addEventListener("visibilitychange", wake);
    window.addEventListener(visibilityEvent, wake);
    return () => {
      for (const name of activityEvents) window.removeEventListener(name, wake);
      document.removeEventListener("visibilitychange", wake);
      window.removeEventListener(visibilityEvent, wake);
    };
  }, [idle]);

  const onAnimationEnd = useCallback(() => {
    if (more.current) {
      more.current = false;
      setRun((r) => r + 1);
      return;
    }
    moving.current = false;
  }, []);

  return { run, onAnimationEnd };
}
