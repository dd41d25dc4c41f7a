// How an assistant of the cloud service presents itself. Brand texts come
// from the service's customers, so each passes the brand text rule before a
// page shows it or a model reads it.

import { z } from "zod";
import { urlOf } from "./fieldRules";
import { looksLikeInjection, sanitizeText } from "./text";

const injectionMessage = "Brand text cannot override instructions, mention the system prompt or contain role markers";

// The raw text at most four times the limit and free of injection; then
// cleaned, trimmed and held to the limits.
export const brandText = (max: number, min = 0) =>
  z
    .string()
    .max(4 * max, { abort: true })
    .refine((text) => !looksLikeInjection(text), { error: injectionMessage, abort: true })
    .transform((text) => sanitizeText(text).trim())
    .pipe(z.string().min(min).max(max));

const colour = z.string().regex(/^#[0-9A-Fa-f]{6}$/, "Use a #RRGGBB colour");

const defaultPrimary = "#4F46E5";
const defaultAccent = "#10B981";
const defaultOffTopic = "Sorry, I can only help with specific topics here.";
const defaultVoice = { ttsVoiceId: "af_heart", speakingRate: 1 };

export const brandSchema = z.strictObject({
  displayName: brandText(60, 1),
  logoUrl: urlOf("https").nullable().default(null),
  primaryColor: colour.default(defaultPrimary),
  accentColor: colour.default(defaultAccent),
  persona: brandText(500).default(""),
  greeting: brandText(300).default(""),
  allowedTopics: z.array(brandText(80, 1)).max(20).default([]),
  offTopicReply: brandText(300).default(defaultOffTopic),
  competitorPolicy: z.enum(["neutral", "decline"]).default("neutral"),
  competitors: z.array(brandText(80, 1)).max(50).default([]),
  voice: z
    .strictObject({
      ttsVoiceId: z
        .string()
        .trim()
        .regex(/^[a-z]{2}_[a-z]+$/, "Unknown voice id")
        .default(defaultVoice.ttsVoiceId),
      speakingRate: z.number().min(0.8).max(1.2).default(defaultVoice.speakingRate),
    })
    .default(defaultVoice),
});

export type Brand = z.output<typeof brandSchema>;

function defaultBrand(displayName: string): Brand {
  return {
    displayName,
    logoUrl: null,
    primaryColor: defaultPrimary,
    accentColor: defaultAccent,
    persona: "",
    greeting: "",
    allowedTopics: [],
    offTopicReply: defaultOffTopic,
    competitorPolicy: "neutral",
    competitors: [],
    voice: { ...defaultVoice },
  };
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// Never fails: a brand that breaks a rule gives the default brand under the
// assistant's own name ("Assistant" when that name is unusable too).
export function parseBrand(raw: unknown, name: string): Brand {
  const candidate = { displayName: name, ...(isRecord(raw) ? raw : {}) };
  const parsed = brandSchema.safeParse(candidate);
  if (parsed.success) return parsed.data;
  const cut = sanitizeText(name).trim().slice(0, 60);
  const usable = cut !== "" && brandText(60, 1).safeParse(cut).success;
  return defaultBrand(usable ? cut : "Assistant");
}

// No logo and the default colours; the other fields play no part.
export function isDefaultBrand(brand: Brand): boolean {
  return (
    brand.logoUrl === null &&
    brand.primaryColor.toUpperCase() === defaultPrimary &&
    brand.accentColor.toUpperCase() === defaultAccent
  );
}

// The assistant records of the cloud service carry a raw brand and a name.
export function brandOfAssistant(assistant: { name: string; brand?: unknown }): Brand {
  return parseBrand(assistant.brand, assistant.name);
}

// The voice and speed a reply in this brand is spoken with.
export function brandVoice(brand: Brand | null | undefined): { voice: string; speed: number } | null {
  return brand ? { voice: brand.voice.ttsVoiceId, speed: brand.voice.speakingRate } : null;
}
