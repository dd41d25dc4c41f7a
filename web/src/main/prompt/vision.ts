// Whether a model can read images, what to tell a user whose model cannot,
// and which local model that can read images fits this computer.

import { modelCatalogue, type CatalogueModel } from "../../shared/contracts/models";
import { getOllamaCapabilities, hasOllamaModel, type Capabilities, type OllamaStatus } from "../model/ollama";

export type VisionCheck = { ok: true } | { ok: false; reason: string };

// What the controller holds until the local model has been judged.
export const visionPending: VisionCheck = { ok: false, reason: "Checking whether the model can read images." };

export function canReadImages(input: {
  modelId: string;
  provider: string;
  ollamaCapabilities?: readonly string[] | null;
}): VisionCheck {
  const { modelId, provider, ollamaCapabilities } = input;
  const known = modelCatalogue.find((m) => m.id === modelId);
  if (known) return known.supportsVision ? { ok: true } : { ok: false, reason: `${modelId} cannot read images.` };
  if (provider === "ollama") {
    if (!ollamaCapabilities) return { ok: false, reason: `Could not check whether ${modelId} can read images.` };
    if (ollamaCapabilities.includes("vision")) return { ok: true };
    return { ok: false, reason: `${modelId} does not list vision among its capabilities.` };
  }
  return { ok: false, reason: `${modelId} is not a model Tessik knows can read images.` };
}

// The sentence shown when an image goes to a model that cannot read it.
export function visionAdvice(model: string, provider: string): string {
  const able = modelCatalogue.filter((m) => m.provider === provider && m.supportsVision);
  const advice = able.length
    ? `Choose a model that can: ${able.map((m) => m.label).join(", ")}.`
    : provider === "ollama"
      ? "Install an Ollama model whose capabilities include vision."
      : "Choose a model that accepts image input.";
  return `${model} cannot read images. ${advice}`;
}

// The local model's vision: its capabilities are asked only of a running
// server that holds the model, and only for a model the catalogue lacks.
export async function judgeLocalVision(
  model: string,
  address: string,
  status: OllamaStatus,
  lookup: (model: string, address: string) => Promise<Capabilities> = (m, a) => getOllamaCapabilities(m, a),
): Promise<VisionCheck> {
  const known = modelCatalogue.some((m) => m.id === model);
  let looked: Capabilities | null = null;
  if (status.running && !known && hasOllamaModel(status.models, model)) looked = await lookup(model, address);
  const capabilities = looked && "capabilities" in looked ? looked.capabilities : null;
  const check = canReadImages({ modelId: model, provider: "ollama", ollamaCapabilities: capabilities });
  if (!check.ok && looked && "error" in looked) return { ok: false, reason: `${check.reason} ${looked.error}` };
  return check;
}

// The cloud assistant's model, judged by the catalogue alone.
export function judgeCloudVision(model: string): VisionCheck {
  const provider = modelCatalogue.find((m) => m.id === model)?.provider ?? "openai_compatible";
  return canReadImages({ modelId: model, provider });
}

export type Recommendation = { model: CatalogueModel; fits: boolean };

// The largest local model that reads images and takes at most half the
// memory; else the smallest such model, marked as not fitting; null when
// the catalogue has none.
export function recommendVisionModel(
  ramGiB: number,
  catalogue: readonly CatalogueModel[] = modelCatalogue,
): Recommendation | null {
  if (!Number.isFinite(ramGiB) || ramGiB <= 0) throw new Error("ramGiB must be a positive number.");
  const candidates = catalogue.filter(
    (m) => m.provider === "ollama" && m.supportsTools && m.localSizeGiB !== undefined && m.supportsVision,
  );
  if (!candidates.length) return null;
  const size = (m: CatalogueModel) => m.localSizeGiB ?? 0;
  const limit = ramGiB * 0.5;
  const fitting = candidates.filter((m) => size(m) <= limit);
  if (fitting.length) return { model: fitting.reduce((best, m) => (size(m) > size(best) ? m : best)), fits: true };
  return { model: candidates.reduce((best, m) => (size(m) < size(best) ? m : best)), fits: false };
}
