/*
 * Takes a screenshot of the main display or the front application's window and returns it as a
 * size-limited PNG in JSON, together with the geometry needed to map its pixels back to the
 * screen. `capture_screenshot` checks arguments, service and permission first, then runs the slow
 * part on the blocking pool: capture, cap the long edge, encode and shrink until the PNG fits. The
 * geometry takes its image size from the final PNG and its frame from the capture, so later
 * shrinking does not disturb the mapping.
 */
#include "tools/screen.h"

#include <unistd.h>

#include <array>
#include <cmath>

#include "permissions/screen_recording.h"
#include "platform/picture_resize.h"
#include "platform/png_encoder.h"
#include "support/async.h"
#include "support/crypto.h"
#include "tools/arguments.h"
#include "tools/catalogue.h"

namespace tessik::tools::screen {

namespace {

using support::json::Kind;

// `target_named` relies on this order, and `unknown_variant` passes the count 2 by hand, so a new
// name needs changes in both.
constexpr std::array<std::string_view, 2> kTargetNames = {"screen", "frontmost_window"};
// Applications whose windows are part of the system, never the user's work.
constexpr std::array<std::string_view, 6> kSystemApps = {"Dock",           "Spotlight",      "Notification Center",
                                                         "Control Center", "SystemUIServer", "Window Server"};

constexpr std::string_view kScreenRecording =
    "Screen Recording permission is required. Enable Tessik (or the app that launched the agent, for example "
    "Terminal) under System Settings > Privacy & Security > Screen Recording, then retry.";

std::optional<Target> target_named(std::string_view name) {
  if (name == kTargetNames[0]) return Target::Screen;
  if (name == kTargetNames[1]) return Target::FrontmostWindow;
  return std::nullopt;
}

support::json::ReadError unknown_variant(const std::string& name, support::json::Position at) {
  return {"unknown variant `" + name + "`, expected " + support::json::detail::one_of(kTargetNames.data(), 2), at};
}

// Signed for origins, which may be negative on a display left of or above the main one, and
// unsigned for sizes. At scale 2, 2880 pixels become 1440 points.
std::int32_t to_points(std::int32_t pixels, double scale) {
  return static_cast<std::int32_t>(std::lround(pixels / scale));
}
std::uint32_t to_points(std::uint32_t pixels, double scale) {
  return static_cast<std::uint32_t>(std::lround(pixels / scale));
}

Result<Captured> capture_screen(platform::ScreenCapture& screen, std::uint32_t max_edge) {
  auto monitors = screen.monitors();
  if (!monitors) return fail("cannot list displays: {}", monitors.error());
  if (monitors->empty()) return fail("no display was found");
  // The first display stands in when none is marked primary; an unknown primary flag counts as no.
  const platform::Monitor* chosen = &monitors->front();
  for (const auto& m : *monitors) {
    if (m.primary.value_or(false)) {
      chosen = &m;
      break;
    }
  }
  // A scale that is zero, negative or not finite would spoil the division in `to_points`, so 1.0
  // replaces it.
  const double scale = std::isfinite(chosen->scale) && chosen->scale > 0 ? chosen->scale : 1.0;
  auto picture = screen.capture_monitor(*chosen, max_edge);
  if (!picture) return fail("cannot capture the screen: {}", picture.error());
  return Captured{std::move(*picture),
                  std::nullopt,
                  to_points(chosen->x, scale),
                  to_points(chosen->y, scale),
                  to_points(chosen->width, scale),
                  to_points(chosen->height, scale)};
}

// A window with an unknown field among these is passed over. `capture_window` depends on this
// check when it reads width and height without testing them again.
bool usable(const platform::ScreenWindow& w) {
  if (!w.pid || !w.app_name || !w.minimized || !w.width || !w.height) return false;
  if (*w.minimized || *w.width < kSmallestWindow || *w.height < kSmallestWindow) return false;
  for (const auto name : kSystemApps)
    if (*w.app_name == name) return false;
  return true;
}

Result<Captured> capture_window(platform::ScreenCapture& screen, platform::Workspace* workspace, std::int32_t own_pid,
                                std::uint32_t max_edge) {
  auto windows = screen.windows();
  if (!windows) return fail("cannot list windows: {}", windows.error());
  // The front application's process, or -1 to take any owner's window.
  std::int32_t front = -1;
  if (workspace) front = workspace->frontmost_pid().value_or(-1);
  // When the front process is unknown or is this one, the first usable window of another process
  // will do.
  const bool any_owner = front < 0 || front == own_pid;

  const platform::ScreenWindow* fallback = nullptr;
  for (const auto& w : *windows) {
    if (!w.pid || *w.pid == own_pid) continue;
    const bool front_owned = !any_owner && *w.pid == front;
    // Once a fallback is held, other applications' windows are skipped and only one of the front
    // process can replace it. With the front process owning the third window, the first usable one
    // is remembered, the second skipped and the third taken.
    if (!any_owner && fallback && !front_owned) continue;
    if (!usable(w)) continue;
    fallback = &w;
    if (front_owned || any_owner) break;
  }
  if (!fallback) return fail("no window to capture; try the whole screen");
  const auto& chosen = *fallback;
  // Position is tested only after the choice, so a chosen window without one is an error and not a
  // reason to try the next. Without an origin its pixels could not be mapped back.
  if (!chosen.x || !chosen.y) return fail("cannot read the window position: the window has no position");
  auto picture = screen.capture_window(chosen.id, max_edge);
  if (!picture) return fail("cannot capture the window: {}", picture.error());
  // Window frames are stored as reported, without the division by scale that displays get.
  return Captured{std::move(*picture), chosen.id, *chosen.x, *chosen.y, *chosen.width, *chosen.height};
}

// The output object, keys in order.
std::string output_text(const Png& png) {
  // The JSON can be written by hand because base64 text holds no character that needs escaping.
  std::string out = fmt::format(R"({{"height":{},"image_png_base64":")", png.height);
  out += support::base64_encode(png.bytes);
  out += fmt::format(R"(","width":{}}})", png.width);
  return out;
}

}  // namespace

