// The model-call records that runs, prompts and dictation share.

import type { ImageType } from "../../shared/contracts/images";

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
