// The floating assistant panel: shows what the main window pushes to it and
// queues the user's requests for the main window; it runs nothing itself.

import { useEffect, useReducer, useRef, useState } from "react";
import { coreCommands, emitToWindow, onPayload, type Unlisten } from "../shared/bridge";
import type { PanelCommand } from "../shared/coreRecords";
import { tagline } from "../shared/contracts/product";
import { emptySummary, parseActivitySummary, parseBrandPayload, type ActivitySummary, type PanelBrand, type StoppedBy } from "../shared/panel/activity";
import {
  elapsedText,
  initialPanelView,
  levelBar,
  panelActionFor,
  reducePanel,
  shownLabels,
  sleepAfterMs,
  type ShownState,
} from "../shared/panel/panelState";
import { BrandMark, IconButton, Logo, StepList, StatusPill, type PillTone } from "../shared/ui/kit";
import { Icon } from "../shared/ui/icons";
import { Avatar } from "./Avatar";
import { forPerson } from "../shared/words";

const send = (command: PanelCommand) => void coreCommands.assistantCommand(command).catch(() => undefined);

const titles: Record<ShownState, [string, string | null]> = {
  idle: ["How can I help you today?", "Hold the mic to talk, or type below."],
  greeting: ["Hello!", tagline],
  listening: ["I’m listening…", "Go ahead, tell me what to do."],
  thinking: ["Thinking…", null],
  speaking: ["Speaking…", null],
  working: ["Working on it…", null],
  awaiting_approval: ["Waiting for your approval", null],
  success: ["Done!", null],
  error: ["Something went wrong", "Open Tessik for the details."],
  sleeping: ["Resting", "Hold the mic to wake me."],
};

// As the chat says it: the reply ended early, and by whom.
const stoppedLabels: Record<StoppedBy, string> = { user: "Stopped", kill_switch: "Stopped by the kill switch" };

function pillTone(state: ShownState): PillTone {
  if (state === "listening" || state === "speaking") return "live";
  if (state === "thinking" || state === "working") return "busy";
  if (state === "awaiting_approval" || state === "error") return "attention";
  return "idle";
}

const channels = ["voice:state", "kill-switch", "assistant:killed", "assistant:run", "assistant:approvals", "assistant:shown"];

