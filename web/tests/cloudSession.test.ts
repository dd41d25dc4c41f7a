// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { normalizeApiUrl } from "../src/main/cloud/apiUrl";
import { CloudApiClient, cloudAllowed, fetchSubscription, planOf } from "../src/main/cloud/client";
import { ApiError, isNetworkFailure, SignedOutError } from "../src/main/cloud/errors";
import {
  parseStoredSession,
  plainJsonPost,
  sessionFromAuthReply,
  sessionText,
  signIn,
  type WebSession,
} from "../src/main/cloud/session";
import { startFakeCloud, type FakeCloud } from "../test-support/fakeCloud";
import { signedIn, testUser } from "../test-support/sessions";

let cloud: FakeCloud;
beforeEach(async () => {
  cloud = await startFakeCloud();
});
afterEach(async () => {
  await cloud.close();
});

const rejection = (promise: Promise<unknown>) =>
  promise.then(
    () => null,
    (failure: unknown) => failure,
  );

describe("API address", () => {
  it.each([
    ["http://localhost:8080/", { ok: true, apiUrl: "http://localhost:8080" }],
    ["  http://127.0.0.1:3000/x ", { ok: true, apiUrl: "http://127.0.0.1:3000" }],
    // The pages cannot reach an IPv6 address over plain http.
    [
      "http://[::1]:3000",
      {
        ok: false,
        message:
          "Tessik cannot reach [::1] over plain http: use http://localhost:3000 or http://127.0.0.1:3000 instead.",
      },
    ],
    ["https://api.example.com/api/v1?x=1", { ok: true, apiUrl: "https://api.example.com" }],
    ["https://api.example.com:443", { ok: true, apiUrl: "https://api.example.com" }],
    [
      "http://api.example.com",
      { ok: false, message: "The API URL must use https (http is only allowed for localhost)." },
    ],
    [
      "http://localhost.example.com",
      { ok: false, message: "The API URL must use https (http is only allowed for localhost)." },
    ],
    ["ftp://localhost", { ok: false, message: "The API URL must use https (http is only allowed for localhost)." }],
    ["api.tessik.app", { ok: false, message: "Enter a valid API URL, for example https://api.tessik.app" }],
  ])("%j", (text, result) => {
    expect(normalizeApiUrl(text)).toEqual(result);
  });
});

describe("stored session", () => {
  const good: WebSession = {
    token: "t",
    refreshToken: "",
    expiresAt: 1_900_000_000,
    apiUrl: "https://api.tessik.app",
    workspaceId: null,
    user: { id: "u", email: "a@b.c", name: "A" },
  };
  it("keeps only the record's fields, in order", () => {
    const stored = JSON.stringify({ ...good, extra: 1, user: { ...good.user, avatar: "x" } });
    expect(parseStoredSession(stored)).toEqual(good);
    expect(sessionText(good)).toBe(
      '{"token":"t","refreshToken":"","expiresAt":1900000000,"apiUrl":"https://api.tessik.app","workspaceId":null,"user":{"id":"u","email":"a@b.c","name":"A"}}',
    );
  });

  it.each([
    ["expiresAt as a text", { ...good, expiresAt: "1900000000" }],
    ["a user without a name", { ...good, user: { id: "u", email: "a@b.c" } }],
    ["an empty token", { ...good, token: "" }],
    ["a workspace id that is a number", { ...good, workspaceId: 3 }],
    ["plain http to another host", { ...good, apiUrl: "http://api.example.com" }],
    ["a list", [good]],
  ])("gives no session for %s", (_case, value) => {
    expect(parseStoredSession(JSON.stringify(value))).toBeNull();
  });

  it("gives no session for unusable text", () => {
    expect(parseStoredSession("not json")).toBeNull();
    expect(parseStoredSession(null)).toBeNull();
  });
});

