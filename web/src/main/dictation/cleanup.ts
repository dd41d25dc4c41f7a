// Turns a dictated transcript into the text to paste: a clean-up in the
// target application's style ("dictate") or an edit of the selected text
// ("command"), by the cloud, by the local model, or, for a clean-up, by the
// deterministic rules when no model answer can be trusted. The page never
// pastes; it answers the core with the text or a failure message.

import type { DictationMode, TranscriptPayload } from "../../shared/coreRecords";
import type { DictationSettings } from "../../shared/contracts/dictation";
import { styleForApp, type DictationStyle, type DictationVocabulary } from "../../shared/contracts";
import type { CleanupResult } from "../cloud/client";
import type { ModelProvider } from "../model/records";
import type { HistoryEntry } from "./history";
import {
  acceptCleanup,
  applyLineCommands,
  applyTerms,
  basicCleanup,
  cleanupMessage,
  cleanupPrompt,
  editMessage,
  editPrompt,
  expandSnippets,
  finishSentence,
  startsLikeAssistant,
  stripReplyWrapper,
} from "./textRules";
import { forPerson } from "../../shared/words";

export type { TranscriptPayload };

export type AudioPayload = { id: string; audioBase64: string; mimeType: string };

export type CloudDictation = {
  cleanup(request: {
    transcript: string;
    style: DictationStyle;
    appKey?: string;
    vocabulary: DictationVocabulary;
  }): Promise<CleanupResult>;
  command(request: { selection: string; instruction: string }): Promise<CleanupResult>;
};

export type TranscriptContext = {
  provider: () => ModelProvider;
  model: () => string;
  settings: () => DictationSettings;
  vocabulary: () => DictationVocabulary;
  styles: () => Readonly<Record<string, DictationStyle>>;
  cloud: () => CloudDictation | null;
  insert(id: string, mode: DictationMode, text: string): Promise<unknown>;
  fail(id: string, mode: DictationMode, message: string): Promise<unknown>;
  remember(entry: Omit<HistoryEntry, "words">): void;
  now?: () => number;
};

export const noSelectionMessage = "Select the text to change first.";
export const editFailedMessage = "The model could not apply that instruction, so the selection was left as it was.";
export const nothingLeftMessage = "No words were left after cleanup.";

type Produced = { text: string; cleanedByModel: boolean } | { error: string };

function messageOf(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error && failure.message) return failure.message;
  return "Unexpected error";
}

export async function handleTranscript(payload: TranscriptPayload, context: TranscriptContext): Promise<void> {
  const { id, mode } = payload;
  let text: string;
  try {
    const settings = context.settings();
    const produced = await produceText(payload, settings, context);
    if ("error" in produced) {
      await context.fail(id, mode, produced.error).catch(() => undefined);
      return;
    }
    if (produced.text.trim() === "") {
      await context.fail(id, mode, nothingLeftMessage).catch(() => undefined);
      return;
    }
    text = produced.text;
  } catch (failure) {
    await context.fail(id, mode, messageOf(failure)).catch(() => undefined);
    return;
  }
  // The heads-up strip tells a failed insertion; the words are kept with
  // the reason, so they are not lost.
  let notInserted: string | undefined;
  try {
    await context.insert(id, mode, text);
  } catch (failure) {
    notInserted = messageOf(failure);
  }
  context.remember({
    id,
    at: (context.now ?? Date.now)(),
    mode,
    text,
    appName: payload.appName ?? "",
    durationMs: payload.durationMs ?? 0,
    ...(notInserted === undefined ? {} : { notInserted }),
  });
}

