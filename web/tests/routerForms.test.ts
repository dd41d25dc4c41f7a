import { describe, expect, it } from "vitest";
import {
  argsPreview,
  comboProblem,
  mergeFolders,
  moveStep,
  newComboDraft,
  pairingCodeText,
  parseModels,
  parsePort,
  parsePrices,
  stepFromValue,
} from "../src/main/settings/routerForms";

describe("port field", () => {
  it.each([
    ["1023", null],
    ["65536", null],
    ["123456", null],
    [" 8080 ", 8080],
    ["1024", 1024],
    ["65535", 65535],
    ["80a", null],
    ["", null],
    ["+8080", null],
  ])("%j gives %j", (text, port) => {
    expect(parsePort(text)).toBe(port);
  });
});

describe("connection form", () => {
  it("splits models at commas and blanks and drops duplicates", () => {
    expect(parseModels("a,b  a")).toEqual(["a", "b"]);
    expect(parseModels(" ,, ")).toEqual([]);
  });

  it("reads one price line per model, the later line winning", () => {
    expect(parsePrices("gpt-4o 2.5 10\n\n  mini 0 0.6\ngpt-4o 3 12")).toEqual({
      ok: true,
      prices: { "gpt-4o": { inputPerMTok: 3, outputPerMTok: 12 }, mini: { inputPerMTok: 0, outputPerMTok: 0.6 } },
    });
  });

  it.each(["gpt-4o 2.5", "gpt-4o -1 2", "gpt-4o 1 2 3", "gpt-4o one 2", "gpt-4o Infinity 1", "m 0x10 1"])(
    "refuses the whole text for %j",
    (line) => {
      expect(parsePrices(`ok 1 2\n${line}`)).toEqual({
        ok: false,
        message: `“${line}” is not “model input output” with two prices of 0 or more.`,
      });
    },
  );

  it("cuts a long bad line to 60 characters in the message", () => {
    const line = "x".repeat(70);
    const result = parsePrices(line);
    expect(result.ok === false && result.message).toBe(
      `“${"x".repeat(60)}” is not “model input output” with two prices of 0 or more.`,
    );
  });
});

describe("combo editor", () => {
  const step = { connectionId: "ollama", model: "qwen3" };
  it.each([
    [{ name: "-fast", steps: [step] }, "Use lowercase letters, digits and “-”, starting with a letter or digit, up to 40 characters."],
    [{ name: "Fast", steps: [step] }, "Use lowercase letters, digits and “-”, starting with a letter or digit, up to 40 characters."],
    [{ name: "a".repeat(41), steps: [step] }, "Use lowercase letters, digits and “-”, starting with a letter or digit, up to 40 characters."],
    [{ name: "fast", steps: [] }, "Add at least one step."],
    [{ name: "fast", steps: Array(9).fill(step) }, "A combo has at most 8 steps."],
    [{ name: "fast", steps: [step, { connectionId: "ollama", model: " " }] }, "Pick a model for every step."],
    [{ name: "9-fast", steps: Array(8).fill(step) }, null],
  ])("%j: %j", (fields, problem) => {
    expect(comboProblem({ ...newComboDraft(), ...fields })).toBe(problem);
  });

  it.each([
    ["c1::gpt-4o", { connectionId: "c1", model: "gpt-4o" }],
    ["ollama::qwen3:4b::x", { connectionId: "ollama", model: "qwen3:4b::x" }],
    ["::gpt", null],
    ["c1::", null],
    ["plain", null],
  ])("choice %j gives %j", (value, expected) => {
    expect(stepFromValue(value)).toEqual(expected);
  });

  it("moves steps but never the first one up or the last one down", () => {
    const steps = [
      { connectionId: "a", model: "1" },
      { connectionId: "b", model: "2" },
    ];
    expect(moveStep(steps, 0, -1)).toEqual(steps);
    expect(moveStep(steps, 1, 1)).toEqual(steps);
    expect(moveStep(steps, 1, -1).map((s) => s.connectionId)).toEqual(["b", "a"]);
  });
});

describe("device agent texts", () => {
  it("adds picked folders after the current ones without duplicates", () => {
    expect(mergeFolders(["/a"], "/a")).toEqual(["/a"]);
    expect(mergeFolders(["/a"], ["/b", "/a", "/b"])).toEqual(["/a", "/b"]);
    expect(mergeFolders(["/a"], null)).toEqual(["/a"]);
  });

  it("cuts long arguments to 240 characters and an ellipsis", () => {
    expect(argsPreview(undefined)).toBe("{}");
    const long = argsPreview({ text: "x".repeat(300) });
    expect(long).toHaveLength(241);
    expect(long.endsWith("…")).toBe(true);
  });

  it("splits the pairing code after four characters", () => {
    expect(pairingCodeText("ABCD1234")).toBe("ABCD-1234");
  });
});
