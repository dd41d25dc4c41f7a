/*
 * Checks a pointing request and maps its screenshot pixel to a global screen point.
 * `parse_request` validates the arguments without looking at the screen; `resolve_point` then
 * makes sure the capture is recent and its window still in place before `map_point` does the
 * arithmetic. The mapping uses the frame stored with the capture, so it holds only while that
 * frame still describes the screen.
 */
#include "tools/point.h"

#include <cmath>
#include <cstdlib>

#include "support/text.h"

namespace tessik::tools::point {

namespace {

constexpr std::string_view kNoLongerMatches = "the screenshot no longer matches the screen; capture again";

// Unicode white space without U+0085, and U+FEFF.
bool is_label_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Refuses control characters and the bidirectional embedding, override and isolate characters,
// which could make a label display differently from its text. A tab is trimmed at the ends but
// refused inside.
bool is_label_forbidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string_view trim_label(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_label_space(support::next_char(text, next))) break;
    start = next;
  }
  std::size_t end = start;
  // UTF-8 is decoded forwards, so the end is found by remembering where the last character that is
  // not a space stopped. The result is a view into `text` and must not outlive it.
  for (std::size_t pos = start; pos < text.size();) {
    const char32_t c = support::next_char(text, pos);
    if (!is_label_space(c)) end = pos;
  }
  return text.substr(start, end - start);
}

Status check_coordinate(std::string_view name, double value) {
  // The finiteness test is needed because NaN would pass both comparisons. Both limits are
  // themselves allowed.
  if (!std::isfinite(value) || value < 0 || value > kLargestCoordinate)
    return fail("invalid arguments: {} must be a number from 0 to {}", name, kLargestCoordinate);
  return {};
}

}  // namespace

std::optional<WindowFrame> SystemWindows::bounds(std::uint32_t window_id) {
  // No result here makes `resolve_point` report the window as moved.
  if (!workspace_) return std::nullopt;
  const auto rect = workspace_->window_bounds(window_id);
  if (!rect) return std::nullopt;
  return WindowFrame{rect->x, rect->y, rect->width, rect->height};
}

Result<PointRequest> parse_request(const nlohmann::json& args) {
  auto read = support::json::read_value<PointArgs>(args);
  if (!read) {
    const std::string& message = read.error();
    // Errors that name a field are passed on without their position suffix; if there is no suffix,
    // `find` gives npos and the message stays whole. Other read errors become one general
    // sentence.
    if (message.starts_with("unknown field") || message.starts_with("missing field"))
      return fail("invalid arguments: {}", message.substr(0, message.find(" at line ")));
    return fail("invalid arguments: x and y must be numbers and label must be text");
  }
  TESSIK_TRY(check_coordinate("x", read->x));
  TESSIK_TRY(check_coordinate("y", read->y));
  const std::string_view label = trim_label(read->label);
  if (label.empty()) return fail("invalid arguments: label must not be empty");
  // The limit counts characters after trimming, not bytes, so accented letters cost no more than
  // plain ones.
  if (support::count_chars(label) > kLongestLabel)
    return fail("invalid arguments: label is longer than {} characters", kLongestLabel);
  bool forbidden = false;
  support::for_each_char(label, [&](char32_t c) { forbidden = forbidden || is_label_forbidden(c); });
  if (forbidden)
    return fail("invalid arguments: label must be plain text without control or direction-override characters");
  return PointRequest{std::string(label), read->x, read->y};
}

Result<pointer::GlobalPoint> resolve_point(const std::optional<CaptureGeometry>& capture, std::uint64_t now_ms,
                                           WindowBounds& windows, double x, double y) {
  // A capture time later than now, as after a clock change, counts as age 0 rather than wrapping
  // to a huge unsigned value.
  const std::uint64_t age = capture && now_ms > capture->captured_at_ms ? now_ms - capture->captured_at_ms : 0;
  if (!capture || age > kOldestScreenshotMs) return fail("take a screenshot first");
  if (capture->window_id) {
    const auto now = windows.bounds(*capture->window_id);
    // The 64-bit parameters keep differences of unsigned sizes from wrapping. An edge at 100 may
    // now be at 102, but not at 103.
    const auto moved = [](std::int64_t a, std::int64_t b) { return std::llabs(a - b) > kToleratedMovement; };
    if (!now || moved(now->x, capture->x) || moved(now->y, capture->y) || moved(now->width, capture->width) ||
        moved(now->height, capture->height))
      return fail("the window moved since the screenshot; capture again");
  }
  return map_point(*capture, x, y);
}

Result<pointer::GlobalPoint> map_point(const CaptureGeometry& g, double x, double y) {
  if (g.width == 0 || g.height == 0 || g.image_width == 0 || g.image_height == 0) return fail("{}", kNoLongerMatches);
  // The far edges are excluded: in an image 1600 wide, x may reach just under 1600.
  if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 || x >= g.image_width || y >= g.image_height)
    return fail("that point is outside the {}x{} screenshot", g.image_width, g.image_height);
  const double image_ratio = static_cast<double>(g.image_width) / g.image_height;
  const double frame_ratio = static_cast<double>(g.width) / g.height;
  // Each axis is scaled on its own, so differing shapes would distort the point. The small
  // relative tolerance leaves room for sizes rounded to whole pixels.
  if (std::abs(image_ratio - frame_ratio) / frame_ratio > kToleratedAspectDifference)
    return fail("{}", kNoLongerMatches);
  // For a 1600x1000 image of an 800x500 frame at (100, 50), pixel (400, 200) becomes (300, 150).
  return pointer::GlobalPoint{x * g.width / g.image_width + g.x, y * g.height / g.image_height + g.y};
}

}  // namespace tessik::tools::point
