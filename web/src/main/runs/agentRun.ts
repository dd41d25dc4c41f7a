// The tool-calling loop of a run on a model the page talks to itself: ask
// the model, carry out the tool calls it makes (one after another, in its
// order), give it the results, and stop when it answers without calling a
// tool. What carrying out a call means is the caller's `executeTool`; a
// call may wait for the user's decision, which arrives through `resolve`.

import type { Risk, ToolLocation, ToolName } from "../../shared/contracts/tools";
import { catalogueTool, isCatalogueTool, validateToolInput } from "../../shared/contracts/tools";
import { ProviderError } from "../model/providerError";
import {
  messageText,
  type ImagePart,
  type MessagePart,
  type ModelMessage,
  type ModelProvider,
  type ModelResult,
  type TokenUsage,
  type ToolCallPart,
  type ToolResultPart,
  type ToolSpec,
} from "../model/records";
import type { ToolCallStatus } from "../../shared/contracts/statuses";
import { EventQueue } from "./eventQueue";
import type { RunEvent, ToolCallRecord } from "../model/runEvents";
import { toolSpecs } from "./toolGate";

export type ToolOutcome = { ok: true; output: string; image?: ImagePart } | { ok: false; error: string; denied?: true };

// A call that passed validation: its arguments checked, defaults filled.
export type PreparedCall = {
  id: string;
  name: ToolName;
  args: Record<string, unknown>;
  risk: Risk;
  location: ToolLocation;
};

export type ExecuteTool = (call: PreparedCall, signal: AbortSignal) => Promise<ToolOutcome | "awaiting_approval">;

export type AgentRunOptions = {
  provider: ModelProvider;
  runId: string;
  model: string;
  system: string;
  history: ModelMessage[];
  // Tool-call ids the conversation already shows, from earlier runs: a model
  // that numbers its calls afresh in every run ("call_0") gets new ones, so
  // no card of this run takes the place of an older one.
  takenCallIds?: Iterable<string>;
  maxSteps?: number;
  maxToolCallsPerStep?: number;
  tools: {
    enabled: readonly string[];
    executeTool: ExecuteTool;
    // The answer to a call of a tool that was not offered, when the run has
    // its own; null or absent for the usual one.
    notOffered?: (name: string) => string | null;
    // Why a tool was not offered, for the card of a call refused with the
    // usual answer; null or absent when there is nothing more to say.
    refusalCause?: (name: string) => string | null;
    // Told of a call of a tool that was not offered, once it was refused.
    onNotOffered?: (call: ToolCallPart) => Promise<void>;
  };
  // Milliseconds since the epoch, for the records' times.
  now?: () => number;
};

export type RunResult = {
  status: "completed" | "failed" | "cancelled";
  text: string;
  usage: TokenUsage;
  steps: number;
  error?: string;
};

export type AgentRunHandle = {
  // The run's events in order; ends after the last one.
  events(): AsyncIterable<RunEvent>;
  // The decision on a call that waits (or will wait) for one.
  resolve(toolCallId: string, outcome: ToolOutcome): void;
  // The approved call that waits is being carried out: a cancel from now on
  // waits for its outcome and reports it, since what it did stands.
  carrying(toolCallId: string): void;
  cancel(): void;
  // An event of the run's owner, delivered in order with the run's own.
  emit(event: RunEvent): void;
  result: Promise<RunResult>;
};

export const defaultMaxSteps = 10;
export const defaultMaxToolCallsPerStep = 5;
export const maxToolOutputChars = 16_000;
const shownNameChars = 100;

export const deniedOutcome: ToolOutcome = { ok: false, error: "The user denied this action.", denied: true };

class Cancelled extends Error {}

// A record of one tool call of a local run, as the run events carry it.
export function callRecord(
  runId: string,
  call: { id: string; tool: string; risk: Risk; args: unknown },
  status: ToolCallStatus,
  times: { createdAt: string; decidedAt?: string | null },
  result: ToolCallRecord["result"] = null,
): ToolCallRecord {
  return {
    id: call.id,
    runId,
    tool: call.tool,
    risk: call.risk,
    args: call.args,
    status,
    deviceId: null,
    result,
    createdAt: times.createdAt,
    decidedAt: times.decidedAt ?? null,
    expiresAt: null,
  };
}

// The output as the model gets it: at most 16,000 characters, with a note
// of how many were left out.
export function cutOutput(output: string): string {
  if (output.length <= maxToolOutputChars) return output;
  return `${output.slice(0, maxToolOutputChars)}\n…[truncated ${output.length - maxToolOutputChars} characters]`;
}

const usableId = /^[\x21-\x7e]{1,128}$/;

export function startAgentRun(options: AgentRunOptions): AgentRunHandle {
  const run = new AgentRun(options);
  // The loop starts on the next turn, so a run cancelled as soon as it was
  // created asks nothing.
  const result = Promise.resolve().then(() => run.run());
  return {
    events: () => run.queue,
    resolve: (id, outcome) => run.resolve(id, outcome),
    carrying: (id) => run.carrying(id),
    cancel: () => run.cancel(),
    emit: (event) => run.queue.push(event),
    result,
  };
}

