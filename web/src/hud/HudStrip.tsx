import { useState } from "react";
import { usePayload } from "../shared/usePayload";
import { applyLevel, applyState, barHeights, hudText, initialHud } from "./hudState";

const listeningColour = "#6ee7b7";
const errorColour = "#fca5a5";

export function HudStrip() {
  const [state, setState] = useState(initialHud);
  usePayload("dictation:state", (payload) => setState((s) => applyState(s, payload)));
  usePayload("dictation:level", (payload) => setState((s) => applyLevel(s, payload)));
  const error = state.phase === "error";
  const colour = error ? errorColour : listeningColour;
  const text = hudText(state);
  // A sentence from the core (why a press failed, what to do) is read whole:
  // it wraps over the strip's lines instead of being cut.
  const sentence = (error || state.phase === "cancelled") && state.message !== null;
  return (
    <div
      role={error ? "alert" : "status"}
      aria-live={error ? "assertive" : "polite"}
      className="flex h-full items-center gap-3 px-4"
    >
      <div className="flex h-6 shrink-0 items-center gap-[3px]" aria-hidden="true">
        {barHeights(state).map((height, i) => (
          <span
            key={i}
            data-bar
            className="w-[3px] rounded-full transition-[height] duration-75"
            style={{ height: `${height}%`, backgroundColor: colour }}
          />
        ))}
      </div>
      <p
        className={sentence ? "line-clamp-4 min-w-0 text-[11px] leading-[1.2]" : "min-w-0 truncate text-sm"}
        style={error ? { color: errorColour } : undefined}
        title={sentence ? text : undefined}
      >
        {text}
      </p>
    </div>
  );
}
