// When the idle orb moves. Each run of its idle motion is a few breaths and
// blinks (main/ui/Orb.tsx); then it rests at its still pose, so that a window
// nobody is using draws nothing. A new run starts when the orb comes back to
// idle, when the window comes back on screen, and when the person moves the
// pointer, scrolls, types or focuses in the window; what happens during a
// run, after its first breath, adds one more run after it. (The pointer's
// entering the window comes as several events at once: it starts one run,
// not two.) A pointer that keeps moving counts once, when it starts to move:
// each of its moves counted would keep the orb breathing for as long as the
// pointer moves and for a run after it stops, and the orb's frames are most
// of what a moving pointer costs.

import { useCallback, useEffect, useRef, useState } from "react";
import { onScreen, visibilityEvent } from "../../shared/ui/steppedMotion";

export { visibilityEvent };

// Page events that show someone is at the window.
const activityEvents = ["pointermove", "pointerdown", "wheel", "keydown", "focus"] as const;

export type IdleMotion = {
  // Changes whenever a new run starts.
  run: number;
  // For the motion when its run has ended.
  onRunEnd: () => void;
};

// Activity this soon after a run started does not ask for another run.
export const runStartGrace = 4000;

// A pointer move after the pointer kept still (or away) this long starts a
// movement; the moves that follow it, each sooner than this after the one
// before, are the same movement.
export const pointerStillFor = 1000;

export function useIdleMotion(idle: boolean, now: () => number = () => performance.now()): IdleMotion {
  const [run, setRun] = useState(0);
  const moving = useRef(true);
  const more = useRef(false);
  const started = useRef(now());
  const clock = useRef(now);
  clock.current = now;

  useEffect(() => {
    if (!idle) return;
    // Coming (back) to idle starts a fresh run.
    moving.current = true;
    more.current = false;
    started.current = clock.current();
    // Nothing off screen wakes the orb; coming back on screen does.
    let lastMove = -Infinity;
    const wake = (event: Event) => {
      if (event.type === "pointermove") {
        const at = clock.current();
        const continuing = at - lastMove < pointerStillFor;
        lastMove = at;
        if (continuing) return;
      }
      if (!onScreen()) return;
      if (moving.current) {
        if (clock.current() - started.current >= runStartGrace) more.current = true;
        return;
      }
      moving.current = true;
      started.current = clock.current();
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

  const onRunEnd = useCallback(() => {
    if (more.current) {
      more.current = false;
      started.current = clock.current();
      setRun((r) => r + 1);
      return;
    }
    moving.current = false;
  }, []);

  return { run, onRunEnd };
}
