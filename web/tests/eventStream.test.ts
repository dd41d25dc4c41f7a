import { describe, expect, it } from "vitest";
import { readEventData } from "../src/main/model/eventStream";

const encoder = new TextEncoder();

// A body that hands out these byte pieces, one per read; `cancelled` tells
// whether the reader gave it up.
function body(pieces: Uint8Array[]) {
  const state = { cancelled: false };
  let i = 0;
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (i < pieces.length) controller.enqueue(pieces[i++]);
      else controller.close();
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { stream, state };
}

async function collect(pieces: Uint8Array[], onChunk?: () => void): Promise<string[]> {
  const out: string[] = [];
  for await (const data of readEventData(body(pieces).stream, onChunk)) out.push(data);
  return out;
}

const text =
  ": hello\r\n" +
  'data: {"type":"text.delta","delta":"héllo 😀"}\r\n\r\n' +
  "event: ignored\nid: 7\ndata:first\ndata:  second\n\n" +
  "data\r\rdata: after CR\r\r" +
  "retry: 10\n\n" +
  "data: last without a blank line";
const expected = [
  '{"type":"text.delta","delta":"héllo 😀"}',
  "first\n second",
  "",
  "after CR",
  "last without a blank line",
];

describe("event-stream reader", () => {
  it("reads the data of each event, whatever the line endings", async () => {
    expect(await collect([encoder.encode(text)])).toEqual(expected);
  });

  it("gives the same events for every cut into two pieces and for single bytes", async () => {
    const bytes = encoder.encode(text);
    for (let at = 1; at < bytes.length; at++) {
      expect(await collect([bytes.subarray(0, at), bytes.subarray(at)]), `cut at ${at}`).toEqual(expected);
    }
    const singles = [...bytes].map((b) => Uint8Array.of(b));
    expect(await collect(singles)).toEqual(expected);
  });

  it("runs the callback once per chunk, before parsing it", async () => {
    const seen: number[] = [];
    let chunks = 0;
    const pieces = [encoder.encode("data: a\n"), encoder.encode("\ndata: b\n\n")];
    for await (const _data of readEventData(body(pieces).stream, () => chunks++)) seen.push(chunks);
    expect(seen).toEqual([2, 2]);
  });

  it("gives up the body when the consumer stops early", async () => {
    const { stream, state } = body([encoder.encode("data: a\n\ndata: b\n\n"), encoder.encode("data: c\n\n")]);
    for await (const data of readEventData(stream)) {
      expect(data).toBe("a");
      break;
    }
    expect(state.cancelled).toBe(true);
  });

  it("passes a failure of the body on", async () => {
    let reads = 0;
    const stream = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (reads++ === 0) controller.enqueue(encoder.encode("data: a\n\n"));
        else controller.error(new TypeError("network error"));
      },
    });
    const seen: string[] = [];
    await expect(
      (async () => {
        for await (const data of readEventData(stream)) seen.push(data);
      })(),
    ).rejects.toThrow("network error");
    expect(seen).toEqual(["a"]);
  });
});
