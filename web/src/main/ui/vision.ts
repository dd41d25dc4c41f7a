// What a person is told when the model in use cannot read images: the
// vision check's advice for that model, from its provider's choices.

import { providerOfModel } from "../../shared/contracts/models";
import type { ControllerState } from "../controller/snapshot";
import { visionAdvice, visionPending } from "../prompt/vision";

const pendingReason = "reason" in visionPending ? visionPending.reason : null;

type Inputs = Pick<ControllerState, "vision" | "badge" | "prefs" | "assistants">;

// The model whose vision the state judged, and its provider: the local
// model on Ollama, or the cloud assistant's model.
function modelInUse({ badge, prefs, assistants }: Inputs): { model: string; provider: string } {
  if (badge.kind === "local") return { model: prefs.localModel, provider: "ollama" };
  const model = (assistants.find((a) => a.id === prefs.assistantId) ?? assistants[0])?.model ?? "";
  return { model, provider: providerOfModel(model) ?? "openai_compatible" };
}

// "{model} cannot read images. " and what to do; null while the model can,
// or has not been judged yet.
export function visionAdviceFor(state: Inputs): string | null {
  if (state.vision.ok || state.vision.reason === pendingReason) return null;
  const { model, provider } = modelInUse(state);
  return visionAdvice(model, provider);
}

// What to do alone, for a sentence that has said why already.
export function visionRemedyFor(state: Inputs): string | null {
  const advice = visionAdviceFor(state);
  if (advice === null) return null;
  const said = `${modelInUse(state).model} cannot read images. `;
  return advice.startsWith(said) ? advice.slice(said.length) : advice;
}
