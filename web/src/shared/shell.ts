// The shell's page interface: calling the core's commands and the shell's
// own, and the event channel shared by every window. The desktop shell
// injects `window.__TESSIK_SHELL__` into each of its pages before any page
// script runs; everything here goes through it, so a test injects a fake
// core the same way (web/test-support/fakeCore.ts).

export type EventRecord = {
  event: string;
  id: number;
  payload: unknown;
};

export type EventHandler = (record: EventRecord) => void;

export type ListenTarget = { kind: "Any" } | { kind: "AnyLabel"; label: string };

export interface ShellInterface {
  // Resolves with the command's reply; rejects with its error text.
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // Registers a page function that the shell may call back; returns its id.
  callback(handler: EventHandler): number;
  // Drops a registered function.
  forget(id: number): void;
}

declare global {
  interface Window {
    __TESSIK_SHELL__?: ShellInterface;
  }
}

function shell(): ShellInterface {
  const found = window.__TESSIK_SHELL__;
  if (!found) throw new Error("This page runs outside the Tessik app.");
  return found;
}

export function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return shell().invoke(command, args);
}

// A label text listens for the events of that window; an object is taken as
// the target itself.
function listenTarget(target: string | ListenTarget | undefined): ListenTarget {
  if (typeof target === "string") return { kind: "AnyLabel", label: target };
  return target ?? { kind: "Any" };
}

// Listens for an event; resolves to a function that stops listening. The
// handle drops the page's handler first, then tells the shell.
export async function listen(event: string, handler: EventHandler, target?: string | ListenTarget) {
  const ipc = shell();
  const callback = ipc.callback(handler);
  let eventId: unknown;
  try {
    eventId = await ipc.invoke("plugin:event|listen", { event, target: listenTarget(target), handler: callback });
  } catch (failure) {
    ipc.forget(callback);
    throw failure;
  }
  return () => {
    ipc.forget(callback);
    // Nothing is left to undo on the page when the shell refuses.
    void ipc.invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}

// Sends an event to every window.
export async function emit(event: string, payload: unknown = null): Promise<void> {
  await invoke("plugin:event|emit", { event, payload });
}

// Sends an event to the windows with that label.
export async function emitTo(label: string, event: string, payload: unknown = null): Promise<void> {
  await invoke("plugin:event|emit_to", { target: { kind: "AnyLabel", label }, event, payload });
}
