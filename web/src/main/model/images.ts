// The bytes of an image held as Base64.

import type { ImagePart } from "./records";

export function imageBytes(image: ImagePart): Uint8Array {
  if (image.source.kind !== "base64") throw new Error("The screenshot is no longer in memory.");
  const text = atob(image.source.data);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}
