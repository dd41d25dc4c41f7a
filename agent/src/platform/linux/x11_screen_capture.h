// The screen through the X server: monitors from XRandR, windows from the
// window manager's lists, pixels read from the root window (shared memory
// when the server offers it, so a full screen is one copy). The windows of
// one process, this program's own, are never in a picture: see
// take_out_own_windows in the source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/desktop_entries.h"
#include "platform/linux/x11_connection.h"
#include "platform/screen_capture.h"

namespace tessik::platform {

class X11ScreenCapture final : public ScreenCapture {
 public:
  // `own_pid`: the process whose windows are never captured (this one, in
  // the application). `application_folders` name the windows' applications
  // (desktop entries).
  X11ScreenCapture(x11::Options options, std::int32_t own_pid,
                   std::vector<std::filesystem::path> application_folders = application_folders_default());

  bool can_read_screen() override;
  Result<std::vector<Monitor>> monitors() override;
  Result<Picture> capture_monitor(const Monitor& monitor) override;
  Result<std::vector<ScreenWindow>> windows() override;
  Result<Picture> capture_window(std::uint32_t id) override;

 private:
  static std::vector<std::filesystem::path> application_folders_default();
  x11::Options options_;
  std::int32_t own_pid_;
  std::vector<std::filesystem::path> application_folders_;
};

}  // namespace tessik::platform
