import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  captureScreen,
  checkScreenshot,
  imageFromCapturedEvent,
  imageFromDownload,
  isScreenRecordingError,
  screenRecordingGranted,
} from "../src/main/runs/screenshots";
import { imageBytes } from "../src/main/model/images";
import { FakeCore } from "../test-support/fakeCore";
import { screenshotOutput } from "../test-support/scriptedModel";

const pngData = (JSON.parse(screenshotOutput(1, 1)) as { image_png_base64: string }).image_png_base64;
const shot = (fields: Record<string, unknown>) =>
  JSON.stringify({ image_png_base64: pngData, width: 10, height: 10, ...fields });
const reason = (output: string) => {
  const checked = checkScreenshot(output, "screen");
  return checked.ok ? "accepted" : checked.error.replace(/^The screenshot could not be used: (.*)\.$/, "$1");
};

describe("screenshot checks", () => {
  it.each([
    ["not JSON", "nope", "the capture result was not understood"],
    ["a JSON list", "[]", "the capture result was not understood"],
    ["no data", shot({ image_png_base64: "" }), "the image data is missing or damaged"],
    ["data of a bad length", shot({ image_png_base64: `${pngData}A` }), "the image data is missing or damaged"],
    [
      "data with a foreign character",
      shot({ image_png_base64: `${pngData.slice(0, -4)}ab-=` }),
      "the image data is missing or damaged",
    ],
    [
      "three closing =",
      shot({ image_png_base64: `${pngData.slice(0, -4)}A===` }),
      "the image data is missing or damaged",
    ],
    ["no width", shot({ width: undefined }), "the image size is missing"],
    ["a fractional height", shot({ height: 2.5 }), "the image size is missing"],
    ["a zero width", shot({ width: 0 }), "the image size is missing"],
    ["exactly 2 MB", shot({ image_png_base64: `iVBORw0KGgo${"A".repeat(2_796_204 - 12)}=` }), "accepted"],
    [
      "2 MB and one byte",
      shot({ image_png_base64: `iVBORw0KGgo${"A".repeat(2_796_204 - 11)}` }),
      "the image is larger than 2 MB",
    ],
    ["1,568 by 1,000 pixels", shot({ width: 1568, height: 1000 }), "accepted"],
    ["1,000 by 1,569 pixels", shot({ width: 1000, height: 1569 }), "the image is wider than 1568 pixels"],
    ["a JPEG", shot({ image_png_base64: "/9j/4AAQSkZJRgABAQ==" }), "the image is not a PNG"],
    ["data too short for a signature", shot({ image_png_base64: "iVBO" }), "the image is not a PNG"],
  ])("%s", (_name, output, expected) => {
    expect(reason(output)).toBe(expected);
  });

  it("describes an accepted capture by its target", () => {
    expect(checkScreenshot(shot({}), "screen")).toEqual({
      ok: true,
      image: {
        type: "image",
        mediaType: "image/png",
        width: 10,
        height: 10,
        source: { kind: "base64", data: pngData },
      },
      summary: "Screenshot of the screen attached, 10x10.",
    });
    expect(checkScreenshot(shot({}), "frontmost_window")).toMatchObject({
      summary: "Screenshot of the frontmost window attached, 10x10.",
    });
  });

  it("takes the picture of a cloud upload under the same checks", () => {
    expect(imageFromCapturedEvent(pngData, 3, 4)).toMatchObject({ width: 3, height: 4, source: { data: pngData } });
    expect(imageFromCapturedEvent(pngData, 3, 1569)).toBeNull();
    expect(imageFromCapturedEvent(null, 3, 4)).toBeNull();
  });

  it("takes a downloaded image of a known type and size, encoded in slices", () => {
    const bytes = new Uint8Array(100_000).map((_, i) => i % 251);
    const image = imageFromDownload({ contentType: " Image/JPEG ; charset=x", bytes }, 5, 6);
    expect(image).toMatchObject({ mediaType: "image/jpeg", width: 5, height: 6 });
    const back = imageBytes(image!);
    expect(back.length === bytes.length && back.every((b, i) => b === bytes[i])).toBe(true);
    expect(imageFromDownload({ contentType: "image/gif", bytes }, 5, 6)).toBeNull();
    expect(imageFromDownload({ contentType: "image/png", bytes: new Uint8Array(0) }, 5, 6)).toBeNull();
    expect(imageFromDownload({ contentType: "image/png", bytes: new Uint8Array(2_097_153) }, 5, 6)).toBeNull();
  });

  it.each([
    [[{ kind: "screen_recording", state: "granted" }], true],
    [
      [
        { kind: "accessibility", state: "granted" },
        { kind: "ScreenRecording", state: "denied" },
      ],
      false,
    ],
    [[{ kind: "screen_recording", state: "restricted" }], false],
    [[{ kind: "screen_recording", state: "undetermined" }], false],
    [[{ kind: "screen_recording", state: "maybe" }], null],
    [[null, "screen_recording"], null],
    [{ screen_recording: "granted" }, true],
    [{}, null],
    ["granted", null],
  ])("Screen Recording in %j: %s", (reply, expected) => {
    expect(screenRecordingGranted(reply)).toBe(expected);
  });

  it("knows a capture error that names Screen Recording", () => {
    expect(isScreenRecordingError("Screen Recording permission is required. Enable it.")).toBe(true);
    expect(isScreenRecordingError("kill switch active")).toBe(false);
  });
});

describe("a capture through the core", () => {
  let core: FakeCore;
  beforeEach(() => {
    core = new FakeCore();
    window.__TESSIK_SHELL__ = core.shell("main");
  });
  afterEach(() => {
    delete window.__TESSIK_SHELL__;
  });

  it("approves and runs take_screenshot without a run id, then checks the image", async () => {
    core.handle("tool_approve", (args) => ({ approvalId: `ap-${args.id}`, expiresAtMs: 0, argsSha256: "x" }));
    core.reply("tool_execute", { ok: true, output: screenshotOutput(640, 480) });
    const checked = await captureScreen("frontmost_window", { rules: {}, killSwitch: false });
    expect(checked).toMatchObject({ ok: true, summary: "Screenshot of the frontmost window attached, 640x480." });
    const [approve] = core.callsOf("tool_approve");
    expect(approve).toEqual({ id: approve.id, tool: "take_screenshot", args: { target: "frontmost_window" } });
    expect(core.callsOf("tool_execute")).toEqual([{ ...approve, approvalId: `ap-${approve.id}` }]);
  });

  it.each([
    ["the kill switch", { rules: {}, killSwitch: true }, "All Mac actions are paused by the kill switch."],
    [
      "the policy",
      { rules: { take_screenshot: "deny" as const }, killSwitch: false },
      "This action is blocked by your tool policy.",
    ],
  ])("is refused by %s without asking the core", async (_name, policy, error) => {
    expect(await captureScreen("screen", policy)).toEqual({ ok: false, error });
    expect(core.calls).toEqual([]);
  });

  it("answers the core's refusal or failure", async () => {
    core.reply("tool_approve", { approvalId: "a" });
    core.reply("tool_execute", { ok: false, error: "Screen Recording permission is required." });
    expect(await captureScreen("screen", { rules: {}, killSwitch: false })).toEqual({
      ok: false,
      error: "Screen Recording permission is required.",
    });
    core.fail("tool_approve", "kill switch active");
    expect(await captureScreen("screen", { rules: {}, killSwitch: false })).toEqual({
      ok: false,
      error: "kill switch active",
    });
  });
});
