// Screenshots on the main page: the one attached to the next message, the
// last capture error, consent to send screenshots to the cloud, whether the
// page is looking at the screen, the pixels kept in memory, and screenshots
// uploaded by the cloud's tool calls that wait for their tool's entry.

import type { ImagePart } from "../model/records";
import type { CaptureTarget } from "../runs/screenshots";
import type { Via } from "../walkthrough/controller";

export type Attachment = { target: CaptureTarget; width: number; height: number };
// `blocked`: the capture never started, because looking was not allowed
// then (the kill switch, a rule, a model that cannot read images).
export type CaptureError = { message: string; screenRecording: boolean; blocked?: boolean };
// A screenshot a cloud tool call uploaded; `image` when its pixels passed
// the checks.
export type Upload = { toolCallId: string; imageId: string; image: ImagePart | null; width: number; height: number };

export type ScreenshotSlice = {
  attached: { image: ImagePart; attachment: Attachment } | null;
  captureError: CaptureError | null;
  // An attach is in progress.
  capturing: boolean;
  consented: boolean;
  consentPrompt: boolean;
  // The messages held while the consent dialog is open, in order.
  heldForConsent: readonly { text: string; via: Via }[];
  // The run whose screenshot is being looked at.
  lookingRun: string | null;
  // Captures the cloud's assistant took, each shown as looked at for a
  // while: how many of those holds have not ended.
  lookHolds: number;
  // Pixels by capture entry id, oldest first.
  captures: [string, ImagePart][];
  uploads: Upload[];
};

export const maxCaptures = 8;
export const maxWaitingUploads = 8;

export type ScreenshotAction =
  | { type: "screenshots/capturing"; capturing: boolean }
  | { type: "screenshots/capture-error"; error: CaptureError | null }
  | { type: "screenshots/attached"; image: ImagePart; target: CaptureTarget }
  | { type: "screenshots/attachment-dropped" }
  // The attachment goes with a message: its pixels are kept under the
  // capture entry's id and its run looks at the screen.
  | { type: "screenshots/attachment-taken"; runId: string; entryId: string }
  | { type: "screenshots/kept"; id: string; image: ImagePart }
  | { type: "screenshots/dropped"; id: string }
  | { type: "screenshots/looking"; runId: string }
  | { type: "screenshots/looked"; runId: string }
  // A hold begins (true) or ends (false).
  | { type: "screenshots/look-held"; held: boolean }
  | { type: "screenshots/upload-waiting"; upload: Upload }
  | { type: "screenshots/uploads-placed"; toolCallId: string }
  | { type: "screenshots/consent-asked"; text: string; via: Via }
  | { type: "screenshots/consent-answered"; given: boolean };

export function initialScreenshots(consented: boolean): ScreenshotSlice {
  return {
    attached: null,
    captureError: null,
    capturing: false,
    consented,
    consentPrompt: false,
    heldForConsent: [],
    lookingRun: null,
    lookHolds: 0,
    captures: [],
    uploads: [],
  };
}

export function reduceScreenshots(slice: ScreenshotSlice, action: { type: string }): ScreenshotSlice {
  const a = action as ScreenshotAction | { type: "conversation/new" } | { type: "runs/killed" };
  switch (a.type) {
    case "screenshots/capturing":
      return { ...slice, capturing: a.capturing };
    case "screenshots/capture-error":
      return { ...slice, captureError: a.error };
    case "screenshots/attached": {
      const attachment = { target: a.target, width: a.image.width ?? 0, height: a.image.height ?? 0 };
      return { ...slice, attached: { image: a.image, attachment }, captureError: null };
    }
    case "screenshots/attachment-dropped":
    case "runs/killed":
      return slice.attached ? { ...slice, attached: null } : slice;
    case "screenshots/attachment-taken":
      if (!slice.attached) return slice;
      return {
        ...kept(slice, a.entryId, slice.attached.image),
        attached: null,
        lookingRun: a.runId,
      };
    case "screenshots/kept":
      return kept(slice, a.id, a.image);
    case "screenshots/dropped":
      return { ...slice, captures: slice.captures.filter(([id]) => id !== a.id) };
    case "screenshots/looking":
      return { ...slice, lookingRun: a.runId };
    case "screenshots/looked":
      return slice.lookingRun === a.runId ? { ...slice, lookingRun: null } : slice;
    case "screenshots/look-held":
      return { ...slice, lookHolds: Math.max(0, slice.lookHolds + (a.held ? 1 : -1)) };
    case "screenshots/upload-waiting":
      return { ...slice, uploads: [...slice.uploads, a.upload].slice(-maxWaitingUploads) };
    case "screenshots/uploads-placed":
      return { ...slice, uploads: slice.uploads.filter((u) => u.toolCallId !== a.toolCallId) };
    case "screenshots/consent-asked":
      return { ...slice, consentPrompt: true, heldForConsent: [...slice.heldForConsent, { text: a.text, via: a.via }] };
    case "screenshots/consent-answered":
      return { ...slice, consentPrompt: false, heldForConsent: [], consented: slice.consented || a.given };
    case "conversation/new":
      return { ...slice, attached: null, captureError: null, captures: [], uploads: [] };
    default:
      return slice;
  }
}

// The pixels of a capture, the oldest dropped beyond the limit.
function kept(slice: ScreenshotSlice, id: string, image: ImagePart): ScreenshotSlice {
  const captures = [...slice.captures.filter(([known]) => known !== id), [id, image] as [string, ImagePart]];
  return { ...slice, captures: captures.slice(-maxCaptures) };
}