describe("signing in", () => {
  it("signs in with the client identity and gets a session without a workspace", async () => {
    const user = cloud.addUser(testUser);
    const session = await signIn(cloud.apiUrl, "login", { email: " Ann@Example.com", password: testUser.password });
    expect(session).toMatchObject({ apiUrl: cloud.apiUrl, workspaceId: null, user: { id: user.id, name: "Ann" } });
    expect(cloud.requestsTo("POST", "/auth/login")[0].json).toEqual({
      email: " Ann@Example.com",
      password: testUser.password,
      client: { platform: "macos", name: "Tessik Desktop" },
    });
  });

  it("registers", async () => {
    const session = await signIn(cloud.apiUrl, "register", {
      name: "Bo",
      email: "bo@example.com",
      password: "12345678",
    });
    expect(session.user.name).toBe("Bo");
  });

  it("reports the service's refusal, and a missing reply as a network failure", async () => {
    const refused = await rejection(signIn(cloud.apiUrl, "login", { email: "x@example.com", password: "nope" }));
    expect(refused).toBeInstanceOf(ApiError);
    expect((refused as ApiError).message).toBe("Invalid email or password.");
    cloud.script("POST", "/auth/login", { destroy: true });
    expect(isNetworkFailure(await rejection(signIn(cloud.apiUrl, "login", { email: "a@b.co", password: "p" })))).toBe(
      true,
    );
  });

  it.each([
    [
      { token: "t", user: { id: "u", email: "e", name: "n" } },
      { expiresAt: 1000 + 900, refreshToken: "" },
    ],
    [
      { token: "t", expiresAt: 5, refreshToken: "r", user: { id: "u", email: "e", name: "n" } },
      { expiresAt: 5, refreshToken: "r" },
    ],
  ])("builds a session from a reply %#", (reply, fields) => {
    expect(sessionFromAuthReply(reply, "https://a.b", null, null, 1_000_999)).toMatchObject(fields);
  });

  it.each([[{ user: { id: "u" } }], [{ token: "t" }], [null], [{ token: "" }]])(
    "refuses an unexpected reply %j",
    (reply) => {
      expect(() => sessionFromAuthReply(reply, "https://a.b", null, null, 0)).toThrow(
        "The server returned an unexpected sign-in response.",
      );
    },
  );
});

