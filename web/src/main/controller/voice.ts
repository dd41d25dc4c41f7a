// The voice on the main page: the voice glue, wired to the controller, and
// the spoken reply of the page's run.

import { brandVoice } from "../../shared/contracts/brand";
import type { RunEvent } from "../model/runEvents";
import { voiceOnRunEvent } from "../voice/spokenReply";
import { VoiceGlue, type VoiceOptions } from "../voice/voiceGlue";
import type { ControllerDependencies } from "./dependencies";
import type { ActiveRun } from "./runState";

export type Voice = ReturnType<typeof voiceEffects>;

export function voiceEffects(
  deps: ControllerDependencies,
  callbacks: { onTranscript(text: string): void; onBargeIn(runId: string | null): void },
  given?: VoiceGlue,
) {
  const { store } = deps;
  const glue =
    given ??
    new VoiceGlue({
      onTranscript: callbacks.onTranscript,
      onBargeIn: callbacks.onBargeIn,
      onChange: (voice) => store.dispatch({ type: "voice/changed", voice }),
    });

  // The assistant's brand voice, else the engine's own.
  function options(): VoiceOptions {
    const voice = brandVoice(store.snapshot().brand);
    return voice ? { voice: voice.voice, speed: voice.speed } : {};
  }

  return {
    glue,
    options,

    // Listening was started from this page.
    listening(): boolean {
      return store.model.voice.active;
    },

    // The engine hears of the run's first output and speaks its reply.
    onRunEvent(run: ActiveRun, event: RunEvent): void {
      void voiceOnRunEvent(glue, run.speech, event, options());
    },
  };
}
