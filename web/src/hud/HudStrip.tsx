import { useLayoutEffect, useRef, useState } from "react";
import { usePayload } from "../shared/usePayload";
import { applyLevel, applyState, barHeights, hudText, initialHud } from "./hudState";

const listeningColour = "#6ee7b7";
const errorColour = "#fca5a5";

// How a sentence from the core is set, tried in this order until all of
// it fits in the strip: smaller type first, then the bars (which only show
// the error's colour then) give their room to the words. The core cuts
// such a sentence to 300 characters, which the last step holds.
type Setting = { px: number; bars: boolean };
const settings: readonly Setting[] = [
  { px: 13, bars: true },
  { px: 12, bars: true },
  { px: 11, bars: true },
  { px: 10, bars: true },
  { px: 9, bars: true },
  { px: 9, bars: false },
  { px: 8, bars: false },
];

// The first setting in which the text fits its box whole; the box and the
// text are measured as laid out, so this holds for whatever font the
// desktop gives.
function useFittedSetting(text: string, active: boolean) {
  const box = useRef<HTMLDivElement>(null);
  const words = useRef<HTMLParagraphElement>(null);
  const [fitted, setFitted] = useState<Setting>(settings[0]);
  useLayoutEffect(() => {
    const outer = box.current;
    const inner = words.current;
    if (!active || !outer || !inner) return;
    const strip = outer.parentElement as HTMLElement;
    const bars = strip.querySelector<HTMLElement>("[data-bars]");
    let chosen = settings[settings.length - 1];
    for (const setting of settings) {
      inner.style.fontSize = `${setting.px}px`;
      if (bars) bars.style.display = setting.bars ? "" : "none";
      if (inner.scrollHeight <= outer.clientHeight && inner.scrollWidth <= outer.clientWidth) {
        chosen = setting;
        break;
      }
    }
    setFitted(chosen);
  }, [text, active]);
  return { box, words, fitted: active ? fitted : settings[0] };
}

export function HudStrip() {
  const [state, setState] = useState(initialHud);
  usePayload("dictation:state", (payload) => setState((s) => applyState(s, payload)));
  usePayload("dictation:level", (payload) => setState((s) => applyLevel(s, payload)));
  const error = state.phase === "error";
  const colour = error ? errorColour : listeningColour;
  const text = hudText(state);
  // A sentence from the core (why a press failed, what to do) is read whole:
  // it wraps over the strip's lines, in smaller type as it needs, and is
  // never cut.
  const sentence = (error || state.phase === "cancelled") && state.message !== null;
  const { box, words, fitted } = useFittedSetting(text, sentence);
  return (
    <div
      role={error ? "alert" : "status"}
      aria-live={error ? "assertive" : "polite"}
      className="flex h-full items-center gap-3 px-4"
    >
      <div
        data-bars
        className="flex h-6 shrink-0 items-center gap-[3px]"
        style={fitted.bars ? undefined : { display: "none" }}
        aria-hidden="true"
      >
        {barHeights(state).map((height, i) => (
          <span
            key={i}
            data-bar
            className="w-[3px] rounded-full transition-[height] duration-75"
            style={{ height: `${height}%`, backgroundColor: colour }}
          />
        ))}
      </div>
      <div ref={box} className="flex h-full min-w-0 flex-1 items-center overflow-hidden">
        <p
          ref={words}
          className={sentence ? "min-w-0 leading-[1.2] break-words" : "min-w-0 truncate text-sm"}
          style={{ ...(error ? { color: errorColour } : {}), ...(sentence ? { fontSize: `${fitted.px}px` } : {}) }}
          title={sentence ? text : undefined}
        >
          {text}
        </p>
      </div>
    </div>
  );
}
