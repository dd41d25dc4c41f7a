// Keeps the assistant panel in step with the main page: the activity
// summary, the approval count, the kill switch and the brand go to the
// panel when they change (all of them again when the panel says it is
// ready), reduced run events follow every run, and the commands the panel
// queued are carried out here: the kill switch, Stop and Stop speaking at
// once, the others of one batch one after the other.

import { coreCommands, emitToWindow, errorText, onPayload, type Unlisten } from "../../shared/bridge";
import { isDefaultBrand } from "../../shared/contracts/brand";
import type { PanelCommand } from "../../shared/coreRecords";
import { buildActivitySummary, parsePanelCommand, reduceRunEventForPanel } from "../../shared/panel/activity";
import { pendingApprovals } from "../conversation/timeline";
import type { ControllerState, MainController } from "./mainController";

export const openSettingsEvent = "tessik:open-settings";
// The panel asked for the conversation (its Open and Review buttons).
export const openChatEvent = "tessik:open-chat";

// What stops or silences the assistant never waits behind another command.
function mustNotWait(command: PanelCommand): boolean {
  return command.kind === "kill-switch" || command.kind === "cancel" || command.kind === "stop-speaking";
}

export function startPanelMirror(controller: MainController): () => void {
  const last = { activity: "", approvals: "", killed: "", brand: "" };
  let first = true;
  const toPanel = (name: string, payload: unknown) => emitToWindow("assistant", name, payload).catch(() => undefined);

  function push(state: ControllerState, force: boolean): void {
    const all = force || first;
    first = false;
    const activity = buildActivitySummary(state.entries, state.running);
    const activityText = JSON.stringify(activity);
    if (all || activityText !== last.activity) {
      last.activity = activityText;
      void coreCommands.assistantSetActivity(activity).catch(() => undefined);
    }
    const approvals = { pending: pendingApprovals(state.entries).length };
    const approvalsText = JSON.stringify(approvals);
    if (all || approvalsText !== last.approvals) {
      last.approvals = approvalsText;
      void toPanel("assistant:approvals", approvals);
    }
    const killed = state.policy?.killSwitch ?? false;
    if (all || String(killed) !== last.killed) {
      last.killed = String(killed);
      void toPanel("assistant:killed", killed);
    }
    const brand =
      state.brand && !isDefaultBrand(state.brand)
        ? { displayName: state.brand.displayName, logoUrl: state.brand.logoUrl, primaryColor: state.brand.primaryColor }
        : null;
    const brandText = JSON.stringify(brand);
    if (all || brandText !== last.brand) {
      last.brand = brandText;
      void toPanel("assistant:brand", { brand });
    }
  }

  async function run(command: PanelCommand): Promise<void> {
    switch (command.kind) {
      case "send":
        // Taken in, not answered: a long reply holds up nothing after it.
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

  const failed = (failure: unknown) =>
    controller.notice(`The assistant panel could not do that: ${errorText(failure)}`);

  // Each batch is taken as soon as the panel says it queued one; nothing
  // waits for an earlier batch.
  async function takeCommands(): Promise<void> {
    let commands: PanelCommand[];
    try {
      const taken = await coreCommands.assistantTakeCommands();
      commands = (Array.isArray(taken) ? taken : []).map(parsePanelCommand).filter((c) => c !== null);
    } catch (failure) {
      return failed(failure);
    }
    const ordered: PanelCommand[] = [];
    for (const command of commands) {
      if (mustNotWait(command)) void run(command).catch(failed);
      else ordered.push(command);
    }
    try {
      for (const command of ordered) await run(command);
    } catch (failure) {
      failed(failure);
    }
  }

  const unsubscribe = controller.subscribe((state) => push(state, false));
  const unsubscribeRuns = controller.subscribeRunEvents((event) => {
    const reduced = reduceRunEventForPanel(event as unknown as { type: string; runId: string });
    if (reduced) void toPanel("assistant:run", reduced);
  });
  const registrations: Promise<Unlisten | null>[] = [
    onPayload("assistant:ready", () => push(controller.snapshot(), true)),
    onPayload("assistant:command-ready", () => void takeCommands()),
  ].map((r) => r.catch(() => null));

  return () => {
    unsubscribe();
    unsubscribeRuns();
    for (const r of registrations) void r.then((unlisten) => unlisten?.());
  };
}
