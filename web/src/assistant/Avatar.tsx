// The assistant's avatar: one pose per shown state, with blink and talk
// frames layered over it and a one-shot hop or dip for greetings, successes
// and errors. In the states where nothing is under way the avatar breathes
// and blinks a few times and then keeps still, so that a panel left open
// draws nothing; any change of state (showing the panel greets) mounts a new
// avatar and with it a new run.

import type { ShownState } from "../shared/panel/panelState";
import { shownLabels } from "../shared/panel/panelState";

const poses: Record<ShownState, { pose: string; frames: string[]; motion: string }> = {
  idle: { pose: "sitting", frames: ["sitting-blink"], motion: "breathe" },
  greeting: { pose: "avatar-head", frames: ["avatar-tilt", "avatar-wave"], motion: "hop" },
  listening: { pose: "listening", frames: ["listening-blink"], motion: "breathe" },
  thinking: { pose: "thinking", frames: ["thinking-blink"], motion: "tilt" },
  speaking: { pose: "speaking", frames: ["speaking-closed"], motion: "nod" },
  working: { pose: "working", frames: [], motion: "breathe-slow" },
  awaiting_approval: { pose: "approval", frames: [], motion: "breathe" },
  success: { pose: "success", frames: [], motion: "hop" },
  error: { pose: "oops", frames: [], motion: "dip" },
  sleeping: { pose: "sleeping", frames: [], motion: "breathe-sleep" },
};

// Only while the assistant listens, thinks, speaks or works does it move
// for as long as the state lasts.
const resting: ReadonlySet<ShownState> = new Set(["idle", "sleeping", "awaiting_approval"]);
// A resting run: three breaths, and two blinks over the same time.
export const restingRun = { breaths: 3, blinks: 2 } as const;

export function Avatar({ state, size, onOneShotEnd }: { state: ShownState; size: number; onOneShotEnd: () => void }) {
  const { pose, frames, motion } = poses[state];
  const frameClass = state === "speaking" ? "tessik-talk" : state === "greeting" ? "tessik-greet" : "tessik-blink-frame";
  const rests = resting.has(state);
  return (
    <div
      key={state}
      role="img"
      aria-label={shownLabels[state]}
      className={`tessik-pose tessik-motion-${motion} relative`}
      style={{ width: size, height: size, animationIterationCount: rests ? restingRun.breaths : undefined }}
      onAnimationEnd={(e) => {
        if (e.target === e.currentTarget && (motion === "hop" || motion === "dip")) onOneShotEnd();
      }}
    >
      <img src={`/brand/poses/${pose}.webp`} alt="" width={size} height={size} draggable={false} />
      {frames.map((frame, index) => (
        <img
          key={frame}
          src={`/brand/poses/${frame}.webp`}
          alt=""
          width={size}
          height={size}
          draggable={false}
          className={`${frameClass} absolute inset-0`}
          style={{
            animationDelay: state === "greeting" ? `${0.4 * (index + 1)}s` : undefined,
            animationIterationCount: rests ? restingRun.blinks : undefined,
          }}
        />
      ))}
    </div>
  );
}
