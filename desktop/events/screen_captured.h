// "screen:captured", sent to every window when a screenshot is taken: the
// hold time alone, or with the screenshot that the agent loop uploaded for a
// cloud tool call.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tessik::desktop::events {

// How long one screenshot keeps the menu-bar "Looking" indicator on.
inline constexpr std::chrono::milliseconds kHold{8000};

inline constexpr std::string_view kScreenCapturedEvent = "screen:captured";

struct UploadedScreenshot {
  std::string tool_call_id;
  std::string image_id;
  std::string png_base64;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// {"holdMs":8000}
nlohmann::ordered_json screen_captured();
// {"holdMs":8000,"toolCallId","imageId","pngBase64","width","height"}
nlohmann::ordered_json screen_captured(const UploadedScreenshot& shot);

}  // namespace tessik::desktop::events
