// One operation per cloud endpoint that the pages call. Every request goes
// through the fetch function it was built with (the session manager's
// `fetchWithAuth`, which adds a fresh bearer token); ids in paths are
// encoded as one path segment each. No request has a time limit of its own
// and no reply comes from a cache.

import type { DictationStyle, DictationVocabulary } from "../../shared/contracts/dictation";
import { ApiError } from "./errors";
import { errorMessage, replyValue, type FetchFunction } from "./replies";

export const segment = (id: string) => encodeURIComponent(id);

export type WorkspaceEntry = { id: string; name: string; role: string };
export type Subscription = { planId?: string; entitlements?: { cloudModels?: boolean }; [more: string]: unknown };
export type Assistant = { id: string; name: string; model: string; instructions: string; brand?: unknown };
export type DictionaryEntry = {
  id: string;
  kind: "term" | "snippet";
  phrase: string;
  replacement: string | null;
  scope: "user" | "workspace";
};
export type CleanupResult = { text: string; cleanedByModel: boolean; [more: string]: unknown };

export class CloudApiClient {
  constructor(
    readonly base: string,
    private readonly fetchFn: FetchFunction,
  ) {}

  url(path: string): string {
    return `${this.base.replace(/\/$/, "")}${path}`;
  }

  // A JSON request; a status outside 200-299 fails with ApiError.
  async request<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    const headers: Record<string, string> = { accept: "application/json" };
    if (body !== undefined) headers["content-type"] = "application/json";
    const response = await this.fetchFn(this.url(path), {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: "no-store",
    });
    return (await readReply(response)) as T;
  }

  // A multipart form POST; the form sets its own content type.
  async upload<T = unknown>(path: string, form: FormData): Promise<T> {
    const response = await this.fetchFn(this.url(path), {
      method: "POST",
      headers: { accept: "application/json" },
      body: form,
      cache: "no-store",
    });
    return (await readReply(response)) as T;
  }

  async postBytes<T = unknown>(path: string, bytes: Uint8Array, contentType: string, signal?: AbortSignal): Promise<T> {
    const response = await this.fetchFn(this.url(path), {
      method: "POST",
      headers: { accept: "application/json", "content-type": contentType },
      body: bytes as BodyInit,
      cache: "no-store",
      signal,
    });
    return (await readReply(response)) as T;
  }

  async getBytes(path: string, signal?: AbortSignal): Promise<{ bytes: Uint8Array; contentType: string }> {
    const response = await this.fetchFn(this.url(path), { method: "GET", cache: "no-store", signal });
    if (!response.ok) await readReply(response);
    return {
      bytes: new Uint8Array(await response.arrayBuffer()),
      contentType: response.headers.get("content-type") ?? "application/octet-stream",
    };
  }

  readonly workspaces = {
    list: () => this.request<WorkspaceEntry[]>("GET", "/workspaces"),
    create: (name: string) => this.request<{ id: string }>("POST", "/workspaces", { name }),
    get: (ws: string) => this.request<{ name: string }>("GET", `/workspaces/${segment(ws)}`),
  };

  assistants(ws: string) {
    return { list: () => this.request<Assistant[]>("GET", `/workspaces/${segment(ws)}/assistants`) };
  }

  conversations(ws: string) {
    const base = `/workspaces/${segment(ws)}/conversations`;
    return {
      create: (fields: { assistantId: string; title?: string }) =>
        this.request<{ id: string }>("POST", base, { assistantId: fields.assistantId, title: fields.title }),
      send: (c: string, message: { content: string; surface: "text" | "voice"; imageIds?: string[] }) =>
        this.request<{ id: string }>("POST", `${base}/${segment(c)}/messages`, {
          content: message.content,
          surface: message.surface,
          ...(message.imageIds ? { imageIds: message.imageIds } : {}),
        }),
      uploadImage: (c: string, bytes: Uint8Array, mediaType: string | undefined, signal?: AbortSignal) =>
        this.postBytes<{ imageId: string }>(
          `${base}/${segment(c)}/images`,
          bytes,
          mediaType || "application/octet-stream",
          signal,
        ),
      image: (c: string, imageId: string, signal?: AbortSignal) =>
        this.getBytes(`${base}/${segment(c)}/images/${segment(imageId)}`, signal),
      deleteImage: (c: string, imageId: string) =>
        this.request<void>("DELETE", `${base}/${segment(c)}/images/${segment(imageId)}`),
    };
  }

  deleteConversation(ws: string, c: string): Promise<void> {
    return this.request<void>("DELETE", `/workspaces/${segment(ws)}/conversations/${segment(c)}`);
  }

  runs(ws: string) {
    return {
      get: (runId: string) => this.request<unknown>("GET", `/workspaces/${segment(ws)}/runs/${segment(runId)}`),
    };
  }

  toolCalls(ws: string) {
    return {
      decide: (toolCallId: string, decision: "approve" | "deny") =>
        this.request<void>("POST", `/workspaces/${segment(ws)}/tool-calls/${segment(toolCallId)}/decision`, {
          decision,
        }),
    };
  }

  dictation(ws: string) {
    const base = `/workspaces/${segment(ws)}/dictation`;
    return {
      vocabulary: () => this.request<unknown>("GET", `${base}/vocabulary`),
      dictionary: () => this.request<DictionaryEntry[]>("GET", `${base}/dictionary`),
      addEntry: (entry: { kind: "term" | "snippet"; phrase: string; replacement: string | null }) =>
        this.request<void>("POST", `${base}/dictionary`, {
          kind: entry.kind,
          phrase: entry.phrase,
          replacement: entry.replacement,
        }),
      removeEntry: (entryId: string) => this.request<void>("DELETE", `${base}/dictionary/${segment(entryId)}`),
      transcribe: (audio: Blob, fileName?: string, language?: string) => {
        const form = new FormData();
        form.append("file", audio, fileName || "dictation");
        if (language !== undefined) form.append("language", language);
        return this.upload<{ text: string }>(`${base}/transcriptions`, form);
      },
      cleanup: (request: {
        transcript: string;
        style: DictationStyle;
        appKey?: string;
        vocabulary: DictationVocabulary;
      }) =>
        this.request<CleanupResult>("POST", `${base}/cleanup`, {
          transcript: request.transcript,
          style: request.style,
          appKey: request.appKey,
          vocabulary: request.vocabulary,
        }),
      command: (request: { selection: string; instruction: string }) =>
        this.request<CleanupResult>("POST", `${base}/command`, {
          selection: request.selection,
          instruction: request.instruction,
        }),
    };
  }
}

