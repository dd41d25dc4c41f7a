// A run's reply, spoken while it streams: each run has its own filters,
// which turn its text into short pieces for the voice engine.

import { DoneMarkerFilter } from "./doneMarker";
import type { RunEvent } from "../model/runEvents";
import { CodeFenceFilter } from "./codeFenceFilter";
import { SentenceChunker } from "./sentenceChunker";
import { toSpeech } from "./toSpeech";
import type { VoiceGlue, VoiceOptions } from "./voiceGlue";

export type RunSpeech = {
  runId: string;
  chunker: SentenceChunker;
  speech: CodeFenceFilter;
  // A walkthrough step's reply may begin with the done marker, which is
  // never spoken.
  marker: DoneMarkerFilter | null;
  // The reply is to be spoken.
  spoken: boolean;
  // A text event has been seen.
  streamed: boolean;
  // The first-output notice went to the engine.
  answered: boolean;
};

export function newRunSpeech(runId: string, options: { spoken: boolean; walkthrough?: boolean }): RunSpeech {
  return {
    runId,
    chunker: new SentenceChunker(),
    speech: new CodeFenceFilter(),
    marker: options.walkthrough ? new DoneMarkerFilter() : null,
    spoken: options.spoken,
    streamed: false,
    answered: false,
  };
}

function push(run: RunSpeech, text: string): string[] {
  const unmarked = run.marker ? run.marker.push(text) : text;
  return run.chunker.push(run.speech.push(unmarked));
}

// The end of a message: what each filter still holds, in order.
function finish(run: RunSpeech): string[] {
  const chunks = run.marker ? run.chunker.push(run.speech.push(run.marker.flush())) : [];
  chunks.push(...run.chunker.push(run.speech.flush()), ...run.chunker.flush());
  return chunks;
}

// The pieces of the reply that this event completes, spoken in order.
export function speakFrom(glue: VoiceGlue, run: RunSpeech, event: RunEvent, voice: VoiceOptions = {}): Promise<void> {
  if (!run.spoken) return Promise.resolve();
  const streamSpeech = glue.snapshot.status?.settings.streamSpeech ?? true;
  const chunks: string[] = [];
  if (event.type === "text.delta") {
    run.streamed = true;
    if (streamSpeech) chunks.push(...push(run, event.delta));
  } else if (event.type === "text.done") {
    run.streamed = true;
    if (!streamSpeech) chunks.push(...push(run, event.text));
    chunks.push(...finish(run));
    if (run.marker) run.marker = new DoneMarkerFilter();
  } else if (event.type === "run.completed") {
    if (!run.streamed && event.output !== "") chunks.push(...push(run, event.output));
    chunks.push(...finish(run));
  }
  const spoken = chunks.map(toSpeech).filter((text) => text !== "");
  return Promise.all(spoken.map((text) => glue.speak(text, run.runId, voice))).then(() => undefined);
}

// What the main page does with the voice for each event of a run: captions
// go on a failed or cancelled run, the engine hears of the run's first
// output, and the reply is spoken.
export function voiceOnRunEvent(
  glue: VoiceGlue,
  run: RunSpeech,
  event: RunEvent,
  voice: VoiceOptions = {},
): Promise<void> {
  if (event.type === "run.failed" || event.type === "run.cancelled") glue.clearCaption();
  const output =
    event.type === "text.delta" ||
    event.type === "text.done" ||
    event.type === "tool.call" ||
    event.type === "run.completed";
  if (output && !run.answered) {
    run.answered = true;
    void glue.firstToken(run.runId);
  }
  return speakFrom(glue, run, event, voice);
}
