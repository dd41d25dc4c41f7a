// Puts together the tool calls of one streamed completion from their
// deltas. A delta names its call by index, by id, or by nothing at all (the
// call last spoken of); arguments arrive as pieces of JSON text.

import type { StreamEvent } from "./records";

export type ToolCallDelta = {
  index?: number | null;
  id?: string | null;
  function?: { name?: string | null; arguments?: string | null } | null;
};

export type AssembledCall = { id: string; name: string; input: unknown };

type Call = { id: string; name: string | null; args: string; started: boolean };

export class ToolCallAssembler {
  private readonly calls = new Map<number, Call>();
  private readonly indexOfId = new Map<string, number>();
  private lastIndex = 0;
  private nextIndex = 0;

  constructor(private readonly newId: () => string = () => `call_${crypto.randomUUID()}`) {}

  push(delta: ToolCallDelta): StreamEvent[] {
    const index = this.indexOf(delta);
    this.lastIndex = index;
    this.nextIndex = Math.max(this.nextIndex, index + 1);
    let call = this.calls.get(index);
    if (!call) {
      call = { id: delta.id ? delta.id : this.newId(), name: null, args: "", started: false };
      this.calls.set(index, call);
      this.indexOfId.set(call.id, index);
    }
    const name = delta.function?.name;
    if (call.name === null && name) call.name = name;
    const piece = delta.function?.arguments ?? "";
    call.args += piece;

    if (call.name === null) return [];
    if (!call.started) {
      call.started = true;
      const events: StreamEvent[] = [{ type: "tool_call_start", id: call.id, name: call.name }];
      if (call.args !== "") events.push({ type: "tool_call_delta", id: call.id, inputJson: call.args });
      return events;
    }
    return piece === "" ? [] : [{ type: "tool_call_delta", id: call.id, inputJson: piece }];
  }

  // The named calls in index order; a call that never got a name is dropped.
  finish(): AssembledCall[] {
    return [...this.calls.entries()]
      .sort(([a], [b]) => a - b)
      .flatMap(([, call]) =>
        call.name === null ? [] : [{ id: call.id, name: call.name, input: parseArgs(call.args) }],
      );
  }

  private indexOf(delta: ToolCallDelta): number {
    if (typeof delta.index === "number") return delta.index;
    if (delta.id) return this.indexOfId.get(delta.id) ?? this.nextIndex;
    return this.lastIndex;
  }
}

// {} for no arguments, the parsed JSON when it parses, else the raw text.
function parseArgs(args: string): unknown {
  if (args.trim() === "") return {};
  try {
    return JSON.parse(args);
  } catch {
    return args;
  }
}
