import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { emit, emitTo, failureText, invoke, listen, type EventHandler, type ShellInterface } from "../src/shared/shell";

// A stand-in for the interface the desktop shell injects.
class FakeShell implements ShellInterface {
  calls: { command: string; args: Record<string, unknown> | undefined }[] = [];
  callbacks = new Map<number, EventHandler>();
  replies = new Map<string, () => Promise<unknown>>();
  private next = 1;

  invoke(command: string, args?: Record<string, unknown>) {
    this.calls.push({ command, args });
    const reply = this.replies.get(command);
    return reply ? reply() : Promise.resolve(null);
  }
  callback(handler: EventHandler) {
    const id = this.next++;
    this.callbacks.set(id, handler);
    return id;
  }
  forget(id: number) {
    this.callbacks.delete(id);
  }
}

let fake: FakeShell;
beforeEach(() => {
  fake = new FakeShell();
  window.__TESSIK_SHELL__ = fake;
});
afterEach(() => {
  delete window.__TESSIK_SHELL__;
});

describe("shell page interface", () => {
  it("passes a command and its arguments through and hands back the reply", async () => {
    fake.replies.set("status", () => Promise.resolve({ paired: false }));
    await expect(invoke("status")).resolves.toEqual({ paired: false });
    await invoke("session_save", { session: "{}" });
    expect(fake.calls).toEqual([
      { command: "status", args: {} },
      { command: "session_save", args: { session: "{}" } },
    ]);
  });

  it("passes a rejection on unchanged", async () => {
    fake.replies.set("status", () => Promise.reject("Command status not allowed by ACL"));
    await expect(invoke("status")).rejects.toBe("Command status not allowed by ACL");
  });

  it("listens through the shell and stops listening with the handle", async () => {
    fake.replies.set("plugin:event|listen", () => Promise.resolve(41));
    const seen: unknown[] = [];
    const stop = await listen("activity", (record) => seen.push(record.payload));

    expect(fake.calls[0]).toEqual({
      command: "plugin:event|listen",
      args: { event: "activity", target: { kind: "Any" }, handler: 1 },
    });
    fake.callbacks.get(1)?.({ event: "activity", id: 41, payload: { kind: "stopped" } });
    expect(seen).toEqual([{ kind: "stopped" }]);

    stop();
    expect(fake.callbacks.size).toBe(0);
    expect(fake.calls[1]).toEqual({ command: "plugin:event|unlisten", args: { event: "activity", eventId: 41 } });
  });

  it("drops its callback when the shell refuses to listen", async () => {
    fake.replies.set("plugin:event|listen", () => Promise.reject("Command plugin:event|listen not allowed by ACL"));
    await expect(listen("activity", () => undefined)).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    expect(fake.callbacks.size).toBe(0);
  });

  it("emits to every window or to one label", async () => {
    await emit("walkthrough:next");
    await emitTo("assistant", "assistant:killed", true);
    expect(fake.calls).toEqual([
      { command: "plugin:event|emit", args: { event: "walkthrough:next", payload: null } },
      {
        command: "plugin:event|emit_to",
        args: { target: { kind: "AnyLabel", label: "assistant" }, event: "assistant:killed", payload: true },
      },
    ]);
  });

  it("says so when the page runs outside the app", () => {
    delete window.__TESSIK_SHELL__;
    expect(() => invoke("status")).toThrow("This page runs outside the Tessik app.");
  });

  it.each([
    ["a text", "session is too large", "session is too large"],
    ["an error", new Error("boom"), "boom"],
    ["nothing", undefined, "Unexpected error"],
    ["a plain object", { message: "x" }, "Unexpected error"],
  ])("turns %s into a failure text", (_name, failure, text) => {
    expect(failureText(failure)).toBe(text);
  });
});
