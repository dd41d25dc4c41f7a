// The signed-in session record, and signing in: an e-mail address and a
// password become a bearer access token with its refresh token.

import { apiBase, normalizeApiUrl } from "./apiUrl";
import { ApiError } from "./errors";
import { errorMessage, platformFetch, type FetchFunction } from "./replies";

export type SessionUser = { id: string; email: string; name: string };

export type WebSession = {
  token: string;
  // Empty when the service gave none.
  refreshToken: string;
  // Seconds since the Unix epoch.
  expiresAt: number;
  apiUrl: string;
  workspaceId: string | null;
  user: SessionUser;
};

export const clientIdentity = { platform: "macos", name: "Tessik Desktop" } as const;

const unexpectedReply = "The server returned an unexpected sign-in response.";

// The record's JSON text, fields in the record's order; this is what the
// keychain keeps.
export function sessionText(session: WebSession): string {
  const { token, refreshToken, expiresAt, apiUrl, workspaceId, user } = session;
  return JSON.stringify({
    token,
    refreshToken,
    expiresAt,
    apiUrl,
    workspaceId,
    user: { id: user.id, email: user.email, name: user.name },
  });
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function userOf(value: unknown): SessionUser | null {
  if (!isRecord(value)) return null;
  const { id, email, name } = value;
  if (typeof id !== "string" || typeof email !== "string" || typeof name !== "string") return null;
  return { id, email, name };
}

// The check applied to the text that the keychain gave back. An address
// that is not a cloud API address (plain http to another host) is refused
// too: the token would travel in the clear.
export function parseStoredSession(text: string | null | undefined): WebSession | null {
  if (typeof text !== "string") return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(value)) return null;
  const { token, refreshToken, expiresAt, apiUrl, workspaceId } = value;
  const user = userOf(value.user);
  if (!user || typeof token !== "string" || token === "" || typeof refreshToken !== "string") return null;
  if (typeof expiresAt !== "number" || !Number.isFinite(expiresAt)) return null;
  if (typeof apiUrl !== "string" || apiUrl === "") return null;
  if (workspaceId !== null && typeof workspaceId !== "string") return null;
  const address = normalizeApiUrl(apiUrl);
  if (!address.ok || address.apiUrl !== apiUrl) return null;
  return { token, refreshToken, expiresAt, apiUrl, workspaceId, user };
}

// A session from the reply of sign-in, registration or renewal.
export function sessionFromAuthReply(
  reply: unknown,
  apiUrl: string,
  workspaceId: string | null,
  fallbackUser: SessionUser | null,
  nowMs: number,
): WebSession {
  if (!isRecord(reply) || typeof reply.token !== "string" || reply.token === "") throw new Error(unexpectedReply);
  const user = userOf(reply.user) ?? fallbackUser;
  if (!user) throw new Error(unexpectedReply);
  const expiresAt =
    typeof reply.expiresAt === "number" && Number.isFinite(reply.expiresAt)
      ? reply.expiresAt
      : Math.floor(nowMs / 1000) + 900;
  const refreshToken = typeof reply.refreshToken === "string" ? reply.refreshToken : "";
  return { token: reply.token, refreshToken, expiresAt, apiUrl, workspaceId, user };
}

// A JSON post without a bearer token (sign-in, registration, renewal and
// sign-out). It carries a password or a refresh token, so it follows no
// redirect.
export async function plainJsonPost(fetchFn: FetchFunction, url: string, body: unknown): Promise<unknown> {
  const response = await fetchFn(url, {
    method: "POST",
    headers: { "content-type": "application/json", accept: "application/json" },
    body: JSON.stringify(body),
    cache: "no-store",
    redirect: "error",
  });
  const text = await response.text();
  let value: unknown = null;
  try {
    value = text === "" ? null : JSON.parse(text);
  } catch {
    value = null;
  }
  if (response.ok) return value;
  throw new ApiError(response.status, errorMessage(value, response.status, false), value);
}

export type SignInMode = "login" | "register";
export type SignInFields = { email: string; password: string } | { name: string; email: string; password: string };

export type SignInOptions = { fetch?: FetchFunction; now?: () => number };

// Signs in or registers; the caller normalised the address first. The new
// session has no workspace yet. The fields go out as the user typed them.
export async function signIn(
  apiUrl: string,
  mode: SignInMode,
  fields: SignInFields,
  options: SignInOptions = {},
): Promise<WebSession> {
  const reply = await plainJsonPost(options.fetch ?? platformFetch, `${apiBase(apiUrl)}/auth/${mode}`, {
    ...fields,
    client: clientIdentity,
  });
  return sessionFromAuthReply(reply, apiUrl, null, null, (options.now ?? Date.now)());
}