class AgentRun {
  readonly queue = new EventQueue<RunEvent>();
  private readonly controller = new AbortController();
  private cancelled = false;
  private readonly waiting = new Map<string, (outcome: ToolOutcome) => void>();
  private readonly early = new Map<string, ToolOutcome>();
  // Decisions a cancel no longer ends: their calls are being carried out.
  private readonly carried = new Set<string>();
  private readonly usage: TokenUsage = { inputTokens: 0, outputTokens: 0 };
  private stepImages: { tool: string; image: ImagePart }[] = [];
  private readonly conversation: ModelMessage[];
  private readonly usedIds: Set<string>;
  private readonly enabled: Set<string>;
  private readonly specs: ToolSpec[];
  private readonly maxSteps: number;
  private readonly maxCalls: number;
  private readonly now: () => number;
  private steps = 0;

  constructor(private readonly options: AgentRunOptions) {
    this.conversation = [...options.history];
    this.usedIds = new Set(options.takenCallIds ?? []);
    this.enabled = new Set(options.tools.enabled);
    this.specs = toolSpecs(options.tools.enabled.filter(isCatalogueTool));
    this.maxSteps = options.maxSteps ?? defaultMaxSteps;
    this.maxCalls = options.maxToolCallsPerStep ?? defaultMaxToolCallsPerStep;
    this.now = options.now ?? Date.now;
  }

  resolve(id: string, outcome: ToolOutcome): void {
    const waiter = this.waiting.get(id);
    if (waiter) {
      this.waiting.delete(id);
      waiter(outcome);
    } else {
      this.early.set(id, outcome);
    }
  }

  carrying(id: string): void {
    if (!this.cancelled) this.carried.add(id);
  }

  cancel(): void {
    this.cancelled = true;
    this.controller.abort();
  }

  async run(): Promise<RunResult> {
    try {
      for (;;) {
        if (this.cancelled) throw new Cancelled();
        if (this.steps >= this.maxSteps) return this.fail(`The run reached the limit of ${this.maxSteps} model steps.`);
        this.emit({ type: "run.status", runId: this.runId, status: "running", steps: this.steps });
        const result = await this.modelStep();
        const calls = result.message.parts.filter((p): p is ToolCallPart => p.type === "tool_call");
        if (!calls.length) {
          let output = messageText(result.message).trim();
          if (output === "" && result.stopReason === "refusal") output = "The model declined this request.";
          this.emit({ type: "run.completed", runId: this.runId, output, usage: { ...this.usage } });
          return this.result("completed", output);
        }
        const results = await this.toolCalls(calls);
        const images = this.stepImages.flatMap(({ tool, image }): MessagePart[] => [
          { type: "text", text: `Screenshot from ${tool}, ${image.width}x${image.height}.` },
          image,
        ]);
        this.stepImages = [];
        this.conversation.push(result.message, { role: "user", parts: [...results, ...images] });
      }
    } catch (failure) {
      if (this.cancelled || this.controller.signal.aborted) {
        this.emit({ type: "run.cancelled", runId: this.runId });
        return this.result("cancelled", "");
      }
      return this.fail(failure instanceof ProviderError ? failure.message : "The agent hit an unexpected error.");
    } finally {
      this.queue.close();
    }
  }

  private get runId(): string {
    return this.options.runId;
  }

  private emit(event: RunEvent): void {
    this.queue.push(event);
  }

  private fail(error: string): RunResult {
    this.emit({ type: "run.failed", runId: this.runId, error });
    return { ...this.result("failed", ""), error };
  }

  private result(status: RunResult["status"], text: string): RunResult {
    return { status, text, usage: { ...this.usage }, steps: this.steps };
  }

  private at(): string {
    return new Date(this.now()).toISOString();
  }

  private async modelStep(): Promise<ModelResult> {
    const { provider, model, system } = this.options;
    const request = { model, system, messages: [...this.conversation], tools: this.specs };
    let text = "";
    let result: ModelResult | null = null;
    for await (const event of provider.stream(request, this.controller.signal)) {
      if (event.type === "text_delta") {
        text += event.text;
        this.emit({ type: "text.delta", runId: this.runId, messageId: null, delta: event.text });
      } else if (event.type === "done") {
        result = event.result;
      }
    }
    if (!result) throw new ProviderError("The model stream ended without a result.");
    this.usage.inputTokens += result.usage.inputTokens;
    this.usage.outputTokens += result.usage.outputTokens;
    if (text !== "") this.emit({ type: "text.done", runId: this.runId, messageId: null, text });
    this.steps++;
    return { ...result, message: this.withUniqueIds(result.message) };
  }

  // A model may give two calls the same id, or reuse one from an earlier
  // step; within a run every call gets an id of its own.
  private withUniqueIds(message: ModelMessage): ModelMessage {
    return {
      ...message,
      parts: message.parts.map((part) => {
        if (part.type !== "tool_call") return part;
        const id = usableId.test(part.id) && !this.usedIds.has(part.id) ? part.id : `call_${crypto.randomUUID()}`;
        this.usedIds.add(id);
        return id === part.id ? part : { ...part, id };
      }),
    };
  }

