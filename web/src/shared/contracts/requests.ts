// The cloud service's rules for the bodies the pages send it. The pages do
// not check their bodies against these before sending (the service refuses
// a body that breaks one); they are here so that forms and fakes agree with
// the service.

import { z } from "zod";
import { appKey, dictationStyles, dictationVocabulary, emptyVocabulary } from "./dictation";
import { trimmed } from "./fieldRules";

const email = z.string().trim().toLowerCase().pipe(z.email().max(255));

export const clientIdentity = z.strictObject({
  platform: z.enum(["macos", "ios", "android", "web"]),
  name: trimmed(1, 100),
});

export const signInRequest = z.strictObject({
  email,
  password: z.string().min(1).max(128),
  client: clientIdentity,
});

export const registrationRequest = z.strictObject({
  name: trimmed(1, 120),
  email: email.refine((address) => !address.endsWith(".invalid"), "Use a real email address"),
  password: z.string().min(8).max(128),
  client: clientIdentity,
});

const refreshToken = z.string().min(32).max(512);

export const tokenRenewalRequest = z.strictObject({ refreshToken });

export const signOutRequest = z.strictObject({ refreshToken: refreshToken.optional() });

export const newConversationRequest = z.strictObject({
  assistantId: z.uuid(),
  title: trimmed(1, 200).optional(),
});

export const messageRequest = z.strictObject({
  content: trimmed(1, 20_000),
  surface: z.enum(["text", "voice"]).default("text"),
  imageIds: z.array(z.uuid()).max(1).optional(),
});

export const toolCallDecisionRequest = z.strictObject({ decision: z.enum(["approve", "deny"]) });

export const newDictionaryEntryRequest = z
  .strictObject({
    kind: z.enum(["term", "snippet"]),
    scope: z.enum(["user", "workspace"]).default("user"),
    phrase: trimmed(1, 80),
    replacement: trimmed(1, 2000).nullable().default(null),
  })
  .refine((entry) => entry.kind !== "snippet" || entry.replacement !== null, {
    error: "A snippet needs the text it expands to.",
    path: ["replacement"],
  });

const cleanupModel = trimmed(1, 120).optional();

export const dictationCleanupRequest = z.strictObject({
  transcript: z.string().min(1).max(20_000),
  style: z.enum(dictationStyles).default("auto"),
  language: trimmed(2, 10).default("auto"),
  appKey: appKey.optional(),
  vocabulary: dictationVocabulary.default(emptyVocabulary),
  model: cleanupModel,
});

export const dictationCommandRequest = z.strictObject({
  selection: z.string().min(1).max(20_000),
  instruction: trimmed(1, 1000),
  model: cleanupModel,
});

// The form fields of a transcription besides the file.
export const transcriptionFields = z.strictObject({ language: trimmed(2, 10).default("auto") });
