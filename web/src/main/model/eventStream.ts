// The server-sent events reader, as far as the `data` field goes: the data
// texts of a response body's events, in order.

// `onChunk` runs after every received chunk, before it is parsed (an idle
// deadline touches itself there).
export async function* readEventData(
  body: ReadableStream<Uint8Array>,
  onChunk?: () => void,
): AsyncGenerator<string, void, undefined> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  let data: string[] = [];
  let finished = false;

  // One line: an empty one ends an event; a comment is skipped; only the
  // "data" field counts.
  function* line(text: string): Generator<string> {
    if (text === "") {
      if (data.length) yield data.join("\n");
      data = [];
      return;
    }
    if (text.startsWith(":")) return;
    const colon = text.indexOf(":");
    const field = colon < 0 ? text : text.slice(0, colon);
    if (field !== "data") return;
    let value = colon < 0 ? "" : text.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    data.push(value);
  }

  // Every complete line in the buffer; a "\r" at its very end waits, since
  // a "\n" may follow in the next chunk.
  function* lines(): Generator<string> {
    for (;;) {
      const end = buffer.search(/[\r\n]/);
      if (end < 0) return;
      if (buffer[end] === "\r" && end === buffer.length - 1) return;
      const next = buffer[end] === "\r" && buffer[end + 1] === "\n" ? end + 2 : end + 1;
      const text = buffer.slice(0, end);
      buffer = buffer.slice(next);
      yield* line(text);
    }
  }

  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      onChunk?.();
      buffer += decoder.decode(value, { stream: true });
      yield* lines();
    }
    finished = true;
    buffer += decoder.decode();
    yield* lines();
    if (buffer !== "") {
      yield* line(buffer.replace(/\r$/, ""));
      buffer = "";
    }
    if (data.length) yield data.join("\n");
  } finally {
    // The consumer stopped early or reading failed.
    if (!finished) await reader.cancel().catch(() => undefined);
    reader.releaseLock();
  }
}
