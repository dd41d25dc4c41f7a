// The assistant panel's commands, carried out on the main page, in the
// order the panel queued them. Each batch is taken as soon as the panel
// says it queued one; a message waits only until it has been taken in, not
// for its reply.

import { coreCommands, errorText } from "../../shared/bridge";
import type { PanelCommand } from "../../shared/coreRecords";
import { parsePanelCommand } from "../../shared/panel/activity";
import type { MainController } from "./mainController";

export const openSettingsEvent = "tessik:open-settings";
// The panel asked for the conversation (its Open and Review buttons).
export const openChatEvent = "tessik:open-chat";

// What stops or silences the assistant never waits behind an earlier batch.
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

// Takes the panel's commands each time it says it queued some. The
// commands of one batch run one after the other in queue order, and each
// batch after the batches before it; only the Stop, Stop speaking and kill
// switch at the head of a batch run at once, ahead of a batch still running.
export function panelCommandRunner(controller: MainController): () => Promise<void> {
  const failed = (failure: unknown) =>
    controller.notice(`The assistant panel could not do that: ${errorText(failure)}`);
  // In turn, the first failure ending the batch; false when one failed.
  async function inTurn(commands: PanelCommand[]): Promise<boolean> {
    try {
      for (const command of commands) await run(controller, command);
      return true;
    } catch (failure) {
      failed(failure);
      return false;
    }
  }
  let before: Promise<unknown> = Promise.resolve();

  return () => {
    const taken = coreCommands.assistantTakeCommands().then(
      (reply) => (Array.isArray(reply) ? reply : []).map(parsePanelCommand).filter((c) => c !== null),
      (failure): PanelCommand[] => {
        failed(failure);
        return [];
      },
    );
    const previous = before;
    const batch = (async () => {
      const commands = await taken;
      const ahead = commands.findIndex((command) => !mustNotWait(command));
      const head = ahead < 0 ? commands : commands.slice(0, ahead);
      const headDone = inTurn(head);
      await previous;
      if ((await headDone) && ahead >= 0) await inTurn(commands.slice(ahead));
    })();
    before = batch;
    return batch;
  };
}