describe("session manager", () => {
  it.each([
    [59, 1],
    [61, 0],
  ])("renews a token that expires in %i s before the next request: %i renewals", async (seconds, renewals) => {
    const now = Date.now();
    const { manager } = signedIn(cloud, { session: { expiresAt: Math.floor(now / 1000) + seconds }, now: () => now });
    await manager.client().workspaces.list();
    expect(cloud.refreshCount).toBe(renewals);
  });

  it("renews once for five requests that find the token due", async () => {
    const { manager, store } = signedIn(cloud, { session: { expiresAt: 0 } });
    const seen: (string | null)[] = [];
    manager.subscribe((s) => seen.push(s?.token ?? null));
    await Promise.all(Array.from({ length: 5 }, () => manager.client().workspaces.list()));
    expect(cloud.refreshCount).toBe(1);
    expect(store.saved).toHaveLength(1);
    expect(seen).toEqual([store.saved[0].token]);
    const used = cloud.requestsTo("GET", "/workspaces").map((r) => r.headers.authorization);
    expect(new Set(used)).toEqual(new Set([`Bearer ${manager.session.token}`]));
  });

  it("renews once for five requests refused with 401 together", async () => {
    const { manager } = signedIn(cloud);
    cloud.expireAccessTokens();
    await Promise.all(Array.from({ length: 5 }, () => manager.client().workspaces.list()));
    expect(cloud.refreshCount).toBe(1);
  });

  it("retries a request once: 401 after a renewal is the request's failure", async () => {
    const { manager } = signedIn(cloud);
    cloud.fail401(2);
    const failure = await rejection(manager.client().workspaces.list());
    expect(failure).toBeInstanceOf(ApiError);
    expect((failure as ApiError).status).toBe(401);
    expect(cloud.refreshCount).toBe(1);
    expect(cloud.requestsTo("GET", "/workspaces")).toHaveLength(2);
  });

  it("keeps the session when the renewal gets no reply", async () => {
    const { manager, store, session } = signedIn(cloud, { session: { expiresAt: 0 } });
    const seen: unknown[] = [];
    manager.subscribe((s) => seen.push(s));
    cloud.script("POST", "/auth/refresh", { destroy: true });
    const failure = await rejection(manager.client().workspaces.list());
    expect((failure as Error).message).toBe("Cannot reach the Tessik API to refresh your session.");
    expect(manager.session).toEqual(session);
    expect(store.saved).toEqual([]);
    expect(store.clears).toBe(0);
    expect(seen).toEqual([]);
    // The next request tries again.
    await manager.client().workspaces.list();
    expect(cloud.refreshCount).toBe(2);
  });

  it.each([401, 500])("ends the session when the renewal is refused with %i", async (status) => {
    const { manager, store } = signedIn(cloud, { session: { expiresAt: 0 } });
    const seen: unknown[] = [];
    manager.subscribe((s) => seen.push(s));
    cloud.script("POST", "/auth/refresh", { status, body: { message: "no" } });
    const failures = await Promise.all([1, 2].map(() => rejection(manager.client().workspaces.list())));
    for (const failure of failures) {
      expect(failure).toBeInstanceOf(SignedOutError);
      expect((failure as Error).message).toBe("Your session ended. Sign in again.");
    }
    expect(store.clears).toBe(1);
    expect(seen).toEqual([null]);
  });

  it("ends a session without a refresh token at its first 401", async () => {
    const { manager, store } = signedIn(cloud, { session: { refreshToken: "" } });
    cloud.fail401(1);
    expect(await rejection(manager.client().workspaces.list())).toBeInstanceOf(SignedOutError);
    expect(cloud.refreshCount).toBe(0);
    expect(store.clears).toBe(1);
  });

  it("keeps the workspace chosen while a renewal was running", async () => {
    const { manager } = signedIn(cloud, { session: { expiresAt: 0 } });
    cloud.script("POST", "/auth/refresh", { hold: "renew" });
    const renewal = manager.refresh();
    await cloud.whenRequested("POST", "/api/v1/auth/refresh");
    await manager.setWorkspace("ws-2");
    cloud.release("renew");
    const renewed = await renewal;
    expect(renewed.workspaceId).toBe("ws-2");
    expect(manager.session).toEqual(renewed);
  });

  it("saves before telling listeners, and tells none when the save fails", async () => {
    const { manager, store, session } = signedIn(cloud);
    const order: string[] = [];
    manager.subscribe(() => order.push(`first after ${store.saved.length} saves`));
    const stop = manager.subscribe(() => order.push("second"));
    await manager.setWorkspace("w2");
    stop();
    store.failSave = "session is too large";
    await expect(manager.setWorkspace("w3")).rejects.toBe("session is too large");
    expect(order).toEqual(["first after 1 saves", "second"]);
    expect(manager.session).toEqual({ ...session, workspaceId: "w3" });
  });

  it("tells no listener when clearing the stored session fails", async () => {
    const { manager, store } = signedIn(cloud);
    const seen: unknown[] = [];
    manager.subscribe((s) => seen.push(s));
    store.failClear = "cannot clear keychain: locked";
    await expect(manager.signOut()).rejects.toBe("cannot clear keychain: locked");
    expect(seen).toEqual([]);
  });

  it("signs out with the service when it has a refresh token, and ignores the service's failure", async () => {
    const { manager, store, session } = signedIn(cloud);
    cloud.script("POST", "/auth/logout", { status: 500 });
    await manager.signOut();
    expect(cloud.requestsTo("POST", "/auth/logout")[0].json).toEqual({ refreshToken: session.refreshToken });
    expect(store.clears).toBe(1);

    const bare = signedIn(cloud, { session: { refreshToken: "" } });
    await bare.manager.signOut();
    expect(cloud.requestsTo("POST", "/auth/logout")).toHaveLength(1);
    expect(bare.store.clears).toBe(1);
  });

  it("sends no request with a token through a redirect", async () => {
    const { manager } = signedIn(cloud);
    cloud.script("GET", "/workspaces", { status: 302, headers: { location: `${cloud.url}/elsewhere` } });
    expect(isNetworkFailure(await rejection(manager.client().workspaces.list()))).toBe(true);
    expect(cloud.requests.filter((r) => r.path === "/elsewhere")).toEqual([]);
  });
});

