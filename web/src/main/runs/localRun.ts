// A run on the local model: the tool-calling loop with the device tools,
// which go through the core's approval and execution commands only, gated
// first by the page's copy of the tool policy; and the user's own files
// through the core's file commands.

import type { Brand } from "../../shared/contracts/brand";
import { coreCommands, errorText, isMissingCommand, type CoreCommands } from "../../shared/bridge";
import type { ApprovedWindow, Decision, ToolPolicy } from "../../shared/coreRecords";
import type { ImagePart, ModelProvider } from "../model/records";
import { localHistoryBudget, toModelMessages, trimHistoryToBudget, type HistoryTurn } from "../prompt/history";
import { localSystemPrompt, type Surface } from "../prompt/systemPrompt";
import { visionAdvice, type VisionCheck } from "../prompt/vision";
import {
  callRecord,
  deniedOutcome,
  startAgentRun,
  type AgentRunHandle,
  type PreparedCall,
  type ToolOutcome,
} from "./agentRun";
import { withLatestImageOnly } from "./latestImage";
import type { RunEvent, RunHandle, RunOutcome } from "../model/runEvents";
import { checkScreenshot, type CaptureTarget } from "./screenshots";
import { coreRefuses, gateTool, notOfferedCause, offeredTools } from "./toolGate";

export type LocalRunNative = Pick<
  CoreCommands,
  | "toolPolicyGet"
  | "toolApprove"
  | "toolDeny"
  | "toolExecute"
  | "toolInterrupt"
  | "userFilesSave"
  | "userFilesRead"
  | "userFilesList"
  | "userFilesOpen"
>;

export type CaptureNotice = { runId: string; target: CaptureTarget; image: ImagePart };

export type LocalRunDependencies = {
  // A fresh Ollama client for this run.
  provider: ModelProvider;
  // Told of each screen capture the run accepted.
  onCapture?: (capture: CaptureNotice) => void;
  native?: LocalRunNative;
  now?: () => number;
};

export type LocalRunOptions = {
  runId: string;
  model: string;
  // The selected cloud assistant's instructions, or empty.
  instructions: string;
  brand?: Brand | null;
  workspaceName: string;
  surface: Surface;
  history: HistoryTurn[];
  // Tool-call ids of the conversation's earlier runs, never given again.
  takenCallIds?: Iterable<string>;
  // A screen the user attached to the last turn.
  image?: ImagePart | null;
  vision: VisionCheck;
  walkthrough?: boolean;
  // The tools that cannot work on this computer, with the reason: never
  // offered to the model.
  unavailableTools?: Readonly<Record<string, string>>;
};

export const walkthroughMaxSteps = 3;

// A walkthrough step may only point at the screen.
function walkthroughRefusal(name: string): string | null {
  return name === "point_on_screen" ? null : "This tool is not available in a walkthrough.";
}

// A tool that cannot work here, called all the same, is answered with why.
function unavailableRefusal(unavailable: Readonly<Record<string, string>>) {
  return (name: string): string | null =>
    Object.hasOwn(unavailable, name) ? `Tool "${name}" is not available on this computer: ${unavailable[name]}.` : null;
}
export const maxCapturesPerRun = 3;

// A call whose run was stopped between two of its steps: what was not done
// yet is never done.
const stoppedBeforeCarriedOut = "The run was cancelled, so this action was not carried out.";
const notOpenedAfterStop = "the run was cancelled";

// No tool is offered when the policy cannot be read.
const closedPolicy: ToolPolicy = { rules: {}, killSwitch: true };

