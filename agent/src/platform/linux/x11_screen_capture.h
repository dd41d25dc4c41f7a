// The screen through the X server: monitors from XRandR, windows from the
// window manager's lists, pixels read from the root window, or from a window
// itself where a compositing manager keeps its pixels. One connection and
// one piece of memory shared with the server are kept from one capture to
// the next (a capture is one copy by the server), and the pixels are
// converted and scaled in one pass from where they were read. The windows
// of one process, this program's own, are never in a picture
// (x11_own_windows.h): each capture holds the server grabbed from asking
// which windows are ours until they are out of the pixels, so no window can
// map, move or be reparented in between.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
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
  ~X11ScreenCapture() override;

  bool can_read_screen() override;
  Result<std::vector<Monitor>> monitors() override;
  Result<Picture> capture_monitor(const Monitor& monitor, std::uint32_t max_edge) override;
  Result<std::vector<ScreenWindow>> windows() override;
  Result<Picture> capture_window(std::uint32_t id, std::uint32_t max_edge) override;

 private:
  struct Session;
  static std::vector<std::filesystem::path> application_folders_default();
  // The kept connection, opened at first use and again after it broke;
  // called with the mutex held.
  Result<Session*> session();

  x11::Options options_;
  std::int32_t own_pid_;
  std::vector<std::filesystem::path> application_folders_;
  std::mutex mutex_;  // one capture at a time on the kept connection
  std::unique_ptr<Session> session_;
};

}  // namespace tessik::platform
