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
  return (
    <div role="status" aria-live="polite" className="flex h-full items-center gap-3 px-4">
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
      <p className="min-w-0 truncate text-sm" style={error ? { color: errorColour } : undefined}>
        {hudText(state)}
      </p>
    </div>
  );
}
