// What a walkthrough host asks of the core and of the other windows: the
// marker, the controls window, the activity log, and the state that the
// controls window shows.

import { coreCommands, emitEvent, errorText, isMissingCommand, type CoreCommands } from "../../shared/bridge";
import type { VoiceGlue, VoiceOptions } from "../voice/voiceGlue";
import { walkthroughView, type EndReason, type LogEntry, type WalkthroughState } from "./reducer";

export type WalkthroughCoreNative = Pick<CoreCommands, "pointerClear" | "walkthroughSet" | "walkthroughLog">;

export function walkthroughCoreServices(notice: (text: string) => void, native: WalkthroughCoreNative = coreCommands) {
  return {
    clearMarker: () => native.pointerClear(),
    showControls: (show: boolean) => native.walkthroughSet(show),
    async log(entry: LogEntry, step: number, reason: EndReason | null): Promise<void> {
      try {
        await native.walkthroughLog(entry, step, reason);
      } catch (failure) {
        if (!isMissingCommand(failure)) notice(`Could not write the walkthrough log: ${errorText(failure)}`);
      }
    },
  };
}

// The walkthrough's own words: spoken while listening is on, each line
// under a run id of its own, else shown as a notice of tone "info".
export function walkthroughSpeech(
  glue: VoiceGlue,
  listening: () => boolean,
  voice: () => VoiceOptions,
  info: (text: string) => void,
) {
  return {
    async speak(text: string): Promise<void> {
      if (listening()) await glue.speak(text, `walkthrough-${crypto.randomUUID()}`, voice());
      else info(text);
    },
    speechIdle: () => glue.speechIdle(),
    stopSpeech: () => glue.clearSpeech(),
  };
}

// The payload of "walkthrough:state".
export type WalkthroughStatePayload = { phase: string; step: number; maxSteps: number; text: string };

export function walkthroughStatePayload(state: WalkthroughState): WalkthroughStatePayload {
  const { phase, step, maxSteps, text } = walkthroughView(state);
  return { phase, step, maxSteps, text };
}

// Tells every window; a failure is of no consequence.
export function broadcastWalkthroughState(
  state: WalkthroughState,
  emit: (name: string, payload: unknown) => Promise<void> = emitEvent,
): Promise<void> {
  return emit("walkthrough:state", walkthroughStatePayload(state)).catch(() => undefined);
}
