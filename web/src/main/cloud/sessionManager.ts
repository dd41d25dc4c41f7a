// Owns the signed-in session: renews the access token 60 seconds before it
// expires or after a 401 (one renewal at a time, one retry per request),
// stores every new record, and tells its listeners when the session changes
// or ends. Tokens go only into request headers and the store, never into
// page storage, text on screen or logs.

import { coreCommands } from "../../shared/bridge";
import { apiBase } from "./apiUrl";
import { CloudApiClient } from "./client";
import { ApiError, isNetworkFailure, SignedOutError } from "./errors";
import { platformFetch, type FetchFunction } from "./replies";
import { plainJsonPost, sessionFromAuthReply, sessionText, type WebSession } from "./session";

export type SessionStore = { save(session: WebSession): Promise<void>; clear(): Promise<void> };

// The keychain, through the core.
export const keychainSessionStore: SessionStore = {
  save: async (session) => void (await coreCommands.sessionSave(sessionText(session))),
  clear: async () => void (await coreCommands.sessionClear()),
};

export type SessionListener = (session: WebSession | null) => void;

export type SessionManagerOptions = { fetch?: FetchFunction; now?: () => number };

// A token this close to its expiry (in seconds) is renewed first.
const renewAheadSeconds = 60;

export class SessionManager {
  private current: WebSession;
  private listeners: SessionListener[] = [];
  private renewal: Promise<WebSession> | null = null;
  private ended = false;
  private readonly fetchFn: FetchFunction;
  private readonly now: () => number;

  constructor(
    session: WebSession,
    private readonly store: SessionStore,
    options: SessionManagerOptions = {},
  ) {
    this.current = session;
    this.fetchFn = options.fetch ?? platformFetch;
    this.now = options.now ?? Date.now;
  }

  get session(): WebSession {
    return this.current;
  }

  subscribe(listener: SessionListener): () => void {
    this.listeners.push(listener);
    return () => {
      this.listeners = this.listeners.filter((l) => l !== listener);
    };
  }

  client(): CloudApiClient {
    return new CloudApiClient(apiBase(this.current.apiUrl), this.fetchWithAuth);
  }

  setWorkspace(id: string | null): Promise<void> {
    return this.replace({ ...this.current, workspaceId: id });
  }

  // Sends the request with a fresh bearer token (replacing any authorization
  // header it had); after a 401 it renews once and sends it once more. A
  // request with a token follows no redirect.
  readonly fetchWithAuth = async (url: string, request: RequestInit = {}): Promise<Response> => {
    const token = await this.freshToken();
    const first = await this.fetchFn(url, withBearer(request, token));
    if (first.status !== 401) return first;
    void first.body?.cancel().catch(() => undefined);
    // Renewed meanwhile by another request: its token is the one to use.
    const renewed = this.current.token !== token ? this.current : await this.refresh();
    return this.fetchFn(url, withBearer(request, renewed.token));
  };

  // The token to use now; renewed first when it is due and can be renewed.
  // Without a refresh token the token is used until the service refuses it.
  async freshToken(): Promise<string> {
    const { token, refreshToken, expiresAt } = this.current;
    const due = this.now() >= (expiresAt - renewAheadSeconds) * 1000;
    if (due && refreshToken !== "") return (await this.refresh()).token;
    return token;
  }

  // Renews the access token; a renewal already running is shared.
  refresh(): Promise<WebSession> {
    if (!this.renewal) {
      this.renewal = this.renew().finally(() => {
        this.renewal = null;
      });
    }
    return this.renewal;
  }

  // Tells the service (ignoring any failure), then ends the session.
  async signOut(): Promise<void> {
    const { refreshToken, apiUrl } = this.current;
    if (refreshToken !== "") {
      await plainJsonPost(this.fetchFn, `${apiBase(apiUrl)}/auth/logout`, { refreshToken }).catch(() => undefined);
    }
    await this.end();
  }

  // Makes the record current at once, saves it, then tells the listeners.
  // A failed save goes to the caller and no listener is told.
  async replace(session: WebSession): Promise<void> {
    this.current = session;
    await this.store.save(session);
    for (const listener of [...this.listeners]) listener(session);
  }

  // Clears the stored session, then tells the listeners with null.
  async end(): Promise<void> {
    this.ended = true;
    await this.store.clear();
    for (const listener of [...this.listeners]) listener(null);
  }

  private async renew(): Promise<WebSession> {
    const { refreshToken, apiUrl } = this.current;
    if (refreshToken === "" || this.ended) return this.signedOut();
    let reply: unknown;
    try {
      reply = await plainJsonPost(this.fetchFn, `${apiBase(apiUrl)}/auth/refresh`, { refreshToken });
    } catch (failure) {
      if (isNetworkFailure(failure)) throw new Error("Cannot reach the Tessik API to refresh your session.");
      if (failure instanceof ApiError) return this.signedOut();
      throw failure;
    }
    // A session ended meanwhile stays ended.
    if (this.ended) throw new SignedOutError();
    const { workspaceId, user } = this.current;
    const renewed = sessionFromAuthReply(reply, apiUrl, workspaceId, user, this.now());
    await this.replace(renewed);
    return renewed;
  }

  private async signedOut(): Promise<never> {
    if (!this.ended) await this.end();
    throw new SignedOutError();
  }
}

function withBearer(request: RequestInit, token: string): RequestInit {
  const headers = new Headers(request.headers);
  headers.set("authorization", `Bearer ${token}`);
  return { cache: "no-store", ...request, headers, redirect: "error" };
}
