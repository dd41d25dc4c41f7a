// The assistant's avatar: one pose per shown state, with blink and talk
// frames layered over it and a one-shot hop or dip for greetings, successes
// and errors. In the states where nothing is under way the avatar breathes
// and blinks a few times, in a few still frames per breath
// (shared/ui/steppedMotion.ts), and then keeps still, so that a panel left
// open draws nothing; the other motions are the stylesheet's. Any change of
// state (showing the panel greets) mounts a new avatar and with it a new run.
//
// Breathing for as long as such a state lasts was tried: even in six frames
// per breath the panel then cost about 3.5% of a core (each frame, however
// small, costs the web process and the application some 16 ms of CPU when
// the page is drawn without GPU compositing), against the 1% it may cost.

import type { ShownState } from "../shared/panel/panelState";
import { shownLabels } from "../shared/panel/panelState";
import { breath, useSteppedMotion, type Cycles } from "../shared/ui/steppedMotion";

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

type Resting = "idle" | "sleeping" | "awaiting_approval";
type Motion = Cycles<"breath" | "blink">;

// Frames per breath of a resting avatar.
export const breathSteps = 6;
// The blink frame shows briefly in a 4.8 s cycle that starts after 1.2 s.
const blink = {
  period: 4800,
  delay: 1200,
  frames: [
    [0, "0"],
    [4500, "1"],
    [4700, "0"],
  ],
} as const;
const noBlink = { period: 4800, frames: [[0, "0"]] } as const;

// A resting run: three breaths, and the blinks that fall in the same time.
export const restingBreaths = 3;

// The states in which the avatar rests, with their breath (3.6 s, asleep 5 s).
export const restingMotion: Readonly<Record<Resting, Motion>> = {
  idle: { breath: breath(3600, breathSteps), blink },
  awaiting_approval: { breath: breath(3600, breathSteps), blink: noBlink },
  sleeping: { breath: breath(5000, breathSteps), blink: noBlink },
};

function resting(state: ShownState): state is Resting {
  return state in restingMotion;
}

export function Avatar({ state, size, onOneShotEnd }: { state: ShownState; size: number; onOneShotEnd: () => void }) {
  const { pose, frames, motion } = poses[state];
  const frameClass = state === "speaking" ? "tessik-talk" : state === "greeting" ? "tessik-greet" : "tessik-blink-frame";
  const rests = resting(state);
  const cycles = rests ? restingMotion[state] : restingMotion.idle;
  const still = useSteppedMotion(cycles, {
    run: rests ? state : null,
    length: restingBreaths * cycles.breath.period,
  });
  return (
    <div
      key={state}
      role="img"
      aria-label={shownLabels[state]}
      className={`tessik-pose ${rests ? "" : `tessik-motion-${motion}`} relative`}
      style={{ width: size, height: size, transform: rests ? still.breath : undefined }}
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
          className={`${rests ? "" : frameClass} absolute inset-0`}
          style={{
            animationDelay: state === "greeting" ? `${0.4 * (index + 1)}s` : undefined,
            opacity: rests ? Number(still.blink) : undefined,
          }}
        />
      ))}
    </div>
  );
}
