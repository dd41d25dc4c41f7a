// The pointing tool "point_on_screen": the check of its arguments, and the
// mapping of a pixel of the last screenshot back to a point on the screen.
// The tool runtime runs the tool, since it owns the last capture and the
// pointer service; this module holds the pure checks and the mapping.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/workspace.h"
#include "pointer/display_frame.h"
#include "support/json_record.h"
#include "support/result.h"

namespace tessik::tools::point {

inline constexpr double kLargestCoordinate = 16384;
inline constexpr std::size_t kLongestLabel = 80;
inline constexpr std::uint64_t kOldestScreenshotMs = 300'000;
inline constexpr std::int64_t kToleratedMovement = 2;
inline constexpr double kToleratedAspectDifference = 0.02;

// Where and at what pixel size the last screenshot was taken: the captured
// window's or display's frame in screen points, and the size of the PNG.
struct CaptureGeometry {
  std::optional<std::uint32_t> window_id;  // none for a whole display
  std::uint64_t captured_at_ms = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  bool operator==(const CaptureGeometry&) const = default;
};

// A window's current frame, in the units of the capture geometry.
struct WindowFrame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Where a window is now; none when it is gone or cannot be read.
class WindowBounds {
 public:
  virtual ~WindowBounds() = default;
  virtual std::optional<WindowFrame> bounds(std::uint32_t window_id) = 0;
};

// Window bounds read from the window manager; with no workspace every
// window counts as gone.
class SystemWindows final : public WindowBounds {
 public:
  explicit SystemWindows(platform::Workspace* workspace) : workspace_(workspace) {}
  std::optional<WindowFrame> bounds(std::uint32_t window_id) override;

 private:
  platform::Workspace* workspace_;
};

struct PointArgs {
  double x = 0;
  double y = 0;
  std::string label;
};
inline auto json_schema(support::json::Tag<PointArgs>) {
  return support::json::record<PointArgs>("PointArgs", {.array_form = true}, support::json::field("x", &PointArgs::x),
                                          support::json::field("y", &PointArgs::y),
                                          support::json::field("label", &PointArgs::label));
}

// The checked arguments: the label trimmed, x and y in screenshot pixels.
struct PointRequest {
  std::string label;
  double x = 0;
  double y = 0;
};

// Checks the call's arguments: x and y from 0 to 16384, a label of 1 to 80
// characters of plain text after trimming.
Result<PointRequest> parse_request(const nlohmann::json& args);

// The global point for a pixel of the last screenshot, if that screenshot is
// at most 300000 ms old and its window (if it was one) has not moved or
// changed size by more than 2. Blocking: it may list the windows.
Result<pointer::GlobalPoint> resolve_point(const std::optional<CaptureGeometry>& capture, std::uint64_t now_ms,
                                           WindowBounds& windows, double x, double y);

// The global point for a pixel of a screenshot with this geometry.
Result<pointer::GlobalPoint> map_point(const CaptureGeometry& geometry, double x, double y);

}  // namespace tessik::tools::point
