// Which assistant answers a message: the cloud assistant or the local model.

import type { Prefs } from "../conversation/store";

const opener = String.raw`(?:(?:please|hey|ok|okay)[,\s]+)?`;
const polite = String.raw`(?:(?:can|could|would|will) you\s+(?:please\s+)?)?`;
const verbs = (
  "open launch start quit close focus switch send write create make add set turn click type press read list find " +
  "search remind schedule run play pause mute unmute screenshot email text message save delete move copy paste take"
).split(" ");
const actionRequest = new RegExp(`^${opener}${polite}(?:${verbs.join("|")})\\b`, "i");

// True when the message asks for something to be done on the computer: it
// starts with one of the action verbs, after an optional opener and an
// optional "can you".
export function isActionRequest(text: string): boolean {
  return actionRequest.test(text.trim());
}

export function chooseRuntime(
  input: { cloudAllowed: boolean; prefs: Pick<Prefs, "runtime" | "cloudForActions"> },
  text: string,
): "cloud" | "local" {
  const { cloudAllowed, prefs } = input;
  if (cloudAllowed && (prefs.runtime === "cloud" || (prefs.cloudForActions && isActionRequest(text)))) return "cloud";
  return "local";
}

// The choice with the screen rule: a message with a screen attached that
// would go to the cloud only because it asks for an action stays local when
// the local model can read images.
export function runtimeFor(
  input: {
    cloudAllowed: boolean;
    prefs: Pick<Prefs, "runtime" | "cloudForActions">;
    screenAttached: boolean;
    localVisionOk: boolean;
  },
  text: string,
): "cloud" | "local" {
  const choice = chooseRuntime(input, text);
  if (choice === "cloud" && input.prefs.runtime !== "cloud" && input.screenAttached && input.localVisionOk)
    return "local";
  return choice;
}
