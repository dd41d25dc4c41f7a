import { describe } from "vitest";
import { runEvent as ev, toolCallRecord } from "../test-support/runEvents";
import { testUser } from "../test-support/sessions";
import { expect, test, type App } from "./fixture";

const harness = "/e2e/harness/harness.html";

// A user with a workspace and an assistant, signed in on the main window.
async function signedIn(app: App) {
  const user = app.cloud.addUser(testUser);
  const ws = app.cloud.addWorkspace("Acme");
  app.cloud.addAssistant(ws, { name: "Guide" });
  const stored: string[] = [];
  app.core.handle("session_save", (args) => void stored.push(String(args.session)));
  app.core.handle("session_load", () => stored.at(-1) ?? null);
  app.core.handle("session_clear", () => void stored.push("cleared"));
  const main = await app.open("main", { path: harness });
  const shown = await main.page.evaluate(
    ([apiUrl, email, password]) => window.tessik.flow.signIn(apiUrl, email, password),
    [app.cloud.apiUrl, ` ${testUser.email.toUpperCase()}`, testUser.password] as const,
  );
  expect(shown).toEqual({
    apiUrl: app.cloud.apiUrl,
    workspaceId: null,
    user: { id: user.id, email: user.email, name: "Ann" },
  });
  expect(await main.page.evaluate(() => window.tessik.flow.chooseFirstWorkspace())).toMatchObject({
    workspaceId: ws,
    cloudAllowed: true,
  });
  return { main, ws, stored };
}

