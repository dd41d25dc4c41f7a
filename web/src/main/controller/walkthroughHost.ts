// "Teach me" on the main page: the services the walkthrough controller
// uses (captures, step runs, speech, the marker, the controls window, the
// log), and what the page does with each walkthrough change.

import { emitEvent, isMissingCommand, onPayload, type Unlisten } from "../../shared/bridge";
import { killSwitchMessage } from "../runs/screenshots";
import type { WalkthroughController, WalkthroughHost } from "../walkthrough/controller";
import { broadcastWalkthroughState, walkthroughCoreServices, walkthroughSpeech } from "../walkthrough/coreServices";
import { walkthroughPreflight } from "../walkthrough/preflight";
import { walkthroughView, type WalkthroughState } from "../walkthrough/reducer";
import { captureForWalkthrough } from "../walkthrough/stepRun";
import type { Conversation } from "./conversation";
import type { ControllerDependencies } from "./dependencies";
import type { Runs } from "./runs";
import type { Voice } from "./voice";

export function walkthroughHost(
  deps: ControllerDependencies,
  parts: { conversation: Conversation; runs: Runs; voice: Voice },
  chat: WalkthroughHost["chat"],
): WalkthroughHost {
  const { store } = deps;
  const { conversation, runs, voice } = parts;
  const services = walkthroughCoreServices((text) => conversation.notice(text));
  const speech = walkthroughSpeech(voice.glue, voice.listening, voice.options, (text) => conversation.notice(text, "info"));

  function onChange(state: WalkthroughState): void {
    const view = walkthroughView(state);
    const start = state.phase === "confirming" ? { entryId: `w-${deps.uuid()}`, at: deps.now() } : undefined;
    store.dispatch({ type: "walkthrough/changed", view, ...(start ? { start } : {}) });
    void broadcastWalkthroughState(state, emitEvent);
    const { entryId, entryAt } = store.model.walkthrough;
    if (!entryId || view.step === 0) {
      if (state.phase === "ended" && view.text) conversation.notice(view.text);
      return;
    }
    conversation.change({
      type: "walkthrough",
      entry: {
        kind: "walkthrough",
        id: entryId,
        goal: view.goal,
        step: view.step,
        maxSteps: view.maxSteps,
        text: view.text,
        status: state.phase === "ended" ? (view.reason ?? "stopped") : "active",
        at: entryAt,
      },
    });
  }

  return {
    now: () => deps.now(),
    preflight: () => {
      const { policy, badge, vision } = store.snapshot();
      return walkthroughPreflight({ policy, runtime: badge.kind, vision });
    },
    capture: async (target) => {
      const epoch = store.model.runs.killEpoch;
      const result = await captureForWalkthrough(target);
      if (epoch !== store.model.runs.killEpoch) return { ok: false, error: killSwitchMessage };
      if (result.ok) store.dispatch({ type: "walkthrough/step-image", image: result.image });
      return result.ok ? { ok: true, image: result.image } : result;
    },
    startStep: (input, onEvent) => runs.startStep(input, onEvent),
    cancelActive: () => runs.cancel(),
    speak: speech.speak,
    speechIdle: speech.speechIdle,
    stopSpeech: speech.stopSpeech,
    clearMarker: () => ignoreMissing(services.clearMarker()),
    showControls: (show) => ignoreMissing(services.showControls(show)),
    chat,
    notice: (text) => conversation.notice(text),
    log: services.log,
    onChange,
  };
}

// "walkthrough:next" and "walkthrough:stop" from the menu item and the
// controls window; "walkthrough:open" opens the Teach me form.
export function listenForWalkthrough(walkthrough: WalkthroughController, open: () => void): Promise<Unlisten>[] {
  return [
    onPayload("walkthrough:next", () => void walkthrough.next()),
    onPayload("walkthrough:stop", () => void walkthrough.stop()),
    onPayload("walkthrough:open", open),
  ];
}

async function ignoreMissing(call: Promise<unknown>): Promise<unknown> {
  try {
    return await call;
  } catch (failure) {
    if (isMissingCommand(failure)) return null;
    throw failure;
  }
}
