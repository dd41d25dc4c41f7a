// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { startFakeCloud, sse, type FakeCloud } from "../test-support/fakeCloud";
import { signedIn } from "../test-support/sessions";

let cloud: FakeCloud;
beforeEach(async () => {
  cloud = await startFakeCloud({ origins: ["http://localhost:5173"] });
});
afterEach(async () => {
  await cloud.close();
});

describe("fake cloud", () => {
  it("answers a preflight from the page's origin only", async () => {
    const preflight = (origin: string) =>
      fetch(`${cloud.url}/api/v1/workspaces`, {
        method: "OPTIONS",
        headers: { origin, "access-control-request-method": "GET", "access-control-request-headers": "authorization" },
      });
    const allowed = await preflight("http://localhost:5173");
    expect(allowed.headers.get("access-control-allow-origin")).toBe("http://localhost:5173");
    expect(allowed.headers.get("access-control-allow-headers")).toContain("authorization");
    const other = await preflight("http://evil.example");
    expect(other.headers.get("access-control-allow-origin")).toBeNull();
  });

  it("refuses a body that breaks the service's rules, naming the field", async () => {
    const reply = await fetch(`${cloud.url}/api/v1/auth/login`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ email: "not-an-address", password: "x", client: { platform: "macos", name: "T" } }),
    });
    expect(reply.status).toBe(400);
    expect(await reply.json()).toEqual({ message: ["email: Invalid email address"] });
  });

  it("writes a stream up to a gate, and the rest once it opens", async () => {
    const { manager, workspaceId } = signedIn(cloud);
    const c = cloud.addConversation(workspaceId);
    cloud.queueRun({
      id: "r",
      stream: { chunks: 4, frames: [{ data: { type: "heartbeat" } }, { gate: "more" }, { comment: "x" }] },
    });
    await manager.client().conversations(workspaceId).send(c, { content: "hi", surface: "text" });
    const reply = await manager.fetchWithAuth(`${manager.client().base}/workspaces/${workspaceId}/runs/r/events`);
    const reader = reply.body!.getReader();
    const decoder = new TextDecoder();
    let text = "";
    // Written in pieces of 4 bytes (the reader may get several at once).
    while (text.length < sse({ data: { type: "heartbeat" } }).length) {
      const { value } = await reader.read();
      text += decoder.decode(value);
    }
    expect(text).toBe('data: {"type":"heartbeat"}\n\n');
    cloud.release("more");
    let rest = "";
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      rest += decoder.decode(value);
    }
    expect(rest).toBe(": x\n\n");
  });
});
