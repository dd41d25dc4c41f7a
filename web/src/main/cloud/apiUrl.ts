// The cloud API address: an origin, https or plain http to a loopback host.

import { defaultApiUrl } from "../../shared/contracts/product";

export type NormalizedApiUrl = { ok: true; apiUrl: string } | { ok: false; message: string };

const loopbackHosts = new Set(["localhost", "127.0.0.1", "[::1]"]);

export function normalizeApiUrl(text: string): NormalizedApiUrl {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return { ok: false, message: `Enter a valid API URL, for example ${defaultApiUrl}` };
  }
  const secure = url.protocol === "https:";
  const loopback = url.protocol === "http:" && loopbackHosts.has(url.hostname);
  if (!secure && !loopback) {
    return { ok: false, message: "The API URL must use https (http is only allowed for localhost)." };
  }
  // The pages' content-security policy cannot name an IPv6 address, so the
  // page could never reach this one: say so now rather than "Cannot reach".
  if (!secure && url.hostname === "[::1]") {
    const port = url.port ? `:${url.port}` : "";
    return {
      ok: false,
      message: `Tessik cannot reach [::1] over plain http: use http://localhost${port} or http://127.0.0.1${port} instead.`,
    };
  }
  return { ok: true, apiUrl: url.origin };
}

// Every endpoint path is appended to this.
export function apiBase(apiUrl: string): string {
  return `${apiUrl.replace(/\/$/, "")}/api/v1`;
}
