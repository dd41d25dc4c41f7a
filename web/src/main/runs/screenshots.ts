// Screen captures as the pages take them in: the checks a capture passes
// before a model sees it, the capture through the core for "Look at my
// screen" and walkthrough steps, and images that arrive by other ways.

import { imageTypes, maxImageBytes, maxImageSide, type ImageType } from "../../shared/contracts/images";
import { coreCommands, errorText, type CoreCommands } from "../../shared/bridge";
import type { ToolPolicy } from "../../shared/coreRecords";
import type { ImagePart } from "../model/records";
import { blockedByPolicyMessage, gateTool, killSwitchMessage } from "./toolGate";

export type CaptureTarget = "screen" | "frontmost_window";

export type CheckedCapture = { ok: true; image: ImagePart; summary: string } | { ok: false; error: string };

export type CaptureNative = Pick<CoreCommands, "toolApprove" | "toolExecute">;

const base64 = /^[A-Za-z0-9+/]*={0,2}$/;
const pngSignature = [137, 80, 78, 71, 13, 10, 26, 10];

export { blockedByPolicyMessage, killSwitchMessage };

// Why a PNG of this data and size cannot be used, or null when it can.
function problemOf(data: unknown, width: unknown, height: unknown): string | null {
  if (typeof data !== "string" || data === "" || data.length % 4 !== 0 || !base64.test(data))
    return "the image data is missing or damaged";
  if (!isSize(width) || !isSize(height)) return "the image size is missing";
  const padding = data.endsWith("==") ? 2 : data.endsWith("=") ? 1 : 0;
  if ((data.length / 4) * 3 - padding > maxImageBytes) return "the image is larger than 2 MB";
  if (Math.max(width, height) > maxImageSide) return `the image is wider than ${maxImageSide} pixels`;
  if (!startsWithPng(data)) return "the image is not a PNG";
  return null;
}

const isSize = (value: unknown): value is number => Number.isInteger(value) && (value as number) > 0;

function startsWithPng(data: string): boolean {
  let head: string;
  try {
    head = atob(data.slice(0, 12));
  } catch {
    return false;
  }
  return pngSignature.every((byte, i) => head.charCodeAt(i) === byte);
}

const png = (data: string, width: number, height: number): ImagePart => ({
  type: "image",
  mediaType: "image/png",
  width,
  height,
  source: { kind: "base64", data },
});

// The output of `take_screenshot` as an image for a model.
export function checkScreenshot(output: string, target: CaptureTarget): CheckedCapture {
  const fail = (reason: string): CheckedCapture => ({
    ok: false,
    error: `The screenshot could not be used: ${reason}.`,
  });
  let shot: unknown;
  try {
    shot = JSON.parse(output);
  } catch {
    return fail("the capture result was not understood");
  }
  if (typeof shot !== "object" || shot === null || Array.isArray(shot))
    return fail("the capture result was not understood");
  const { image_png_base64: data, width, height } = shot as Record<string, unknown>;
  const problem = problemOf(data, width, height);
  if (problem) return fail(problem);
  const w = width as number;
  const h = height as number;
  return {
    ok: true,
    image: png(data as string, w, h),
    summary: `Screenshot of the ${target === "screen" ? "screen" : "frontmost window"} attached, ${w}x${h}.`,
  };
}

// The picture that comes with a cloud upload's "screen:captured".
export function imageFromCapturedEvent(pngBase64: unknown, width: unknown, height: unknown): ImagePart | null {
  if (problemOf(pngBase64, width, height)) return null;
  return png(pngBase64 as string, width as number, height as number);
}

const sliceBytes = 32_768;

// A screenshot fetched back from a cloud conversation.
export function imageFromDownload(
  download: { contentType: string; bytes: Uint8Array },
  width: number,
  height: number,
): ImagePart | null {
  const mediaType = download.contentType.split(";")[0].trim().toLowerCase();
  if (!(imageTypes as readonly string[]).includes(mediaType)) return null;
  const { bytes } = download;
  if (bytes.length < 1 || bytes.length > maxImageBytes) return null;
  let binary = "";
  for (let at = 0; at < bytes.length; at += sliceBytes)
    binary += String.fromCharCode(...bytes.subarray(at, at + sliceBytes));
  return {
    type: "image",
    mediaType: mediaType as ImageType,
    width,
    height,
    source: { kind: "base64", data: btoa(binary) },
  };
}

export function isScreenRecordingError(message: string): boolean {
  return /screen recording/i.test(message);
}

// The Screen Recording state in a `permissions_status` reply: true, false,
// or null when the reply does not say.
export function screenRecordingGranted(reply: unknown): boolean | null {
  let state: unknown;
  if (Array.isArray(reply)) {
    const entry = reply.find(
      (e) =>
        typeof e === "object" &&
        e !== null &&
        typeof e.kind === "string" &&
        e.kind.toLowerCase().replace("_", "") === "screenrecording",
    );
    state = entry?.state;
  } else if (typeof reply === "object" && reply !== null) {
    state = (reply as Record<string, unknown>).screen_recording;
  }
  if (state === "granted") return true;
  if (state === "denied" || state === "undetermined" || state === "restricted") return false;
  return null;
}

// A screenshot through the core's approval and execution commands, for
// "Look at my screen" and each walkthrough step.
export async function captureScreen(
  target: CaptureTarget,
  policy: ToolPolicy,
  native: CaptureNative = coreCommands,
): Promise<CheckedCapture> {
  if (gateTool(policy, "take_screenshot") === "deny")
    return { ok: false, error: policy.killSwitch ? killSwitchMessage : blockedByPolicyMessage };
  const call = { id: crypto.randomUUID(), tool: "take_screenshot", args: { target } };
  try {
    const receipt = await native.toolApprove(call);
    const result = await native.toolExecute({ ...call, approvalId: receipt.approvalId });
    return result.ok ? checkScreenshot(result.output, target) : { ok: false, error: result.error };
  } catch (failure) {
    return { ok: false, error: errorText(failure) };
  }
}