// The body as a value; a status outside 200-299 fails with ApiError.
async function readReply(response: Response): Promise<unknown> {
  const body = replyValue(await response.text());
  if (response.ok) return body;
  throw new ApiError(response.status, errorMessage(body, response.status, true), body);
}

// The workspace's subscription; an error status means none. Read through
// `fetchWithAuth` because the caller needs the raw reply.
export async function fetchSubscription(
  fetchWithAuth: FetchFunction,
  base: string,
  ws: string,
): Promise<Subscription | null> {
  const response = await fetchWithAuth(`${base}/workspaces/${segment(ws)}/subscription`, {
    method: "GET",
    cache: "no-store",
  });
  if (!response.ok) {
    void response.body?.cancel().catch(() => undefined);
    return null;
  }
  return JSON.parse(await response.text()) as Subscription;
}

// "Cloud is allowed": a session with a workspace whose subscription lets it
// use the cloud models.
export function cloudAllowed(
  session: { workspaceId: string | null } | null,
  subscription: Subscription | null,
): boolean {
  return session?.workspaceId != null && subscription?.entitlements?.cloudModels === true;
}

// The plan shown for a subscription.
export function planOf(subscription: Subscription | null): string {
  return typeof subscription?.planId === "string" ? subscription.planId : "free";
}