async function produceText(
  payload: TranscriptPayload,
  settings: DictationSettings,
  context: TranscriptContext,
): Promise<Produced> {
  const cloud = context.cloud();
  if (payload.mode === "command") {
    const selection = payload.selection ?? "";
    if (selection.trim() === "") return { error: noSelectionMessage };
    if (cloud) {
      const reply = await cloud.command({ selection, instruction: payload.text }).catch(() => null);
      if (reply?.cleanedByModel === true && typeof reply.text === "string") {
        return { text: reply.text, cleanedByModel: true };
      }
    }
    const edited = await editLocally(selection, payload.text, context);
    return edited === null ? { error: editFailedMessage } : { text: edited, cleanedByModel: true };
  }

  if (!settings.cleanup) return { text: payload.text, cleanedByModel: false };
  const style = styleForApp(payload.appKey, context.styles(), settings.defaultStyle);
  const vocabulary = context.vocabulary();
  if (cloud) {
    const reply = await cloud
      .cleanup({
        transcript: payload.text,
        style,
        ...(payload.appKey ? { appKey: payload.appKey } : {}),
        vocabulary,
      })
      .catch(() => null);
    if (reply?.cleanedByModel === true && typeof reply.text === "string") {
      return { text: reply.text, cleanedByModel: true };
    }
  }
  return cleanLocally(payload.text, style, vocabulary, payload.appName ?? "", context);
}

export async function cleanLocally(
  transcript: string,
  style: DictationStyle,
  vocabulary: DictationVocabulary,
  appName: string,
  context: Pick<TranscriptContext, "provider" | "model">,
): Promise<{ text: string; cleanedByModel: boolean }> {
  const input = applyLineCommands(expandSnippets(applyTerms(transcript, vocabulary.terms), vocabulary.snippets));
  if (input.trim() === "") return { text: "", cleanedByModel: false };
  const fallback = () => ({ text: applyTerms(basicCleanup(input, style), vocabulary.terms), cleanedByModel: false });
  let reply: string;
  try {
    reply = stripReplyWrapper(
      await askModel(context, cleanupPrompt(style, appName, vocabulary.terms), cleanupMessage(input)),
    );
  } catch {
    return fallback();
  }
  if (!acceptCleanup(input, reply)) return fallback();
  return { text: applyTerms(finishSentence(reply, style), vocabulary.terms), cleanedByModel: true };
}

// The edited selection, or null when the model's answer cannot be used.
export async function editLocally(
  selection: string,
  instruction: string,
  context: Pick<TranscriptContext, "provider" | "model">,
): Promise<string | null> {
  let answer: string;
  try {
    answer = stripReplyWrapper(await askModel(context, editPrompt, editMessage(instruction, selection)));
  } catch {
    return null;
  }
  if (answer.trim() === "") return null;
  if (startsLikeAssistant(answer) && !startsLikeAssistant(selection)) return null;
  return answer;
}

async function askModel(
  context: Pick<TranscriptContext, "provider" | "model">,
  system: string,
  message: string,
): Promise<string> {
  let text = "";
  const stream = context.provider().stream({
    model: context.model(),
    system,
    messages: [{ role: "user", parts: [{ type: "text", text: message }] }],
    tools: [],
  });
  for await (const event of stream) {
    if (event.type === "text_delta") text += event.text;
  }
  return text;
}

export type AudioContext = {
  transcribe(file: File): Promise<{ text: string }>;
  deliver(id: string, text: string, sttMs: number): Promise<unknown>;
  transcribeLocally(id: string): Promise<unknown>;
  notice(text: string): void;
  now?: () => number;
};

export const signInForCloudSpeech = "sign in to use cloud speech";

export async function transcribeInCloud(payload: AudioPayload, context: AudioContext): Promise<void> {
  const now = context.now ?? Date.now;
  const started = now();
  try {
    const binary = atob(payload.audioBase64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    const file = new File([bytes], "dictation.wav", { type: payload.mimeType || "audio/wav" });
    const reply = await context.transcribe(file);
    if (typeof reply?.text !== "string") throw new Error("The cloud returned no transcript.");
    await context.deliver(payload.id, reply.text, Math.max(0, Math.round(now() - started)));
  } catch (failure) {
    context.notice(forPerson(`Cloud speech was unavailable (${messageOf(failure)}); transcribed on this Mac instead.`));
    await context.transcribeLocally(payload.id).catch(() => undefined);
  }
}

