// The Ollama server's own API, as the main page uses it: is it running and
// which models does it hold, what can one model do, and pulling a model
// with progress. Chat goes through the OpenAI-compatible client instead.

import { defaultOllamaUrl } from "../../shared/contracts/models";
import { sanitizeText } from "../../shared/contracts/text";
import type { Fetch } from "./openaiClient";

export type OllamaModel = { name: string; sizeBytes: number };
export type OllamaStatus = { running: boolean; models: OllamaModel[] };
export type Capabilities = { capabilities: string[] } | { error: string };
export type PullProgress = { status: string; completedBytes: number; totalBytes: number };

// What the first-run setup offers to copy when no server answers.
export const ollamaInstallHint = "curl -fsSL https://ollama.com/install.sh | sh";

const pageFetch: Fetch = (input, init) => fetch(input, init);

// Never fails: a server that cannot be reached reads as not running.
export async function listOllamaModels(
  address: string = defaultOllamaUrl,
  signal?: AbortSignal,
  fetcher: Fetch = pageFetch,
): Promise<OllamaStatus> {
  try {
    const response = await fetcher(`${address}/api/tags`, { method: "GET", signal });
    if (!response.ok) {
      void response.body?.cancel().catch(() => undefined);
      return { running: false, models: [] };
    }
    const body = (await response.json()) as { models?: unknown } | null;
    const listed = Array.isArray(body?.models) ? body.models : [];
    const models = listed.flatMap((entry: { name?: unknown; size?: unknown } | null) =>
      typeof entry?.name === "string"
        ? [{ name: entry.name, sizeBytes: typeof entry.size === "number" ? entry.size : 0 }]
        : [],
    );
    return { running: true, models };
  } catch {
    return { running: false, models: [] };
  }
}

// A name without a tag means its "latest" tag.
export function hasOllamaModel(models: readonly OllamaModel[], name: string): boolean {
  const wanted = name.includes(":") ? name : `${name}:latest`;
  return models.some((m) => m.name === wanted);
}

// Successful answers only, keyed by address and model, for the page's life.
const capabilityCache = new Map<string, string[]>();

export function clearCapabilityCache(): void {
  capabilityCache.clear();
}

// Never fails; an error is answered, never cached.
export async function getOllamaCapabilities(
  model: string,
  address: string = defaultOllamaUrl,
  signal?: AbortSignal,
  fetcher: Fetch = pageFetch,
): Promise<Capabilities> {
  const key = `${address}|${model}`;
  const cached = capabilityCache.get(key);
  if (cached) return { capabilities: [...cached] };
  try {
    const response = await fetcher(`${address}/api/show`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ model }),
      signal,
    });
    if (!response.ok) {
      void response.body?.cancel().catch(() => undefined);
      // Ollama answers 404 for a model it has not pulled.
      if (response.status === 404) return { error: `${model} is not pulled in Ollama, so it cannot be checked.` };
      return { error: `Ollama could not describe ${model} (${response.status}).` };
    }
    const body = (await response.json()) as { capabilities?: unknown } | null;
    const listed = body?.capabilities;
    if (!Array.isArray(listed) || !listed.every((c) => typeof c === "string"))
      return { error: `Ollama did not list the capabilities of ${model}.` };
    capabilityCache.set(key, [...listed]);
    return { capabilities: [...listed] };
  } catch {
    return { error: `Could not reach Ollama at ${address} to check ${model}.` };
  }
}

// Completes when the server says "success"; fails with a message for the
// user. Each progress line the server sends reaches `onProgress`.
export async function pullOllamaModel(
  model: string,
  onProgress: (progress: PullProgress) => void,
  address: string = defaultOllamaUrl,
  signal?: AbortSignal,
  fetcher: Fetch = pageFetch,
): Promise<void> {
  let response: Response;
  try {
    response = await fetcher(`${address}/api/pull`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ model, stream: true }),
      signal,
    });
  } catch (failure) {
    if (signal?.aborted) throw failure;
    throw new Error(`Could not reach Ollama at ${address} to pull ${model}.`);
  }
  if (!response.ok || !response.body) {
    const reason = response.ok ? null : await serverError(response);
    throw new Error(`Ollama could not pull ${model} (${response.status}${reason ? `: ${reason}` : ""}).`);
  }
  let succeeded = false;
  for await (const line of ndjsonLines(response.body)) {
    if (line.trim() === "") continue;
    const progress = JSON.parse(line) as { status?: unknown; completed?: unknown; total?: unknown; error?: unknown };
    const failed = typeof progress.error === "string" ? shownReason(progress.error) : "";
    if (failed !== "") throw new Error(`Ollama could not pull ${model}: ${failed}.`);
    if (progress.status === "success") succeeded = true;
    onProgress({
      status: typeof progress.status === "string" ? progress.status : "",
      completedBytes: typeof progress.completed === "number" ? progress.completed : 0,
      totalBytes: typeof progress.total === "number" ? progress.total : 0,
    });
  }
  if (!succeeded) throw new Error(`Pulling ${model} stopped before it finished.`);
}

export const maxReasonChars = 200;

// A server's own words as a person reads them: one line, without control
// characters, at most 200 characters.
function shownReason(text: string): string {
  const line = sanitizeText(text).replace(/\s+/g, " ").trim().replace(/[.\s]+$/, "");
  return line.length <= maxReasonChars ? line : `${line.slice(0, maxReasonChars - 1)}…`;
}

// The "error" of a refusal's JSON body, or its text when it is not JSON;
// null when it says nothing. Reads at most 4 KiB of the body.
async function serverError(response: Response): Promise<string | null> {
  let text: string;
  try {
    text = await boundedText(response, 4096);
  } catch {
    return null;
  }
  let reason = text;
  try {
    const body = JSON.parse(text) as { error?: unknown } | null;
    if (body && typeof body === "object") reason = typeof body.error === "string" ? body.error : "";
  } catch {
    // Not JSON: the text itself.
  }
  const shown = shownReason(reason);
  return shown === "" ? null : shown;
}

async function boundedText(response: Response, limit: number): Promise<string> {
  if (!response.body) return "";
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let text = "";
  try {
    while (text.length < limit) {
      const { done, value } = await reader.read();
      if (done) break;
      text += decoder.decode(value, { stream: true });
    }
  } finally {
    void reader.cancel().catch(() => undefined);
  }
  return text.slice(0, limit);
}

// The share of a pull done, as a whole per cent; 0 while the size is unknown.
export function pullPercent(progress: PullProgress): number {
  return progress.totalBytes > 0 ? Math.round((progress.completedBytes / progress.totalBytes) * 100) : 0;
}

// The body's lines as they arrive; the text after the last line break waits
// for the next chunk, and is a last line when the body ends.
async function* ndjsonLines(body: ReadableStream<Uint8Array>): AsyncGenerator<string> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  let finished = false;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      let end: number;
      while ((end = buffer.indexOf("\n")) >= 0) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 1);
        yield line;
      }
    }
    finished = true;
    buffer += decoder.decode();
    if (buffer !== "") yield buffer;
  } finally {
    if (!finished) await reader.cancel().catch(() => undefined);
    reader.releaseLock();
  }
}
