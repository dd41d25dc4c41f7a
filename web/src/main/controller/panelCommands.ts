// The assistant panel's commands, carried out on the main page. Each batch
// is taken as soon as the panel says it queued one. The kill switch, Stop
// and Stop speaking run at once, whatever else runs; the others of one
// batch run one after the other, and a message waits only until it has
// been taken in, not for its reply.

import { coreCommands, errorText } from "../../shared/bridge";
import type { PanelCommand } from "../../shared/coreRecords";
import { parsePanelCommand } from "../../shared/panel/activity";
import type { MainController } from "./mainController";

export const openSettingsEvent = "tessik:open-settings";
// The panel asked for the conversation (its Open and Review buttons).
export const openChatEvent = "tessik:open-chat";

// What stops or silences the assistant never waits behind another command.
export function mustNotWait(command: PanelCommand): boolean {
  return command.kind === "kill-switch" || command.kind === "cancel" || command.kind === "stop-speaking";
}

async function run(controller: MainController, command: PanelCommand): Promise<void> {
  switch (command.kind) {
    case "send":
      return controller.submit(command.text, "text");
    case "cancel":
      return controller.cancel();
    case "stop-speaking":
      await coreCommands.voiceStopSpeaking();
      return;
    case "kill-switch":
      return controller.setKillSwitch(true);
    case "open":
      await controller.showMainWindow();
      window.dispatchEvent(new Event(command.target === "settings" ? openSettingsEvent : openChatEvent));
      return;
    case "look":
      await coreCommands.assistantHide();
      await controller.attachScreen("screen");
      await controller.showMainWindow();
      return;
    case "teach":
      controller.openTeach();
      await controller.showMainWindow();
      return;
  }
}

export async function takePanelCommands(controller: MainController): Promise<void> {
  const failed = (failure: unknown) =>
    controller.notice(`The assistant panel could not do that: ${errorText(failure)}`);
  let commands: PanelCommand[];
  try {
    const taken = await coreCommands.assistantTakeCommands();
    commands = (Array.isArray(taken) ? taken : []).map(parsePanelCommand).filter((c) => c !== null);
  } catch (failure) {
    return failed(failure);
  }
  const inTurn: PanelCommand[] = [];
  for (const command of commands) {
    if (mustNotWait(command)) void run(controller, command).catch(failed);
    else inTurn.push(command);
  }
  try {
    for (const command of inTurn) await run(controller, command);
  } catch (failure) {
    failed(failure);
  }
}