export function AssistantPanel() {
  const [view, dispatch] = useReducer(reducePanel, initialPanelView);
  const [summary, setSummary] = useState<ActivitySummary>(emptySummary);
  const [brand, setBrand] = useState<PanelBrand | null>(null);
  const [levels, setLevels] = useState<number[]>(() => Array(9).fill(0));
  const [now, setNow] = useState(() => Date.now());
  const [text, setText] = useState("");
  // Why voice could not listen (no speech models, no microphone), until it
  // listens, the mic is pressed again or the panel is shown anew.
  const [voiceError, setVoiceError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const pressed = useRef(false);

  const talk = (on: boolean) => {
    if (pressed.current === on) return;
    pressed.current = on;
    if (on) setVoiceError(null);
    void coreCommands.assistantPushToTalk(on).catch(() => undefined);
  };

  useEffect(() => {
    const readSummary = () =>
      coreCommands.assistantActivity().then(
        (reply) => {
          const parsed = parseActivitySummary(reply);
          if (parsed) setSummary(parsed);
        },
        () => undefined,
      );
    const registrations: Promise<Unlisten | null>[] = [
      ...channels.map((channel) =>
        onPayload(channel, (payload) => {
          if (channel === "assistant:shown") {
            talk(false);
            setVoiceError(null);
          }
          const action = panelActionFor(channel, payload);
          if (action) dispatch(action);
        }),
      ),
      onPayload("assistant:brand", (payload) => {
        const parsed = parseBrandPayload(payload);
        if (parsed) setBrand(parsed.brand);
      }),
      onPayload("assistant:activity-ready", () => void readSummary()),
      // A download's failure (it has a code) is the main window's to show.
      onPayload<{ message?: unknown; code?: unknown }>("voice:error", (payload) => {
        if (typeof payload?.message === "string" && payload.message !== "" && payload.code == null)
          setVoiceError(payload.message);
      }),
      onPayload<{ state?: unknown }>("voice:state", (payload) => {
        if (payload?.state !== "idle" && payload?.state !== "error") setVoiceError(null);
      }),
      onPayload<{ level?: unknown }>("voice:level", (payload) => {
        const level = payload?.level;
        if (typeof level === "number" && Number.isFinite(level)) setLevels((list) => [...list.slice(1), levelBar(level)]);
      }),
    ].map((r) => r.catch(() => null));
    void Promise.all(registrations).then(() => emitToWindow("main", "assistant:ready").catch(() => undefined));
    void readSummary();
    const release = () => talk(false);
    const hidden = () => document.hidden && talk(false);
    window.addEventListener("blur", release);
    window.addEventListener("pagehide", release);
    document.addEventListener("visibilitychange", hidden);
    return () => {
      release();
      window.removeEventListener("blur", release);
      window.removeEventListener("pagehide", release);
      document.removeEventListener("visibilitychange", hidden);
      for (const r of registrations) void r.then((unlisten) => unlisten?.());
    };
  }, []);

  useEffect(() => {
    if (view.shown !== "idle") return;
    const timer = setTimeout(() => dispatch({ type: "idle_timeout" }), sleepAfterMs);
    return () => clearTimeout(timer);
  }, [view.shown]);

  useEffect(() => {
    if (!summary.running) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [summary.running]);

  const name = brand?.displayName ?? "Tessik";
  const [title, rawHint] = titles[view.shown];
  const hint = brand && view.shown === "greeting" ? null : brand ? rawHint?.replace("Tessik", name) : rawHint;
  const busy = summary.request !== null || summary.steps.length > 0;
  const clock = summary.running && summary.startedAt !== null ? elapsedText(summary.startedAt, now) : null;
  const showBars = view.shown === "listening" && !brand;

  // The panel's surface is opaque: its window is transparent, and drawn
  // without OpenGL compositing each repainted part of a see-through page
  // would be blended over what was there before (old lines under new
  // ones). Only the rounded corners, never repainted, stay transparent;
  // their radius is the window's (the shell cuts the window to it when no
  // compositing manager runs).
  return (
    <main className="flex h-screen flex-col gap-3 overflow-hidden rounded-3xl border border-border bg-surface-raised p-3 text-fg">
      <h1 className="sr-only">Tessik assistant</h1>
      <header className="flex items-center gap-2">
        {brand ? (
          <BrandMark name={brand.displayName} logoUrl={brand.logoUrl} color={brand.primaryColor} size={24} showName />
        ) : (
          <Logo height={22} />
        )}
        <span className="flex-1" />
        <StatusPill tone={pillTone(view.shown)} label={shownLabels[view.shown]} />
        <IconButton icon="expand" label={`Open ${name}`} size="sm" variant="ghost" onClick={() => send({ kind: "open", target: "chat" })} />
        <IconButton icon="settings" label="Settings" size="sm" variant="ghost" onClick={() => send({ kind: "open", target: "settings" })} />
        <IconButton icon="close" label={`Hide ${name}`} size="sm" variant="ghost" onClick={() => void coreCommands.assistantHide().catch(() => undefined)} />
      </header>

      <section className="flex flex-col items-center gap-1 text-center">
        <div className="flex items-center gap-2">
          {showBars && <Bars levels={[...levels].reverse()} />}
          {brand ? (
            <>
              <BrandMark name={brand.displayName} logoUrl={brand.logoUrl} color={brand.primaryColor} size={96} />
              <span className="sr-only">{shownLabels[view.shown]}</span>
            </>
          ) : (
            <Avatar state={view.shown} size={busy ? 104 : 150} onOneShotEnd={() => dispatch({ type: "oneshot_done" })} />
          )}
          {showBars && <Bars levels={levels} />}
        </div>
        <p className="font-display text-lg font-semibold">{title}</p>
        {hint && !busy && <p className="text-sm text-fg-muted">{hint}</p>}
        {voiceError && (
          <p role="alert" className="text-sm text-danger">
            {forPerson(voiceError)}
          </p>
        )}
        {view.killed && (
          <p className="text-sm text-danger">{forPerson("Mac actions are paused. Resume them from the tray or in Tessik.")}</p>
        )}
      </section>

      <section aria-label="Activity" className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto text-sm">
        {summary.request && (
          <p className="flex items-start gap-1.5">
            {summary.requestVia === "voice" ? <Icon name="mic" size={14} label="Spoken" /> : <Icon name="keyboard" size={14} label="Typed" />}
            <span>“{summary.request}”</span>
          </p>
        )}
        {summary.steps.length > 0 && (
          <StepList
            steps={summary.steps.map((step) => ({
              ...step,
              meta:
                step.status === "done" && summary.startedAt !== null && step.at >= summary.startedAt
                  ? `${((step.at - summary.startedAt) / 1000).toFixed(1)}s`
                  : undefined,
            }))}
          />
        )}
        {summary.pendingApprovals > 0 && (
          <div className="flex items-center justify-between gap-2 rounded-md border border-warning-border bg-warning-soft px-2 py-1.5 text-warning-fg">
            <span>{name} needs your approval to continue.</span>
            <button type="button" className="font-medium underline" onClick={() => send({ kind: "open", target: "chat" })}>
              Review
            </button>
          </div>
        )}
        {!summary.running && (summary.result || summary.stopped) && (
          <div className="flex items-start gap-1.5">
            {summary.stopped ? (
              <span className="text-warning-fg">
                <Icon name="stop" size={14} label={stoppedLabels[summary.stopped]} />
              </span>
            ) : (
              <span className="text-success">
                <Icon name="check" size={14} label="Finished" />
              </span>
            )}
            <span className="flex-1">
              {summary.stopped && <span className="font-medium">{stoppedLabels[summary.stopped]}</span>}
              {summary.stopped && summary.result && " · "}
              {summary.result}
            </span>
            <button type="button" className="font-medium underline" onClick={() => send({ kind: "open", target: "chat" })}>
              Open
            </button>
          </div>
        )}
      </section>

      <div className="flex items-center justify-center gap-3">
        <IconButton icon="keyboard" label="Type instead" onClick={() => input.current?.focus()} />
        <button
          type="button"
          aria-label="Hold to talk"
          title="Hold to talk"
          aria-pressed={view.shown === "listening"}
          className={`inline-flex h-14 w-14 items-center justify-center rounded-full text-white shadow-md ${view.shown === "listening" ? "bg-success" : "bg-primary"}`}
          onPointerDown={(e) => {
            e.currentTarget.setPointerCapture(e.pointerId);
            talk(true);
          }}
          onPointerUp={() => talk(false)}
          onPointerCancel={() => talk(false)}
          onLostPointerCapture={() => talk(false)}
          onKeyDown={(e) => {
            if ((e.key === " " || e.key === "Enter") && !e.repeat) {
              e.preventDefault();
              talk(true);
            }
          }}
          onKeyUp={(e) => {
            if (e.key === " " || e.key === "Enter") {
              e.preventDefault();
              talk(false);
            }
          }}
          onBlur={() => talk(false)}
          onClick={(e) => {
            if (e.detail === 0) talk(!pressed.current);
          }}
        >
          <Icon name="mic" size={26} />
        </button>
        <IconButton
          icon="stop"
          label="Stop"
          disabled={!summary.running && view.shown !== "speaking"}
          onClick={() => {
            send({ kind: "cancel" });
            send({ kind: "stop-speaking" });
          }}
        />
        {clock && (
          <span className="font-mono text-xs text-fg-subtle" aria-label={`Time on this request: ${clock}`}>
            {clock}
          </span>
        )}
      </div>

      <form
        className="flex items-center gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          const trimmed = text.trim();
          if (trimmed === "") return;
          send({ kind: "send", text: trimmed });
          setText("");
        }}
      >
        <label htmlFor="ask" className="sr-only">
          Ask {name}
        </label>
        <input
          id="ask"
          ref={input}
          maxLength={4000}
          placeholder={`Ask ${name} anything…`}
          className="h-9 flex-1 rounded-full border border-border bg-surface-raised px-3 text-sm"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <IconButton type="submit" icon="send" label="Send" size="sm" variant="primary" disabled={text.trim() === ""} />
      </form>

      <nav aria-label="Quick actions" className="grid grid-cols-4 gap-1 text-xs">
        {(
          [
            ["Chat", { kind: "open", target: "chat" }],
            ["Look at my screen", { kind: "look" }],
            ["Teach me", { kind: "teach" }],
            ["Pause Mac actions", { kind: "kill-switch" }],
          ] as const
        ).map(([label, command]) => (
          <button
            key={label}
            type="button"
            disabled={command.kind === "kill-switch" && view.killed}
            className="rounded-md border border-border bg-surface-raised px-1 py-1.5 disabled:opacity-50"
            onClick={() => send(command)}
          >
            {forPerson(label)}
          </button>
        ))}
      </nav>
    </main>
  );
}

function Bars({ levels }: { levels: number[] }) {
  return (
    <div aria-hidden className="flex h-16 items-center gap-0.5">
      {levels.map((value, index) => (
        <span key={index} className="w-1 rounded-full bg-success" style={{ height: Math.round(6 + value * 52) }} />
      ))}
    </div>
  );
}