describe("client replies", () => {
  // [reply status, body text, the error's message from the client, from a plain post]
  const errors: [number, string, string, string][] = [
    [
      400,
      JSON.stringify({ message: ["name is required", "email is invalid"] }),
      "name is required, email is invalid",
      "name is required, email is invalid",
    ],
    [409, JSON.stringify({ error: "Conflict here" }), "Conflict here", "Request failed (409)"],
    [502, "<html>Bad gateway</html>", "Request failed (502)", "Request failed (502)"],
    [422, JSON.stringify({ message: "Too long" }), "Too long", "Too long"],
  ];
  it.each(errors)("status %i with %s", async (status, text, fromClient, fromPlainPost) => {
    const fake = async () => new Response(text, { status });
    const clientFailure = await rejection(new CloudApiClient("https://x/api/v1/", fake).request("GET", "/a"));
    expect(clientFailure).toMatchObject({ name: "ApiError", status, message: fromClient });
    const plainFailure = await rejection(plainJsonPost(fake, "https://x", {}));
    expect(plainFailure).toMatchObject({ name: "ApiError", status, message: fromPlainPost });
  });

  it("reads an empty body as null and text as text", async () => {
    const client = (text: string | null, status = 200) =>
      new CloudApiClient("https://x/api/v1", async () => new Response(text, { status }));
    await expect(client(null, 204).request("DELETE", "/a")).resolves.toBeNull();
    await expect(client("plain").request("GET", "/a")).resolves.toBe("plain");
    await expect(client('{"a":1}').request("GET", "/a")).resolves.toEqual({ a: 1 });
  });

  it("encodes ids as one path segment each", async () => {
    const { manager, workspaceId } = signedIn(cloud);
    await rejection(manager.client().conversations(workspaceId).deleteImage("c/../x", "i?d#1"));
    expect(cloud.requests.at(-1)?.path).toBe(
      `/api/v1/workspaces/${workspaceId}/conversations/c%2F..%2Fx/images/i%3Fd%231`,
    );
  });

  it("reads a subscription, and none for an error status", async () => {
    const { manager, workspaceId } = signedIn(cloud);
    const base = manager.client().base;
    const subscription = await fetchSubscription(manager.fetchWithAuth, base, workspaceId);
    expect(cloudAllowed(manager.session, subscription)).toBe(true);
    expect(cloudAllowed({ workspaceId: null }, subscription)).toBe(false);
    expect(planOf(subscription)).toBe("pro");
    expect(await fetchSubscription(manager.fetchWithAuth, base, "no-such-workspace")).toBeNull();
    expect(planOf(null)).toBe("free");
    expect(cloudAllowed(manager.session, { planId: "free" })).toBe(false);
  });

  it("round-trips images and the dictation services", async () => {
    const { manager, workspaceId } = signedIn(cloud);
    const client = manager.client();
    const assistantId = cloud.addAssistant(workspaceId, { name: "Guide" });
    const conversation = await client.conversations(workspaceId).create({ assistantId, title: "Hi" });
    const png = Uint8Array.of(0x89, 0x50, 0x4e, 0x47);
    const { imageId } = await client.conversations(workspaceId).uploadImage(conversation.id, png, "image/png");
    const back = await client.conversations(workspaceId).image(conversation.id, imageId);
    expect(back).toEqual({ bytes: png, contentType: "image/png" });

    const dictation = client.dictation(workspaceId);
    await dictation.addEntry({ kind: "term", phrase: "tessik", replacement: "Tessik" });
    expect(await dictation.dictionary()).toMatchObject([{ kind: "term", phrase: "tessik", scope: "user" }]);
    const transcript = await dictation.transcribe(
      new Blob([Uint8Array.of(1, 2)], { type: "audio/wav" }),
      "dictation.wav",
    );
    expect(transcript).toEqual({ text: cloud.transcript });
    const cleaned = await dictation.cleanup({
      transcript: " hi ",
      style: "auto",
      vocabulary: { terms: [], snippets: [] },
    });
    expect(cleaned).toEqual({ text: "hi", cleanedByModel: true });
  });
});
