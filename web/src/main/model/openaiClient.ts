// A model server that speaks the OpenAI Chat Completions format, streamed:
// the local Ollama server through its "/v1/chat/completions" endpoint.
// Every failure reaches the caller as a `ProviderError` with a sentence for
// the user.

import { z } from "zod";
import { defaultOllamaUrl } from "../../shared/contracts/models";
import { redactSecrets } from "./redaction";
import { readEventData } from "./eventStream";
import type { Timers } from "../../shared/timers";
import { IdleDeadline } from "./idleDeadline";
import { ProviderError } from "./providerError";
import {
  messageText,
  type ChatRequest,
  type MessagePart,
  type ModelMessage,
  type ModelProvider,
  type StopReason,
  type StreamEvent,
  type TokenUsage,
  type ToolCallPart,
} from "./records";
import { ToolCallAssembler } from "./toolCallAssembler";

export type Fetch = (input: string, init: RequestInit) => Promise<Response>;

export type ClientOptions = {
  id: string;
  label: string;
  baseUrl: string;
  // The idle limit: the longest wait for headers or between two chunks.
  timeoutMs: number;
  maxOutputTokens: number;
  fetch?: Fetch;
  timers?: Timers;
};

const excerptLimit = 300;

// Ollama's answer for a model it does not have: "model \"qwen3:8b\" not
// found, try pulling it first".
const missingModel = /^model "?([^"\s]+)"? not found\b/i;

// An error body as its sentence: servers answer with JSON whose `error` is
// the sentence or holds it as `message`; any other body as it is.
function errorSentence(text: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return text;
  }
  const error = (parsed as { error?: unknown } | null)?.error;
  if (typeof error === "string" && error.trim() !== "") return error.trim();
  const message = (error as { message?: unknown } | null | undefined)?.message;
  if (typeof message === "string" && message.trim() !== "") return message.trim();
  return text;
}

export class OpenAICompatibleClient implements ModelProvider {
  readonly id: string;
  readonly label: string;
  readonly baseUrl: string;
  readonly timeoutMs: number;
  readonly maxOutputTokens: number;
  private readonly fetcher: Fetch;
  private readonly timers: Timers | undefined;

  constructor(options: ClientOptions) {
    this.id = options.id;
    this.label = options.label;
    this.baseUrl = options.baseUrl.replace(/\/+$/, "");
    this.timeoutMs = options.timeoutMs;
    this.maxOutputTokens = options.maxOutputTokens;
    this.fetcher = options.fetch ?? ((input, init) => fetch(input, init));
    this.timers = options.timers;
  }

  async *stream(request: ChatRequest, cancelSignal?: AbortSignal): AsyncGenerator<StreamEvent, void, undefined> {
    const deadline = new IdleDeadline(this.timeoutMs, cancelSignal, this.timers);
    try {
      const body = wireBody(request, this.maxOutputTokens);
      let response: Response;
      try {
        response = await this.post({ ...body, stream_options: { include_usage: true } }, deadline);
      } catch (failure) {
        // Some servers refuse the usage option; they get one more try
        // without it.
        if (!(failure instanceof ProviderError) || !/stream_options/i.test(failure.message) || deadline.signal.aborted)
          throw failure;
        response = await this.post(body, deadline);
      }
      if (!response.body) throw new ProviderError(`${this.label} returned an empty body.`);
      yield* this.read(response.body, deadline);
    } catch (failure) {
      throw this.providerError(failure, deadline);
    } finally {
      deadline.dispose();
    }
  }

  private async post(body: Record<string, unknown>, deadline: IdleDeadline): Promise<Response> {
    const response = await this.fetcher(`${this.baseUrl}/chat/completions`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
      signal: deadline.signal,
    });
    if (response.ok) return response;
    const excerpt = await this.excerpt(response);
    const missing = response.status === 404 ? missingModel.exec(excerpt) : null;
    if (missing)
      throw new ProviderError(
        `${this.label} does not have the model ${missing[1]}: it is not pulled yet. Pull it in Settings > Runtime, or pick a model that is installed.`,
      );
    throw new ProviderError(
      excerpt === ""
        ? `${this.label} error (${response.status}).`
        : `${this.label} error (${response.status}): ${excerpt}`,
    );
  }

  // The start of an error body, with secrets hidden; nothing for a refused
  // key, whose body is not read.
  private async excerpt(response: Response): Promise<string> {
    if (response.status === 401 || response.status === 403) {
      await response.body?.cancel().catch(() => undefined);
      return "";
    }
    let text: string;
    try {
      text = await response.text();
    } catch {
      return "";
    }
    const shown = redactSecrets(errorSentence(text.trim()));
    return shown.length > excerptLimit ? `${shown.slice(0, excerptLimit)}…` : shown;
  }

  private async *read(body: ReadableStream<Uint8Array>, deadline: IdleDeadline): AsyncGenerator<StreamEvent> {
    const assembler = new ToolCallAssembler();
    const usage: TokenUsage = { inputTokens: 0, outputTokens: 0 };
    let text = "";
    let finishReason: string | null = null;
    let sawDone = false;

    for await (const data of readEventData(body, () => deadline.touch())) {
      if (data === "[DONE]") {
        sawDone = true;
        break;
      }
      const chunk = this.parseChunk(data);
      if (typeof chunk.usage?.prompt_tokens === "number") usage.inputTokens = chunk.usage.prompt_tokens;
      if (typeof chunk.usage?.completion_tokens === "number") usage.outputTokens = chunk.usage.completion_tokens;
      for (const choice of chunk.choices ?? []) {
        const content = choice.delta?.content;
        if (content) {
          text += content;
          yield { type: "text_delta", text: content };
        }
        for (const delta of choice.delta?.tool_calls ?? []) yield* assembler.push(delta);
        if (choice.finish_reason) finishReason = choice.finish_reason;
      }
    }
    if (!sawDone && finishReason === null)
      throw new ProviderError(`${this.label} closed the stream before the response finished.`);

    const calls = assembler.finish();
    for (const call of calls) yield { type: "tool_call_done", ...call };
    const parts: MessagePart[] = [];
    if (text !== "") parts.push({ type: "text", text });
    for (const call of calls) parts.push({ type: "tool_call", ...call });
    yield {
      type: "done",
      result: { message: { role: "assistant", parts }, stopReason: stopReasonOf(calls.length, finishReason), usage },
    };
  }

  private parseChunk(data: string): Chunk {
    let value: unknown;
    try {
      value = JSON.parse(data);
    } catch {
      throw new ProviderError(`${this.label} sent a malformed stream event.`);
    }
    const parsed = chunkShape.safeParse(value);
    if (!parsed.success) throw new ProviderError(`${this.label} sent an unexpected stream event.`);
    const reported = errorTextOf(parsed.data.error);
    if (reported !== null) throw new ProviderError(`${this.label} error: ${reported}`);
    return parsed.data;
  }

  private providerError(failure: unknown, deadline: IdleDeadline): ProviderError {
    if (failure instanceof ProviderError) return failure;
    if (deadline.cancelled) return new ProviderError("The request was cancelled.");
    if (deadline.timedOut) return new ProviderError(`${this.label} timed out.`);
    return new ProviderError(`Could not reach ${this.label}.`);
  }
}

