// Only the newest screenshot is sent with a model request: every other
// image becomes a line saying that one was shared. The run keeps its
// images; only what is sent changes.

import { screenshotPlaceholder } from "../../shared/contracts/images";
import type { ChatRequest, ModelProvider } from "../model/records";

function lastIndexOf<T>(items: readonly T[], matches: (item: T) => boolean): number {
  for (let i = items.length - 1; i >= 0; i--) if (matches(items[i])) return i;
  return -1;
}

export function keepLatestImage(request: ChatRequest): ChatRequest {
  const m = lastIndexOf(request.messages, (message) => message.parts.some((part) => part.type === "image"));
  if (m < 0) return request;
  const p = lastIndexOf(request.messages[m].parts, (part) => part.type === "image");
  return {
    ...request,
    messages: request.messages.map((message, i) => ({
      ...message,
      parts: message.parts.map((part, j) =>
        part.type === "image" && !(i === m && j === p) ? { type: "text" as const, text: screenshotPlaceholder } : part,
      ),
    })),
  };
}

export function withLatestImageOnly(provider: ModelProvider): ModelProvider {
  return { id: provider.id, stream: (request, signal) => provider.stream(keepLatestImage(request), signal) };
}
