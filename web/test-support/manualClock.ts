// A clock and timers that move only when the test moves them, for code that
// takes its time and timers as arguments.
//
//   const clock = manualClock(1_000);
//   new WalkthroughController(host(clock.now), clock.timers);
//   await clock.advance(300_000);     // runs every timer that fell due

import type { Timers } from "../src/shared/timers";

export type ManualClock = {
  now: () => number;
  timers: Timers;
  // Moves time on, running due timers in order (and letting the promises
  // they start settle).
  advance(ms: number): Promise<void>;
  // Timers still waiting.
  pending(): number;
};

export function manualClock(start = 0): ManualClock {
  let time = start;
  let nextId = 1;
  const waiting = new Map<number, { at: number; run: () => void }>();
  const settle = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  return {
    now: () => time,
    timers: {
      setTimeout(handler, ms) {
        const id = nextId++;
        waiting.set(id, { at: time + Math.max(0, ms), run: handler });
        return id;
      },
      clearTimeout(handle) {
        waiting.delete(handle as number);
      },
    },
    async advance(ms) {
      const end = time + ms;
      for (;;) {
        await settle();
        const due = [...waiting.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        waiting.delete(due[0]);
        time = Math.max(time, due[1].at);
        due[1].run();
      }
      time = end;
      await settle();
    },
    pending: () => waiting.size,
  };
}
