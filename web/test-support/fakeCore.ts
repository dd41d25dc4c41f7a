// A fake core for the pages: it answers the commands a test scripts,
// refuses what the window's permission set refuses (the desktop
// application's own table, see permissionTable.ts), runs the event channel
// between windows as the shell does, and records every call.
//
// One FakeCore serves any number of windows. Unit tests give a page the
// in-process page interface of a window:
//
//   const core = new FakeCore().reply("status", { paired: false, ... });
//   window.__TESSIK_SHELL__ = core.shell("main");
//
// The end-to-end fixture (e2e/fixture.ts) connects real pages in the
// browser to the same object, running the shell's real injected script.
//
// Events the core sends: `core.emit("activity", entry)` to every window,
// `core.emitTo("assistant", "assistant:shown", null)` to one. Pages that
// emit reach each other through it in the same way.

import type { EventRecord, ShellInterface } from "../src/shared/shell";
import { allowed } from "./permissionTable";

export type CallContext = { window: string };
// A command's reply, or a thrown text (or error) for its failure.
export type CommandHandler = (args: Record<string, unknown>, call: CallContext) => unknown;

export type CallRecord = { window: string; command: string; args: Record<string, unknown> };

// The shell's answer to one call, as its message handler sends it.
export type CallReply = { ok: true; value: unknown } | { ok: false; error: string };

// A window's page as the core reaches it: a registered callback is run with
// an event record. May be asynchronous (a page in the browser); deliveries
// to one window keep their order.
export type PageEnd = { deliver(callback: number, record: EventRecord): void | Promise<void> };

type Listener = { id: number; window: string; event: string; label: string | null; callback: number };

type Waiter = { matches: () => boolean; resolve: () => void };

// The same rule as the shell's event channel.
const eventName = /^[A-Za-z0-9\-/:_]+$/;
const badEventName = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// What crossing the channel does to a value: JSON text and back.
function overTheWire<T>(value: T): T {
  return value === undefined ? (null as T) : JSON.parse(JSON.stringify(value));
}

function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return "Unexpected error";
}

export class FakeCore {
  readonly calls: CallRecord[] = [];
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly pages = new Map<string, { end: PageEnd; queue: Promise<void> }>();
  private listeners: Listener[] = [];
  private nextEventId = 1;
  private waiters: Waiter[] = [];

  // Scripts a command. A handler that throws fails the command with the
  // thrown text; an allowed command without a handler is "not found".
  handle(command: string, handler: CommandHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  // The command always replies with this value.
  reply(command: string, value: unknown): this {
    return this.handle(command, () => value);
  }

  // The command always fails with this text.
  fail(command: string, text: string): this {
    return this.handle(command, () => {
      throw text;
    });
  }

  // The arguments of every call of a command, in order.
  callsOf(command: string, window?: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.command === command && (!window || c.window === window)).map((c) => c.args);
  }

  // Resolves once the command has been called `count` times in all.
  whenCalled(command: string, count = 1): Promise<Record<string, unknown>> {
    return this.when(() => this.callsOf(command).length >= count).then(() => this.callsOf(command)[count - 1]);
  }

  // Resolves once a page of that window (any window when not given) listens
  // for the event; emit after this and the page cannot miss it.
  whenListening(event: string, window?: string): Promise<void> {
    return this.when(() => this.listening(event, window) > 0);
  }

  listening(event: string, window?: string): number {
    return this.listeners.filter((l) => l.event === event && (!window || l.window === window)).length;
  }

  // A page was loaded in the window; a page it replaces takes its listeners
  // with it.
  attach(window: string, end: PageEnd): void {
    this.listeners = this.listeners.filter((l) => l.window !== window);
    this.pages.set(window, { end, queue: Promise.resolve() });
  }

  // The page interface of one window inside this process, shaped like the
  // one the shell injects.
  shell(window: string): ShellInterface & PageEnd {
    const callbacks = new Map<number, (record: EventRecord) => void>();
    let next = 1;
    const page = {
      invoke: async (command: string, args?: Record<string, unknown>) => {
        const reply = await this.call(window, String(command), args ?? {});
        if (reply.ok) return reply.value;
        throw reply.error;
      },
      callback(handler: (record: EventRecord) => void) {
        const id = next++;
        callbacks.set(id, handler);
        return id;
      },
      forget(id: number) {
        callbacks.delete(id);
      },
      deliver(id: number, record: EventRecord) {
        callbacks.get(id)?.(record);
      },
    };
    this.attach(window, page);
    return page;
  }

