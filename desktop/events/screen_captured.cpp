/*
 * Builds the JSON payload of the screenshot event; the fuller form starts from the short one, so
 * the hold time comes first in both.
 */
#include "desktop/events/screen_captured.h"

namespace tessik::desktop::events {

nlohmann::ordered_json screen_captured() {
  nlohmann::ordered_json out;
  out["holdMs"] = static_cast<std::uint64_t>(kHold.count());
  return out;
}

nlohmann::ordered_json screen_captured(const UploadedScreenshot& shot) {
  auto out = screen_captured();
  out["toolCallId"] = shot.tool_call_id;
  out["imageId"] = shot.image_id;
  out["pngBase64"] = shot.png_base64;
  out["width"] = shot.width;
  out["height"] = shot.height;
  return out;
}

}  // namespace tessik::desktop::events
