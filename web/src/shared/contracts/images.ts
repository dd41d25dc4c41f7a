// Limits of the images shared with a model.
export const maxImageBytes = 2_097_152;
// The longer side, in pixels.
export const maxImageSide = 1568;
export const imageTypes = ["image/png", "image/jpeg"] as const;
export type ImageType = (typeof imageTypes)[number];
// Stands in a history where an earlier screenshot was left out.
export const screenshotPlaceholder = "[A screenshot was shared here and is no longer available.]";