  // One call from a window's page, answered as the shell answers it: the
  // permission check first, then the event channel or the command's handler.
  async call(window: string, command: string, rawArgs: unknown): Promise<CallReply> {
    const args = overTheWire((rawArgs ?? {}) as Record<string, unknown>);
    this.calls.push({ window, command, args });
    this.wake();
    if (!allowed(window, command)) return { ok: false, error: `Command ${command} not allowed by ACL` };
    try {
      const channel = this.eventChannel(window, command, args);
      if (channel) return { ok: true, value: channel.value };
      const handler = this.handlers.get(command);
      if (!handler) return { ok: false, error: `Command ${command} not found` };
      return { ok: true, value: overTheWire(await handler(args, { window })) };
    } catch (failure) {
      return { ok: false, error: failureText(failure) };
    }
  }

  // A core event to every window.
  emit(event: string, payload: unknown = null): void {
    this.deliver(null, event, payload);
  }

  // A core event to the windows with that label.
  emitTo(label: string, event: string, payload: unknown = null): void {
    this.deliver(label, event, payload);
  }

  // Resolves once every delivery so far has reached its page.
  async delivered(): Promise<void> {
    await Promise.all([...this.pages.values()].map((p) => p.queue));
  }

  private eventChannel(window: string, command: string, args: Record<string, unknown>): { value: unknown } | null {
    switch (command) {
      case "plugin:event|listen": {
        const event = this.eventOf(args);
        const label = this.labelOf(args, command);
        const callback = args.handler;
        if (typeof callback !== "number" || !Number.isInteger(callback) || callback < 0)
          throw `invalid args \`handler\` for command \`${command}\``;
        const id = this.nextEventId++;
        this.listeners.push({ id, window, event, label, callback });
        this.wake();
        return { value: id };
      }
      case "plugin:event|unlisten": {
        const event = this.eventOf(args);
        this.listeners = this.listeners.filter(
          (l) => !(l.window === window && l.event === event && l.id === args.eventId),
        );
        return { value: null };
      }
      case "plugin:event|emit":
        this.deliver(null, this.eventOf(args), args.payload ?? null);
        return { value: null };
      case "plugin:event|emit_to": {
        const label = this.labelOf(args, command);
        this.deliver(label, this.eventOf(args), args.payload ?? null);
        return { value: null };
      }
      default:
        return null;
    }
  }

  private eventOf(args: Record<string, unknown>): string {
    const event = args.event;
    if (typeof event !== "string") throw "invalid args `event`: expected a string";
    if (!eventName.test(event)) throw badEventName;
    return event;
  }

  private labelOf(args: Record<string, unknown>, command: string): string | null {
    const target = args.target as { kind?: unknown; label?: unknown } | undefined;
    if (!target || target.kind === "Any") return null;
    if (target.kind !== "AnyLabel") throw `invalid args \`target\` for command \`${command}\``;
    if (typeof target.label !== "string")
      throw `invalid args \`target\` for command \`${command}\`: a target of kind AnyLabel needs a label`;
    return target.label;
  }

  private deliver(label: string | null, event: string, payload: unknown): void {
    const sent = overTheWire(payload);
    for (const listener of this.listeners) {
      if (listener.event !== event) continue;
      if (label !== null && listener.window !== label) continue;
      // A listener bound to one label hears events for every window and
      // those sent to that label.
      if (listener.label !== null && label !== null && listener.label !== label) continue;
      const page = this.pages.get(listener.window);
      if (!page) continue;
      const record: EventRecord = { event, id: listener.id, payload: sent };
      page.queue = page.queue.then(() => page.end.deliver(listener.callback, record)).catch(() => undefined);
    }
  }

  private when(matches: () => boolean): Promise<void> {
    if (matches()) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push({ matches, resolve }));
  }

  private wake(): void {
    const ready = this.waiters.filter((w) => w.matches());
    this.waiters = this.waiters.filter((w) => !ready.includes(w));
    for (const w of ready) w.resolve();
  }
}
