// Reading the body of a cloud reply.

// Empty text is null, JSON text its value, any other text stays text.
export function replyValue(text: string): unknown {
  if (text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// The message of an error body, in order of preference: "message" as text,
// "message" as a list (joined), then (for the client only) "error" as text.
export function errorMessage(body: unknown, status: number, readErrorField: boolean): string {
  if (typeof body === "object" && body !== null) {
    const { message, error } = body as { message?: unknown; error?: unknown };
    if (typeof message === "string") return message;
    if (Array.isArray(message)) return message.join(", ");
    if (readErrorField && typeof error === "string") return error;
  }
  return `Request failed (${status})`;
}

export type FetchFunction = (input: string, init?: RequestInit) => Promise<Response>;

// The platform's fetch, called as a plain function.
export const platformFetch: FetchFunction = (input, init) => fetch(input, init);
