// The model-call records that runs, prompts and dictation share.

import type { ImageType } from "../../shared/contracts/images";
import type { TokenUsage } from "./runEvents";

export type { TokenUsage };

// An image shared with a model. Only the "base64" kind can be sent; an
// image whose pixels were let go keeps its size but no data.
export type ImagePart = {
  type: "image";
  mediaType: ImageType;
  width: number;
  height: number;
  source: { kind: "base64"; data: string } | { kind: "released" };
};

export type TextPart = { type: "text"; text: string };
export type ToolCallPart = { type: "tool_call"; id: string; name: string; input: unknown };
export type ToolResultPart = { type: "tool_result"; toolCallId: string; content: string; isError: boolean };
export type MessagePart = TextPart | ImagePart | ToolCallPart | ToolResultPart;

export type ModelMessage = { role: "user" | "assistant"; parts: MessagePart[] };

// A tool as a model is offered it.
export type ToolSpec = { name: string; description: string; inputSchema: Record<string, unknown> };

export type ChatRequest = {
  model: string;
  // Empty means no system message.
  system: string;
  messages: ModelMessage[];
  tools: ToolSpec[];
};

export type StopReason = "tool_use" | "max_tokens" | "refusal" | "end";

export type ModelResult = { message: ModelMessage; stopReason: StopReason; usage: TokenUsage };

// What one streamed model call yields, in order; a successful stream ends
// with exactly one "done".
export type StreamEvent =
  | { type: "text_delta"; text: string }
  | { type: "tool_call_start"; id: string; name: string }
  | { type: "tool_call_delta"; id: string; inputJson: string }
  | { type: "tool_call_done"; id: string; name: string; input: unknown }
  | { type: "done"; result: ModelResult };

// A model server as runs and the dictation clean-up call it. `stream`
// fails with a `ProviderError`.
export type ModelProvider = {
  readonly id: string;
  stream(request: ChatRequest, cancelSignal?: AbortSignal): AsyncIterable<StreamEvent>;
};

// The text parts of a message, joined with line breaks.
export function messageText(message: ModelMessage): string {
  return message.parts
    .filter((p): p is TextPart => p.type === "text")
    .map((p) => p.text)
    .join("\n");
}
