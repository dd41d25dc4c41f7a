// The main window's orb: a round gradient that follows the voice state,
// with a cat-like face over it unless a brand gives its own colours.

import type { VoiceState } from "../../shared/coreRecords";
import { breath, useSteppedMotion, type Cycles } from "../../shared/ui/steppedMotion";
import { useIdleMotion } from "./idleMotion";

const palettes: Record<VoiceState, [string, string, string]> = {
  idle: ["#9cb0fe", "#2855f5", "#141d4d"],
  listening: ["#6ee7b7", "#059669", "#064e3b"],
  transcribing: ["#fde68a", "#d97706", "#78350f"],
  thinking: ["#4a68f7", "#a855f7", "#ec4899"],
  speaking: ["#93c5fd", "#2563eb", "#1e3a8a"],
  error: ["#fca5a5", "#dc2626", "#7f1d1d"],
};

// Idle: a breath every 4 s and a blink every 5 s, in few frames; a run is
// three breaths (and two blinks), then the orb rests (main/ui/idleMotion.ts).
export const idleCycles: Cycles<"breath" | "eyes"> = {
  breath: breath(4000, 6),
  eyes: {
    period: 5000,
    frames: [
      [0, "scaleY(1)"],
      [4750, "scaleY(0.1)"],
      [4900, "scaleY(1)"],
    ],
  },
};
export const idleRunLength = 3 * 4000;

export function Orb({
  state,
  size = 120,
  brand,
}: {
  state: VoiceState;
  size?: number;
  brand?: { primary: string; accent: string } | null;
}) {
  const [light, mid, deep] = brand ? [brand.accent, brand.primary, brand.primary] : palettes[state] ?? palettes.idle;
  const background =
    state === "thinking" && !brand
      ? `conic-gradient(from 0deg, ${light}, ${mid}, ${deep}, ${light})`
      : `radial-gradient(circle at 35% 30%, ${light}, ${mid} 55%, ${deep})`;
  const idle = state === "idle";
  const motion = useIdleMotion(idle);
  const pose = useSteppedMotion(idleCycles, {
    run: idle ? motion.run : null,
    length: idleRunLength,
    onEnd: motion.onRunEnd,
  });
  return (
    // The shadow stays on the still box: drawn again with every frame of the
    // orb's motion, it cost a third of that motion's drawing.
    <div className="relative rounded-full shadow-lg" style={{ width: size, height: size }} data-state={state}>
      {state === "listening" && (
        <>
          <span className="tessik-orb-ring absolute inset-0 rounded-full border-2 border-success" />
          <span className="tessik-orb-ring tessik-orb-ring-late absolute inset-0 rounded-full border-2 border-success" />
        </>
      )}
      {/* A new key restarts the state's motion from its first frame. */}
      <div
        key={`orb:${state}`}
        className={`tessik-orb tessik-orb-${state} absolute inset-0 rounded-full`}
        style={{
          background,
          filter: idle && !brand ? "saturate(0.7)" : undefined,
          transform: idle ? pose.breath : undefined,
        }}
      />
      {!brand && <Face key={`face:${state}`} state={state} size={size} eyes={idle ? pose.eyes : undefined} />}
    </div>
  );
}

function Face({ state, size, eyes }: { state: VoiceState; size: number; eyes?: string }) {
  const earsUp = state === "listening";
  return (
    <svg
      aria-hidden
      className={`tessik-face tessik-face-${state} absolute inset-0`}
      width={size}
      height={size}
      viewBox="0 0 100 100"
    >
      <path d={earsUp ? "M22 30 L28 6 L42 24 Z" : "M22 32 L26 12 L42 26 Z"} fill="#fff" opacity="0.85" />
      <path d={earsUp ? "M78 30 L72 6 L58 24 Z" : "M78 32 L74 12 L58 26 Z"} fill="#fff" opacity="0.85" />
      <g className="tessik-eyes" style={{ transform: eyes }}>
        <ellipse cx="37" cy="48" rx="6" ry={state === "thinking" ? 4 : 7} fill="#141d4d" />
        <ellipse cx="63" cy="48" rx="6" ry={state === "thinking" ? 4 : 7} fill="#141d4d" />
        <circle cx="39" cy="45" r="2" fill="#fff" />
        <circle cx="65" cy="45" r="2" fill="#fff" />
      </g>
      <circle cx="28" cy="60" r="4" fill="#f9a8d4" opacity="0.6" />
      <circle cx="72" cy="60" r="4" fill="#f9a8d4" opacity="0.6" />
      {state === "speaking" ? (
        <ellipse className="tessik-mouth-talk" cx="50" cy="64" rx="5" ry="4" fill="#141d4d" />
      ) : state === "error" ? (
        <path d="M43 67 Q50 61 57 67" stroke="#141d4d" strokeWidth="2.5" fill="none" strokeLinecap="round" />
      ) : (
        <>
          <path d="M43 62 Q46.5 66 50 62 Q53.5 66 57 62" stroke="#141d4d" strokeWidth="2.5" fill="none" strokeLinecap="round" />
          <ellipse cx="50" cy="66" rx="2.5" ry="2" fill="#f472b6" />
        </>
      )}
    </svg>
  );
}
