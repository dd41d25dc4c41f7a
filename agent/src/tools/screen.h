// The screenshot tool "take_screenshot": a PNG of the primary display or of
// the front application's window, its long edge at most 1568 pixels and its
// size at most 2 MiB, returned as Base64 in a small JSON text, with the
// geometry that maps its pixels back onto the screen. The tool runtime runs
// it and keeps the geometry.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/picture.h"
#include "platform/screen_capture.h"
#include "platform/workspace.h"
#include "support/awaitable.h"
#include "support/json_record.h"
#include "support/result.h"
#include "support/time.h"
#include "tools/point.h"
#include "tools/services.h"

namespace tessik::tools::screen {

inline constexpr std::uint32_t kLongestEdge = 1568;
inline constexpr std::size_t kLargestPng = 2'097'152;
// Windows smaller than this on either side are never captured.
inline constexpr std::uint32_t kSmallestWindow = 64;

enum class Target { Screen, FrontmostWindow };

// "screen" or "frontmost_window", or an object with one of them as its only
// key and null as its value.
support::json::Check json_read(const support::json::Node& node, Target& out);

struct ScreenshotArgs {
  Target target = Target::FrontmostWindow;
};
inline auto json_schema(support::json::Tag<ScreenshotArgs>) {
  return support::json::record<ScreenshotArgs>("ScreenshotArgs", {.array_form = true},
                                               support::json::field_or_default("target", &ScreenshotArgs::target));
}

// A captured picture and where on the screen it was taken (points).
struct Captured {
  platform::Picture picture;
  std::optional<std::uint32_t> window_id;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// No scaling: the picture as captured.
inline constexpr std::uint32_t kFullSize = 0xffffffff;

// The primary display (the first listed when none says it is primary), or
// the first usable window of the front application, else of any other
// application; this process's own windows never. The picture comes scaled
// down so that its longer side is at most `max_edge`, as cap_long_edge
// does, in the pass that reads the pixels.
Result<Captured> capture(Target target, platform::ScreenCapture& screen, platform::Workspace* workspace,
                         std::int32_t own_pid, std::uint32_t max_edge = kFullSize);

// The picture scaled down so that its longer side is at most `max_edge`.
platform::Picture cap_long_edge(platform::Picture picture, std::uint32_t max_edge);

struct Png {
  std::string bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using PngEncoder = std::function<Result<std::string>(const platform::Picture&)>;

// Encodes the picture, shrinking it to three quarters per side while the PNG
// is larger than `max_bytes` and both sides stay at least 64 pixels.
Result<Png> fit_png(platform::Picture picture, std::size_t max_bytes, const PngEncoder& encode);

struct Screenshot {
  std::string output;  // {"height":…,"image_png_base64":"…","width":…}
  point::CaptureGeometry geometry;
};

// The tool: arguments, permission, then capture, shrink, encode and Base64
// on the blocking pool. `clock` stamps the geometry.
support::awaitable<Result<Screenshot>> capture_screenshot(const nlohmann::json& args, const Services& services,
                                                          std::shared_ptr<const support::Clock> clock);

}  // namespace tessik::tools::screen