// The client for an Ollama server at this address.
export function ollamaProvider(
  address: string = defaultOllamaUrl,
  options: { fetch?: Fetch; timers?: Timers } = {},
): OpenAICompatibleClient {
  return new OpenAICompatibleClient({
    id: "ollama",
    label: "Ollama",
    baseUrl: `${address.replace(/\/+$/, "")}/v1`,
    timeoutMs: 180_000,
    maxOutputTokens: 1024,
    ...options,
  });
}

function stopReasonOf(calls: number, finishReason: string | null): StopReason {
  if (calls > 0) return "tool_use";
  if (finishReason === "length") return "max_tokens";
  if (finishReason === "content_filter") return "refusal";
  return "end";
}

// Every field may be missing or null; other fields are ignored.
const text = z.string().nullish();
const chunkShape = z.object({
  choices: z
    .array(
      z.object({
        delta: z
          .object({
            content: text,
            tool_calls: z
              .array(
                z.object({
                  index: z.int().min(0).nullish(),
                  id: text,
                  function: z.object({ name: text, arguments: text }).nullish(),
                }),
              )
              .nullish(),
          })
          .nullish(),
        finish_reason: text,
      }),
    )
    .nullish(),
  usage: z.object({ prompt_tokens: z.number().nullish(), completion_tokens: z.number().nullish() }).nullish(),
  error: z.union([z.string(), z.object({ message: text })]).nullish(),
});

type Chunk = z.output<typeof chunkShape>;

// The error a chunk reports, cut to 300 characters; null for none.
function errorTextOf(error: Chunk["error"]): string | null {
  if (error === null || error === undefined) return null;
  const reported =
    typeof error === "string" ? error : error.message ? error.message : "The model server reported an error.";
  return reported === "" ? null : reported.slice(0, excerptLimit);
}

type WireMessage = Record<string, unknown>;

// The request body without `stream_options`, in the wire's field order.
function wireBody(request: ChatRequest, maxOutputTokens: number): Record<string, unknown> {
  const body: Record<string, unknown> = {
    model: request.model,
    messages: wireMessages(request),
    stream: true,
    max_tokens: maxOutputTokens,
  };
  if (request.tools.length)
    body.tools = request.tools.map((tool) => ({
      type: "function",
      function: { name: tool.name, description: tool.description, parameters: tool.inputSchema },
    }));
  return body;
}

export function wireMessages(request: ChatRequest): WireMessage[] {
  const out: WireMessage[] = [];
  if (request.system !== "") out.push({ role: "system", content: request.system });
  for (const message of request.messages) {
    if (message.role === "user") out.push(...userMessages(message));
    else out.push(assistantMessage(message));
  }
  return out;
}

function userMessages(message: ModelMessage): WireMessage[] {
  const out: WireMessage[] = [];
  for (const part of message.parts) {
    if (part.type === "tool_result") out.push({ role: "tool", tool_call_id: part.toolCallId, content: part.content });
  }
  if (message.parts.some((p) => p.type === "image")) {
    const content = message.parts.flatMap((part): WireMessage[] => {
      if (part.type === "text") return [{ type: "text", text: part.text }];
      if (part.type !== "image") return [];
      if (part.source.kind !== "base64") throw new ProviderError("An image was not loaded before the model call.");
      return [{ type: "image_url", image_url: { url: `data:${part.mediaType};base64,${part.source.data}` } }];
    });
    out.push({ role: "user", content });
  } else {
    const text = messageText(message);
    if (text !== "") out.push({ role: "user", content: text });
  }
  return out;
}

function assistantMessage(message: ModelMessage): WireMessage {
  const calls = message.parts.filter((p): p is ToolCallPart => p.type === "tool_call");
  const text = messageText(message);
  const wire: WireMessage = { role: "assistant", content: text === "" && calls.length ? null : text };
  if (calls.length)
    wire.tool_calls = calls.map((call) => ({
      id: call.id,
      type: "function",
      function: { name: call.name, arguments: isObject(call.input) ? JSON.stringify(call.input) : "{}" },
    }));
  return wire;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