describe("the cloud from the pages", () => {
  test("signing in keeps the session in the keychain only", async ({ app }) => {
    const { main, stored, ws } = await signedIn(app);
    const [first, second] = stored.map((text) => JSON.parse(text));
    expect(Object.keys(first)).toEqual(["token", "refreshToken", "expiresAt", "apiUrl", "workspaceId", "user"]);
    expect(first.workspaceId).toBeNull();
    expect(second.workspaceId).toBe(ws);
    expect(app.cloud.secrets()).toContain(first.token);
    // The browser asked the cloud first, as it does for every JSON post.
    expect(app.cloud.requestsTo("OPTIONS", "/auth/login")).toHaveLength(1);
    const storage = await main.page.evaluate(() => ({ ...localStorage }));
    expect(JSON.parse(storage["tessik.prefs"])).toMatchObject({ apiUrl: app.cloud.apiUrl, offline: false });

    // A new page finds the session again through the core.
    await main.page.reload();
    expect(await main.page.evaluate(() => window.tessik.flow.restore())).toMatchObject({ workspaceId: ws });

    await main.page.evaluate(() => window.tessik.flow.signOut());
    expect(stored.at(-1)).toBe("cleared");
    expect(app.cloud.requestsTo("POST", "/auth/logout")).toHaveLength(1);
  });

  test("a refused sign-in shows the service's message", async ({ app }) => {
    const main = await app.open("main", { path: harness });
    app.allowProblems(/status of 401/);
    const failure = await main.page.evaluate(
      (apiUrl) =>
        window.tessik.flow.signIn(apiUrl, "nobody@example.com", "wrong").catch((e: Error) => `${e.name}: ${e.message}`),
      app.cloud.apiUrl,
    );
    expect(failure).toBe("ApiError: Invalid email or password.");
    expect(app.core.callsOf("session_save")).toEqual([]);
  });

  test("a streamed cloud run, with a tool call the user approves", async ({ app }) => {
    const { main } = await signedIn(app);
    const pending = toolCallRecord("t1", "run-1", "pending_approval");
    app.cloud.queueRun({
      id: "run-1",
      stream: {
        chunks: 7,
        frames: [
          { data: ev.delta("run-1", "Let me open ") },
          { comment: "keep-alive" },
          { data: ev.delta("run-1", "Calendar…") },
          { data: ev.toolCall("run-1", pending) },
          { gate: "decision:t1" },
          { data: ev.heartbeat("run-1") },
          { data: ev.toolCall("run-1", toolCallRecord("t1", "run-1", "approved")) },
          {
            data: ev.toolResult("run-1", toolCallRecord("t1", "run-1", "succeeded", { result: { output: "Opened." } })),
          },
          { data: ev.completed("run-1", "Calendar is open.") },
        ],
      },
    });
    await main.page.evaluate(() => window.tessik.flow.send("Open my calendar"));
    const approve = main.page.getByRole("button", { name: "Approve open_app" });
    await approve.click();
    await expect(main.page.evaluate(() => window.tessik.flow.outcome())).resolves.toEqual({
      status: "completed",
      output: "Calendar is open.",
    });
    expect(app.cloud.decisions).toEqual([{ toolCallId: "t1", decision: "approve" }]);
    await expect
      .poll(() => main.page.locator("#timeline li").allTextContents())
      .toEqual(["user: Open my calendar", "assistant: Let me open Calendar…", "open_app succeeded"]);
    // The conversation is kept with its cloud marks, and nothing more.
    const stored = await main.page.evaluate(() =>
      Object.entries(localStorage)
        .filter(([key]) => key.startsWith("tessik.conversation."))
        .map(([, v]) => JSON.parse(v)),
    );
    expect(stored).toHaveLength(1);
    expect(stored[0].entries.find((e: { kind: string }) => e.kind === "tool")).toMatchObject({
      status: "succeeded",
      cloud: true,
    });
  });

  test("a cloud run without a stream is polled once a second until it ends", async ({ app }) => {
    const { main } = await signedIn(app);
    await app.clock.install();
    const call = (status: Parameters<typeof toolCallRecord>[2]) => [toolCallRecord("t1", "run-2", status)];
    app.cloud.queueRun({
      id: "run-2",
      stream: { status: 404 },
      records: [
        { status: "running", toolCalls: call("dispatched") },
        { status: "running", toolCalls: call("succeeded") },
        { status: "completed", output: "Done polling.", toolCalls: call("succeeded") },
      ],
    });
    app.allowProblems(/status of 404/);
    await main.page.evaluate(() => window.tessik.flow.send("Poll please"));
    await app.cloud.whenRequested("GET", /\/runs\/run-2$/, 1);
    for (const polls of [2, 3]) {
      await app.clock.runFor(1000);
      await app.cloud.whenRequested("GET", /\/runs\/run-2$/, polls);
    }
    await expect(main.page.evaluate(() => window.tessik.flow.outcome())).resolves.toEqual({
      status: "completed",
      output: "Done polling.",
    });
    expect(app.cloud.requestsTo("GET", /\/runs\/run-2$/)).toHaveLength(3);
    await expect
      .poll(() => main.page.locator("#timeline li").allTextContents())
      .toEqual(["user: Poll please", "open_app succeeded", "assistant: Done polling."]);
  });

  test("a stream that ends early hands over to polling without losing or doubling text", async ({ app }) => {
    const { main } = await signedIn(app);
    await app.clock.install();
    app.cloud.queueRun({
      id: "run-3",
      stream: {
        chunks: [3, 11],
        frames: [{ data: ev.delta("run-3", "Half ") }, { data: ev.delta("run-3", "way") }],
        end: "destroy",
      },
      records: [{ status: "completed", output: "Half way", toolCalls: [] }],
    });
    app.allowProblems(/ERR_INCOMPLETE_CHUNKED_ENCODING/);
    await main.page.evaluate(() => window.tessik.flow.send("Go"));
    await expect(main.page.evaluate(() => window.tessik.flow.outcome())).resolves.toEqual({
      status: "completed",
      output: "Half way",
    });
    // The timeline renders after the outcome is known.
    await expect
      .poll(() => main.page.locator("#timeline li").allTextContents())
      .toEqual(["user: Go", "assistant: Half way"]);
  });

  test("an expired token is renewed once for the run's requests", async ({ app }) => {
    const { main } = await signedIn(app);
    app.cloud.expireAccessTokens();
    app.allowProblems(/status of 401/);
    app.cloud.queueRun({ id: "run-4", stream: { frames: [{ data: ev.completed("run-4", "Fresh.") }] } });
    await main.page.evaluate(() => window.tessik.flow.send("Hello"));
    await expect(main.page.evaluate(() => window.tessik.flow.outcome())).resolves.toMatchObject({
      status: "completed",
    });
    expect(app.cloud.refreshCount).toBe(1);
    // The workspace choice, then the renewal.
    expect(await main.page.evaluate(() => window.tessik.flow.sessionLog())).toEqual(["changed", "changed"]);
    // The keychain got the renewed session; the page's storage did not.
    expect(app.core.callsOf("session_save")).toHaveLength(3);
  });

  test("cancelling a streamed run ends it on the service and in the timeline", async ({ app }) => {
    const { main } = await signedIn(app);
    app.cloud.queueRun({
      id: "run-5",
      stream: {
        frames: [{ data: ev.toolCall("run-5", toolCallRecord("t5", "run-5", "pending_approval")) }],
        end: "hold",
      },
    });
    await main.page.evaluate(() => window.tessik.flow.send("Do something"));
    await main.page.getByRole("button", { name: "Deny open_app" }).waitFor();
    await main.page.evaluate(() => window.tessik.flow.cancel());
    await expect(main.page.evaluate(() => window.tessik.flow.outcome())).resolves.toEqual({
      status: "cancelled",
      output: "",
    });
    expect(app.cloud.requestsTo("POST", /\/runs\/run-5\/cancel$/)).toHaveLength(1);
    await expect
      .poll(() => main.page.locator("#timeline li").allTextContents())
      .toEqual(["user: Do something", "open_app expired"]);
  });
});
