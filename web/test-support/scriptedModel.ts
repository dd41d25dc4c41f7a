// A model for unit tests of runs: each model step answers with the next
// scripted reply, and every request is kept. A step can be held until the
// test lets it go, to cancel a run while the model is "thinking".
//
//   const model = scriptedModel([calls({ name: "open_app", input: { name: "Mail" } }), says("Done.")]);
//   startLocalRun({ provider: model, ... }, ...);
//   model.requests[1].messages          // what the second step sent

import { ProviderError } from "../src/main/model/providerError";
import type {
  ChatRequest,
  ModelMessage,
  ModelProvider,
  StopReason,
  StreamEvent,
  TokenUsage,
} from "../src/main/model/records";

export type ScriptedCall = { id?: string; name: string; input?: unknown };

export type ScriptedStep =
  | {
      text?: string[];
      calls?: ScriptedCall[];
      stopReason?: StopReason;
      usage?: TokenUsage;
      // Wait for `release()` before answering (the request is sent already).
      hold?: true;
      // Stream the text, then wait for `release()` before the rest.
      holdAfterText?: true;
      // End the stream without its "done".
      noResult?: true;
    }
  | { fail: string }
  | { throws: unknown };

export const says = (...text: string[]): ScriptedStep => ({ text });
export const calls = (...list: ScriptedCall[]): ScriptedStep => ({ calls: list });

export type ScriptedModel = ModelProvider & {
  requests: ChatRequest[];
  // Lets a held step answer.
  release(): void;
  // Resolves once n requests have been made.
  whenAsked(n: number): Promise<void>;
};

export function scriptedModel(steps: ScriptedStep[], fallback: ScriptedStep = says("(no more script)")): ScriptedModel {
  const requests: ChatRequest[] = [];
  let releaseHeld: (() => void) | null = null;
  let waiters: { n: number; resolve: () => void }[] = [];
  let callNumber = 0;

  async function* stream(request: ChatRequest, signal?: AbortSignal): AsyncGenerator<StreamEvent> {
    requests.push(structuredClone(request));
    for (const w of waiters.filter((w) => requests.length >= w.n)) w.resolve();
    waiters = waiters.filter((w) => requests.length < w.n);
    const step = steps[requests.length - 1] ?? fallback;
    if ("fail" in step) throw new ProviderError(step.fail);
    if ("throws" in step) throw step.throws;
    const held = () =>
      new Promise<void>((resolve, reject) => {
        releaseHeld = resolve;
        signal?.addEventListener("abort", () => reject(new ProviderError("The request was cancelled.")), {
          once: true,
        });
      });
    if (step.hold) await held();
    if (signal?.aborted) throw new ProviderError("The request was cancelled.");
    const parts: ModelMessage["parts"] = [];
    const text = (step.text ?? []).join("");
    for (const piece of step.text ?? []) yield { type: "text_delta", text: piece };
    if (step.holdAfterText) await held();
    if (text !== "") parts.push({ type: "text", text });
    for (const call of step.calls ?? [])
      parts.push({
        type: "tool_call",
        id: call.id ?? `call_${++callNumber}`,
        name: call.name,
        input: call.input ?? {},
      });
    if (step.noResult) return;
    const hasCalls = (step.calls ?? []).length > 0;
    yield {
      type: "done",
      result: {
        message: { role: "assistant", parts },
        stopReason: step.stopReason ?? (hasCalls ? "tool_use" : "end"),
        usage: step.usage ?? { inputTokens: 10, outputTokens: 2 },
      },
    };
  }

  return {
    id: "scripted",
    stream,
    requests,
    release: () => releaseHeld?.(),
    whenAsked: (n) =>
      requests.length >= n ? Promise.resolve() : new Promise((resolve) => waiters.push({ n, resolve })),
  };
}

// A PNG of the given size as `take_screenshot` answers: a real signature and
// header, padded so that the data is the size claimed.
export function screenshotOutput(width: number, height: number, extraBytes = 0): string {
  const header = [137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82];
  const bytes = new Uint8Array(header.length + extraBytes);
  bytes.set(header);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return JSON.stringify({ image_png_base64: btoa(binary), width, height });
}