// Accepts the plain name, as in "screen", or an object with that name as its single key and null
// as its value. `out` is written only on success.
support::json::Check json_read(const support::json::Node& node, Target& out) {
  if (node.kind == Kind::String) {
    const auto found = target_named(node.text);
    if (!found) return unknown_variant(node.text, node.end);
    out = *found;
    return std::nullopt;
  }
  if (node.kind == Kind::Object && node.members.size() == 1) {
    const auto& member = node.members.front();
    const auto found = target_named(member.key);
    if (!found) return unknown_variant(member.key, member.key_end);
    if (member.value.kind != Kind::Null) return support::json::detail::invalid_type(member.value, "unit variant");
    out = *found;
    return std::nullopt;
  }
  return support::json::detail::invalid_type(node, "enum Target");
}

Result<Captured> capture(Target target, platform::ScreenCapture& screen, platform::Workspace* workspace,
                         std::int32_t own_pid, std::uint32_t max_edge) {
  if (target == Target::Screen) return capture_screen(screen, max_edge);
  return capture_window(screen, workspace, own_pid, max_edge);
}

platform::Picture cap_long_edge(platform::Picture picture, std::uint32_t max_edge) {
  const auto [width, height] = platform::capped_size(picture.width, picture.height, max_edge);
  // When the capped size equals the present one, the picture is returned without being resampled.
  if (width == picture.width && height == picture.height) return picture;
  return platform::resize_triangle(picture, width, height);
}

// Encodes, and while the result is too large takes three quarters of each side and tries again:
// 1600x1000, then 1200x750, then 900x562. The size test comes first, so a small picture that
// already fits is returned whatever its sides.
Result<Png> fit_png(platform::Picture picture, std::size_t max_bytes, const PngEncoder& encode) {
  for (;;) {
    auto encoded = encode(picture);
    if (!encoded) return fail("cannot encode the screenshot: {}", encoded.error());
    if (encoded->size() <= max_bytes) return Png{std::move(*encoded), picture.width, picture.height};
    const std::uint64_t w = picture.width, h = picture.height;
    // This stops the loop before a side would fall below 64: 86 may still become 64, but 85 is
    // refused.
    if (3 * w < 256 || 3 * h < 256) return fail("the screenshot cannot be shrunk below the 2 MB limit");
    picture = platform::resize_triangle(picture, static_cast<std::uint32_t>(3 * w / 4),
                                        static_cast<std::uint32_t>(3 * h / 4));
  }
}

support::awaitable<Result<Screenshot>> capture_screenshot(const nlohmann::json& args, const Services& services,
                                                          std::shared_ptr<const support::Clock> clock) {
  auto parsed = parse<ScreenshotArgs>(args);
  if (!parsed) co_return std::move(parsed).take_error();
  if (!services.screen) co_return not_available("take_screenshot");
  if (!permissions::screen_recording_granted(*services.screen)) co_return fail("{}", kScreenRecording);

  const Target target = parsed->target;
  auto screen = services.screen;
  auto workspace = services.workspace;
  // A named local: GCC 12 mishandles a lambda made inside a co_await.
  auto work = [target, screen, workspace, clock]() -> Result<Screenshot> {
    auto captured =
        TESSIK_TRY(capture(target, *screen, workspace.get(), static_cast<std::int32_t>(::getpid()), kLongestEdge));
    auto capped = cap_long_edge(std::move(captured.picture), kLongestEdge);
    auto png = TESSIK_TRY(fit_png(std::move(capped), kLargestPng, platform::encode_png));
    // The frame is in screen points and the last two values are PNG pixels; `point::map_point`
    // uses the ratio between them.
    point::CaptureGeometry geometry{captured.window_id, clock->now_ms(), captured.x, captured.y,
                                    captured.width,     captured.height, png.width,  png.height};
    return Screenshot{output_text(png), geometry};
  };
  co_return co_await support::run_blocking(services.pool, std::move(work));
}

}  // namespace tessik::tools::screen