  private async toolCalls(calls: ToolCallPart[]): Promise<ToolResultPart[]> {
    const results: ToolResultPart[] = [];
    for (const [i, call] of calls.entries()) {
      if (this.cancelled) throw new Cancelled();
      const refusal = i >= this.maxCalls ? `At most ${this.maxCalls} tool calls are allowed per step.` : null;
      const checked = refusal ? { error: refusal } : this.prepare(call);
      if ("error" in checked) {
        results.push(this.refuse(call, checked.error, "cause" in checked ? checked.cause : undefined));
        if ("notOffered" in checked) await this.options.tools.onNotOffered?.(call).catch(() => undefined);
        continue;
      }
      results.push(await this.carryOut(checked));
    }
    return results;
  }

  private prepare(call: ToolCallPart): PreparedCall | { error: string; cause?: string; notOffered?: true } {
    const name = call.name;
    if (!isCatalogueTool(name) || !this.enabled.has(name)) {
      const { notOffered, refusalCause } = this.options.tools;
      const own = notOffered?.(name);
      if (own) return { error: own, notOffered: true };
      const cause = refusalCause?.(name);
      return {
        error: `Tool "${name.slice(0, shownNameChars)}" is not available to this assistant.`,
        notOffered: true,
        ...(cause ? { cause } : {}),
      };
    }
    const checked = validateToolInput(name, call.input);
    if (!checked.ok) {
      const issues = checked.failures
        .slice(0, 5)
        .map((f) => `${f.path.length ? f.path.map(String).join(".") : "input"}: ${f.message}`)
        .join("; ");
      return { error: `Invalid arguments for ${name}: ${issues}` };
    }
    const { risk, location } = catalogueTool(name);
    return { id: call.id, name, args: checked.value, risk, location };
  }

  private refuse(call: ToolCallPart, error: string, cause?: string): ToolResultPart {
    const createdAt = this.at();
    // A catalogue tool shows its own risk on the card, even when refused.
    const risk: Risk = isCatalogueTool(call.name) ? catalogueTool(call.name).risk : "read";
    const shown = { id: call.id, tool: call.name.slice(0, shownNameChars), risk, args: call.input };
    const why = cause ? { cause } : {};
    this.emit({
      type: "tool.call",
      runId: this.runId,
      toolCall: { ...callRecord(this.runId, shown, "failed", { createdAt }), ...why },
    });
    this.emit({
      type: "tool.result",
      runId: this.runId,
      toolCall: { ...callRecord(this.runId, shown, "failed", { createdAt, decidedAt: this.at() }, { error }), ...why },
    });
    return { type: "tool_result", toolCallId: call.id, content: error, isError: true };
  }

  private async carryOut(call: PreparedCall): Promise<ToolResultPart> {
    const createdAt = this.at();
    const shown = { id: call.id, tool: call.name, risk: call.risk, args: call.args };
    let outcome: ToolOutcome | "awaiting_approval";
    try {
      outcome = await this.options.tools.executeTool(call, this.controller.signal);
    } catch {
      outcome = { ok: false, error: "The tool failed to run." };
    }
    let status: ToolCallStatus;
    if (outcome === "awaiting_approval") {
      this.emit({
        type: "tool.call",
        runId: this.runId,
        toolCall: callRecord(this.runId, shown, "pending_approval", { createdAt }),
      });
      this.emit({ type: "run.status", runId: this.runId, status: "awaiting_approval", steps: this.steps });
      outcome = await this.decision(call.id);
      this.emit({ type: "run.status", runId: this.runId, status: "running", steps: this.steps });
      status = outcome.ok ? "succeeded" : outcome.denied ? "denied" : "failed";
    } else {
      this.emit({
        type: "tool.call",
        runId: this.runId,
        toolCall: callRecord(this.runId, shown, "approved", { createdAt }),
      });
      status = outcome.ok ? "succeeded" : "failed";
    }
    if (outcome.ok && outcome.image) this.stepImages.push({ tool: call.name, image: outcome.image });
    const content = outcome.ok ? cutOutput(outcome.output) : outcome.error;
    this.emit({
      type: "tool.result",
      runId: this.runId,
      toolCall: callRecord(
        this.runId,
        shown,
        status,
        { createdAt, decidedAt: this.at() },
        outcome.ok ? { output: content } : { error: content },
      ),
    });
    return { type: "tool_result", toolCallId: call.id, content, isError: !outcome.ok };
  }

  private decision(id: string): Promise<ToolOutcome> {
    const early = this.early.get(id);
    if (early) {
      this.early.delete(id);
      return Promise.resolve(early);
    }
    const signal = this.controller.signal;
    if (signal.aborted) return Promise.reject(new Cancelled());
    return new Promise((resolve, reject) => {
      const onAbort = () => {
        if (this.carried.has(id)) return;
        this.waiting.delete(id);
        reject(new Cancelled());
      };
      signal.addEventListener("abort", onAbort, { once: true });
      this.waiting.set(id, (outcome) => {
        signal.removeEventListener("abort", onAbort);
        this.carried.delete(id);
        resolve(outcome);
      });
    });
  }
}
