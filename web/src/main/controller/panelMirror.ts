// Keeps the assistant panel in step with the main page: the activity
// summary, the approval count, the kill switch and the brand go to the
// panel when they change (all of them again when the panel says it is
// ready), reduced run events follow every run, and the commands the panel
// queued are taken as soon as it says so (see panelCommands).

import { coreCommands, emitToWindow, onPayload, type Unlisten } from "../../shared/bridge";
import { isDefaultBrand } from "../../shared/contracts/brand";
import { buildActivitySummary, reduceRunEventForPanel } from "../../shared/panel/activity";
import { pendingApprovals } from "../conversation/timeline";
import type { ControllerState, MainController } from "./mainController";
import { panelCommandRunner } from "./panelCommands";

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

  const takeCommands = panelCommandRunner(controller);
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
