// Why "Teach me" cannot run now: the checks the home screen shows, and the
// Screen Recording check made just before a walkthrough starts.

import { coreCommands, errorText, isMissingCommand, type CoreCommands } from "../../shared/bridge";
import type { ToolPolicy } from "../../shared/coreRecords";
import type { VisionCheck } from "../prompt/vision";
import { killSwitchMessage, screenRecordingGranted } from "../runs/screenshots";
import { gateTool } from "../runs/toolGate";
import { forPerson } from "../../shared/words";

export type TeachInputs = {
  // Null when reading the tool policy failed.
  policy: ToolPolicy | null;
  runtime: "cloud" | "local";
  vision: VisionCheck;
};

export function teachBlocked({ policy, runtime, vision }: TeachInputs): string | null {
  if (!policy) return forPerson("Mac actions are unavailable in this build, so Teach me cannot run.");
  if (policy.killSwitch) return forPerson(killSwitchMessage);
  if (gateTool(policy, "take_screenshot") === "deny")
    return "Your tool policy blocks taking screenshots, which Teach me needs.";
  const pointer = gateTool(policy, "point_on_screen");
  if (pointer === "deny") return "Your tool policy blocks the on-screen marker, which Teach me needs.";
  if (pointer === "ask")
    return "Teach me shows its marker without a card for each step, so set point_on_screen to Allow in Settings.";
  if (runtime === "cloud")
    return "Teach me works with the local model in this version; switch the runtime to Local in Settings.";
  if (!vision.ok) return `Teach me needs a model that can read images. ${vision.reason}`;
  return null;
}

export async function walkthroughPreflight(
  inputs: TeachInputs,
  native: Pick<CoreCommands, "permissionsStatus"> = coreCommands,
): Promise<string | null> {
  const blocked = teachBlocked(inputs);
  if (blocked) return blocked;
  let reply: unknown;
  try {
    reply = await native.permissionsStatus();
  } catch (failure) {
    if (isMissingCommand(failure)) return null;
    return forPerson(`Could not check the Screen Recording permission: ${errorText(failure)}`);
  }
  if (screenRecordingGranted(reply) === false)
    return forPerson(
      "Teach me needs Screen Recording. Grant it to Tessik in System Settings > Privacy & Security, then try again.",
    );
  return null;
}
