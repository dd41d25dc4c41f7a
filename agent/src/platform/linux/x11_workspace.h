// The running applications and their windows through the window manager's
// EWMH hints: the client list, the active window, the windows' process ids,
// WM_CLASS and the GTK application id, matched with the desktop entries of
// the application folders. Activation asks the manager (_NET_ACTIVE_WINDOW
// with a server timestamp); quitting asks each window to close
// (WM_DELETE_WINDOW, else _NET_CLOSE_WINDOW), as its close button does. A
// process's own windows are the ones the X server says it made (X-Resource),
// with the manager's frames around them.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_windows.h"
#include "platform/workspace.h"

namespace tessik::platform {

class X11Workspace final : public Workspace {
 public:
  X11Workspace(x11::Options options, std::vector<std::filesystem::path> application_folders)
      : options_(std::move(options)), application_folders_(std::move(application_folders)) {}

  std::vector<RunningApp> running_apps() override;
  std::optional<std::int32_t> frontmost_pid() override;
  Result<std::vector<AppWindow>> app_windows(std::int32_t pid) override;
  Status activate(std::int32_t pid) override;
  std::optional<bool> request_quit(std::int32_t pid) override;
  std::optional<WindowRect> window_bounds(std::uint32_t id) override;
  bool has_focus(std::int32_t pid) override;
  std::optional<WindowOfApp> topmost_window_except(std::int32_t pid) override;
  std::optional<WindowOfApp> focused_window() override;
  Status give_focus(std::uint32_t id) override;
  bool has_window_at(std::int32_t pid, std::int32_t x, std::int32_t y) override;

 private:
  // The window as the tools name it: its application and title.
  WindowOfApp window_of_app(x11::Connection& x, const x11::ClientWindow& window) const;

  x11::Options options_;
  std::vector<std::filesystem::path> application_folders_;
};

}  // namespace tessik::platform