export function startLocalRun(
  dependencies: LocalRunDependencies,
  options: LocalRunOptions,
  onEvent: (event: RunEvent) => void,
  onWarning: (text: string) => void = () => undefined,
): RunHandle {
  const native = dependencies.native ?? coreCommands;
  const now = dependencies.now ?? Date.now;
  const { runId } = options;
  const pending = new Map<string, PreparedCall>();
  let engine: AgentRunHandle | null = null;
  let cancelled = false;
  let captures = 0;
  // Device calls the core is carrying out for this run.
  let inCore = 0;
  // The core knows each call by an id of its own: a model numbers its calls
  // afresh in every conversation, and the core keeps what became of a call
  // under its id. The run's id and the call's place in the run make it; the
  // model's id stays the model's.
  const coreIds = new Map<string, string>();
  function coreRequest(call: { id: string; name: string; args: unknown }) {
    let id = coreIds.get(call.id);
    if (id === undefined) {
      id = `${runId}:${coreIds.size}`;
      coreIds.set(call.id, id);
    }
    return { id, tool: call.name, args: call.args };
  }

  // The policy, or the closed one with why the tools are unavailable.
  async function readPolicy(): Promise<{ policy: ToolPolicy; unavailable: string | null }> {
    let unavailable: string;
    try {
      const policy = policyOf(await native.toolPolicyGet());
      if (policy) return { policy, unavailable: null };
      unavailable = "Mac actions are unavailable: the tool policy could not be read.";
      onWarning(unavailable);
    } catch (failure) {
      const missing = isMissingCommand(failure);
      unavailable = missing ? "Mac actions are unavailable in this build." : `Mac actions are unavailable: ${errorText(failure)}`;
      onWarning(missing ? "Mac actions are unavailable in this build; answering without them." : unavailable);
    }
    return { policy: closedPolicy, unavailable };
  }

  // `carrying` is told right before the core is asked to carry the call out;
  // `inputWindow` is the window the approval card named for an input tool.
  async function carryOutDevice(
    call: PreparedCall,
    approved: boolean,
    carrying?: () => void,
    inputWindow?: ApprovedWindow,
  ): Promise<ToolOutcome> {
    if (call.name === "take_screenshot" && captures >= maxCapturesPerRun)
      return { ok: false, error: `At most ${maxCapturesPerRun} screen captures are allowed in one run.` };
    try {
      if (cancelled) return { ok: false, error: stoppedBeforeCarriedOut };
      const request = coreRequest(call);
      const approvalId = approved || call.risk !== "read" ? (await native.toolApprove(request)).approvalId : undefined;
      // Stopped while the approval was being recorded: the core uses the
      // approval up and keeps that the call never ran (one the kill switch
      // dropped is kept in the switch's own line).
      if (cancelled) {
        if (approvalId) await native.toolDeny(request, "stop").catch(() => undefined);
        return { ok: false, error: stoppedBeforeCarriedOut };
      }
      carrying?.();
      inCore++;
      const result = await native
        .toolExecute({
          ...request,
          runId,
          ...(approvalId ? { approvalId } : {}),
          ...(inputWindow !== undefined ? { inputWindow: inputWindow.window, inputWindowKey: inputWindow.key } : {}),
        })
        .finally(() => inCore--);
      if (!result.ok) return { ok: false, error: result.error };
      if (call.name !== "take_screenshot") return { ok: true, output: result.output };
      if (cancelled) return { ok: false, error: "The run was cancelled, so the screen capture was discarded." };
      const target: CaptureTarget = call.args.target === "screen" ? "screen" : "frontmost_window";
      const checked = checkScreenshot(result.output, target);
      if (!checked.ok) return checked;
      captures++;
      dependencies.onCapture?.({ runId, target, image: checked.image });
      return { ok: true, output: checked.summary, image: checked.image };
    } catch (failure) {
      return { ok: false, error: errorText(failure) };
    }
  }

  // Saved only once the user approved the card; a web page is then opened
  // in the browser.
  async function saveFile(call: PreparedCall, carrying: () => void): Promise<ToolOutcome> {
    const path = String(call.args.path);
    if (cancelled) return { ok: false, error: stoppedBeforeCarriedOut };
    carrying();
    let location: string;
    try {
      location = await native.userFilesSave(path, String(call.args.content));
    } catch (failure) {
      return { ok: false, error: errorText(failure) };
    }
    if (!path.toLowerCase().endsWith(".html")) return { ok: true, output: `Saved ${path} at ${location}.` };
    // Stopped while the file was being saved: it stays saved, unopened.
    if (cancelled) return { ok: true, output: `Saved ${path} at ${location}. It could not be opened: ${notOpenedAfterStop}` };
    try {
      await native.userFilesOpen(path);
      return { ok: true, output: `Saved ${path} at ${location} and opened it in the browser.` };
    } catch (failure) {
      return { ok: true, output: `Saved ${path} at ${location}. It could not be opened: ${errorText(failure)}` };
    }
  }

  async function userFiles(call: PreparedCall): Promise<ToolOutcome> {
    try {
      if (call.name === "read_file") return { ok: true, output: await native.userFilesRead(String(call.args.path)) };
      const folder = typeof call.args.folder === "string" ? call.args.folder : null;
      const files = await native.userFilesList(folder);
      if (!files.length) return { ok: true, output: "No files saved yet." };
      return { ok: true, output: files.map((f) => `- ${f.path} (${f.sizeBytes} bytes)`).join("\n") };
    } catch (failure) {
      return { ok: false, error: errorText(failure) };
    }
  }

  // A call refused here that the core's gate refuses too is kept in its
  // audit log, with the core's cause; a core that cannot keep it changes
  // nothing.
  async function recordRefusal(policy: ToolPolicy, call: { id: string; name: string; args: unknown }): Promise<void> {
    if (!coreRefuses(policy, call.name)) return;
    await native.toolDeny(coreRequest(call), "gate").catch(() => undefined);
  }

  function executeTool(policy: ToolPolicy) {
    return async (call: PreparedCall): Promise<ToolOutcome | "awaiting_approval"> => {
      if (call.name === "list_files" || call.name === "read_file") return userFiles(call);
      const gate =
        call.name === "save_file" ? "ask" : call.location === "device" ? gateTool(policy, call.name) : "deny";
      if (gate === "run") return carryOutDevice(call, false);
      if (gate === "deny") return { ok: false, error: `Tool "${call.name}" is not available to this assistant.` };
      pending.set(call.id, call);
      return "awaiting_approval";
    };
  }

  async function run(): Promise<RunOutcome> {
    if (options.image && !options.vision.ok) {
      const error = visionAdvice(options.model, "ollama");
      onEvent({ type: "run.failed", runId, error });
      return { status: "failed", output: "", error };
    }
    const { policy, unavailable } = await readPolicy();
    const history = trimHistoryToBudget(toModelMessages(options.history, options.image), localHistoryBudget);
    engine = startAgentRun({
      provider: withLatestImageOnly(dependencies.provider),
      runId,
      model: options.model,
      system: localSystemPrompt(options),
      history,
      ...(options.takenCallIds ? { takenCallIds: options.takenCallIds } : {}),
      ...(options.walkthrough ? { maxSteps: walkthroughMaxSteps } : {}),
      tools: {
        enabled: offeredTools(policy, options.vision, options.walkthrough, options.unavailableTools),
        executeTool: executeTool(policy),
        notOffered: options.walkthrough ? walkthroughRefusal : unavailableRefusal(options.unavailableTools ?? {}),
        refusalCause: (name) => notOfferedCause(policy, options.vision, name, unavailable),
        onNotOffered: (call) => recordRefusal(policy, { id: call.id, name: call.name, args: call.input }),
      },
      now,
    });
    if (cancelled) engine.cancel();
    for await (const event of engine.events()) onEvent(event);
    const result = await engine.result;
    if (result.status === "completed") return { status: "completed", output: result.text };
    if (result.status === "cancelled") return { status: "cancelled", output: "" };
    return { status: "failed", output: "", error: result.error ?? "The agent hit an unexpected error." };
  }

  const done = run().catch((failure): RunOutcome => {
    const error = errorText(failure);
    onEvent({ type: "run.failed", runId, error });
    return { status: "failed", output: "", error };
  });

  return {
    done,
    async decide(toolCallId, approve, inputWindow) {
      const call = pending.get(toolCallId);
      if (!call || !engine) return;
      pending.delete(toolCallId);
      if (!approve) {
        // The core keeps the decision in its audit log; a core that cannot
        // record it does not change the decision.
        await native.toolDeny(coreRequest(call)).catch(() => undefined);
        return engine.resolve(toolCallId, deniedOutcome);
      }
      const at = new Date(now()).toISOString();
      const shown = { id: call.id, tool: call.name, risk: call.risk, args: call.args };
      engine.emit({
        type: "tool.call",
        runId,
        toolCall: callRecord(runId, shown, "approved", { createdAt: at, decidedAt: at }),
      });
      // Once the call is carried out, a stop waits for what it did and the
      // card shows it.
      const run = engine;
      const carrying = () => run.carrying(toolCallId);
      const outcome =
        call.name === "save_file"
          ? await saveFile(call, carrying)
          : await carryOutDevice(call, true, carrying, inputWindow);
      engine.resolve(toolCallId, outcome);
    },
    async cancel(by = "user") {
      cancelled = true;
      const dropped = [...pending.values()];
      pending.clear();
      engine?.cancel();
      // A call the core is carrying out stops there too (a core without the
      // command lets it finish).
      if (inCore > 0) await native.toolInterrupt(runId).catch(() => undefined);
      // Every card dropped here is a call refused before it ran, kept in
      // the core's log: one the kill switch dropped as its gate's refusal,
      // one the user stopped as such. A kill switch that reached the core
      // before the stop refuses the call there: its refusal is kept instead.
      // The core keeps no second line for a call, so a later cancel adds none.
      for (const call of dropped) {
        const request = coreRequest(call);
        await native
          .toolDeny(request, by === "kill_switch" ? "gate" : "stop")
          .catch(() => (by === "kill_switch" ? undefined : native.toolDeny(request, "gate")))
          .catch(() => undefined);
      }
    },
  };
}

// The reply of `tool_policy_get` when it has the policy's shape.
function policyOf(reply: unknown): ToolPolicy | null {
  if (typeof reply !== "object" || reply === null) return null;
  const { rules, killSwitch } = reply as { rules?: unknown; killSwitch?: unknown };
  if (typeof rules !== "object" || rules === null || Array.isArray(rules) || typeof killSwitch !== "boolean")
    return null;
  const kept: Record<string, Decision> = {};
  for (const [tool, rule] of Object.entries(rules))
    if (rule === "allow" || rule === "ask" || rule === "deny") kept[tool] = rule;
  return { rules: kept, killSwitch };
}
