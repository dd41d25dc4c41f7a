// Reading the screen: the monitors, the windows on screen and their pixels.
// On Linux the X server (platform/linux/x11_screen_capture.h); tests use
// their own implementation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/monitor.h"
#include "platform/picture.h"
#include "support/result.h"

namespace tessik::platform {

// One window on screen. Every property may fail to be read on its own; a
// window whose needed properties cannot be read is skipped by its users.
// Position and size are in points.
struct ScreenWindow {
  std::uint32_t id = 0;
  std::optional<std::int32_t> pid;
  std::optional<std::string> app_name;
  std::optional<bool> minimized;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Whether this process can read the screen's pixels; fast, asks nothing.
  virtual bool can_read_screen() = 0;
  // The monitors in the server's order. Errors are the library's own text.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // Each picture comes scaled down so that its longer side is at most
  // `max_edge` (picture_resize.h: capped_size, resize_triangle), so the
  // pixels are converted and scaled in the one pass that reads them.
  virtual Result<Picture> capture_monitor(const Monitor& monitor, std::uint32_t max_edge) = 0;
  // The windows on screen, front to back, desktop elements excluded.
  virtual Result<std::vector<ScreenWindow>> windows() = 0;
  // The window's pixels at its current size; parts off every monitor are
  // black.
  virtual Result<Picture> capture_window(std::uint32_t id, std::uint32_t max_edge) = 0;
};

}  // namespace tessik::platform
