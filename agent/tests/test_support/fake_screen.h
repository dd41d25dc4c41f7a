// A screen and a workspace that the test describes: monitors, windows,
// running applications, and pictures of one flat colour at each captured
// size. Calls are counted, so a test can see that nothing was read.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/picture_resize.h"
#include "platform/screen_capture.h"
#include "platform/workspace.h"

namespace tessik::test {

inline platform::Picture flat_picture(std::uint32_t width, std::uint32_t height, std::uint8_t r = 10,
                                      std::uint8_t g = 20, std::uint8_t b = 30) {
  platform::Picture p{width, height, std::vector<std::uint8_t>(4ull * width * height)};
  for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
    p.rgba[i] = r;
    p.rgba[i + 1] = g;
    p.rgba[i + 2] = b;
    p.rgba[i + 3] = 255;
  }
  return p;
}

class FakeScreen final : public platform::ScreenCapture {
 public:
  bool readable = true;
  std::vector<platform::Monitor> monitor_list;
  std::vector<platform::ScreenWindow> window_list;
  std::optional<std::string> monitors_error, windows_error, capture_error;
  std::atomic<int> reads{0};
  // The monitor or window that was captured last ("monitor:NAME", "window:ID").
  std::string captured;

  bool can_read_screen() override { return readable; }
  Result<std::vector<platform::Monitor>> monitors() override {
    ++reads;
    if (monitors_error) return Error{*monitors_error};
    return monitor_list;
  }
  Result<platform::Picture> capture_monitor(const platform::Monitor& m, std::uint32_t max_edge) override {
    ++reads;
    captured = "monitor:" + m.name;
    if (capture_error) return Error{*capture_error};
    const auto [width, height] = platform::capped_size(m.width, m.height, max_edge);
    return flat_picture(width, height);
  }
  Result<std::vector<platform::ScreenWindow>> windows() override {
    ++reads;
    if (windows_error) return Error{*windows_error};
    return window_list;
  }
  Result<platform::Picture> capture_window(std::uint32_t id, std::uint32_t max_edge) override {
    ++reads;
    captured = "window:" + std::to_string(id);
    if (capture_error) return Error{*capture_error};
    for (const auto& w : window_list) {
      if (w.id != id) continue;
      const auto [width, height] = platform::capped_size(*w.width, *w.height, max_edge);
      return flat_picture(width, height);
    }
    return Error{"the window is gone"};
  }
};

class FakeWorkspace final : public platform::Workspace {
 public:
  std::vector<platform::RunningApp> apps;
  std::optional<std::int32_t> front;
  std::map<std::int32_t, std::vector<platform::AppWindow>> windows;
  std::map<std::int32_t, std::string> window_errors;
  std::map<std::uint32_t, platform::WindowRect> bounds;
  // What request_quit answers per process (absent: the process is gone).
  std::map<std::int32_t, bool> quit_answers;
  std::optional<std::string> activate_error;
  std::vector<std::string> actions;  // "activate:PID", "quit:PID", "focus:WINDOW"

  // The keyboard focus: the process whose window has it, and the windows on
  // screen, topmost first, that it can be given to.
  std::optional<std::int32_t> focus_pid;
  std::vector<platform::WindowOfApp> stacking;
  std::optional<std::string> give_focus_error;
  bool focus_stays = false;  // giving the focus away does not take
  // Points covered by a window of the process: "PID@x,y".
  std::set<std::string> windows_at;

  std::vector<platform::RunningApp> running_apps() override { return apps; }
  std::optional<std::int32_t> frontmost_pid() override { return front; }
  Result<std::vector<platform::AppWindow>> app_windows(std::int32_t pid) override {
    if (window_errors.contains(pid)) return Error{window_errors.at(pid)};
    return windows.contains(pid) ? windows.at(pid) : std::vector<platform::AppWindow>{};
  }
  Status activate(std::int32_t pid) override {
    actions.push_back("activate:" + std::to_string(pid));
    if (activate_error) return Error{*activate_error};
    return {};
  }
  std::optional<bool> request_quit(std::int32_t pid) override {
    actions.push_back("quit:" + std::to_string(pid));
    if (!quit_answers.contains(pid)) return std::nullopt;
    return quit_answers.at(pid);
  }
  std::optional<platform::WindowRect> window_bounds(std::uint32_t id) override {
    if (!bounds.contains(id)) return std::nullopt;
    return bounds.at(id);
  }
  bool has_focus(std::int32_t pid) override { return focus_pid == pid; }
  std::optional<platform::WindowOfApp> topmost_window_except(std::int32_t pid) override {
    for (const auto& w : stacking)
      if (w.app.pid != pid) return w;
    return std::nullopt;
  }
  // The window keys go into when no window of `focus_pid`'s is in
  // `stacking` (none: the first of `stacking` whose process has the focus).
  std::optional<platform::WindowOfApp> focused;
  std::optional<platform::WindowOfApp> focused_window() override {
    if (focused) return focused;
    for (const auto& w : stacking)
      if (focus_pid && w.app.pid == *focus_pid) return w;
    return std::nullopt;
  }
  Status give_focus(std::uint32_t id) override {
    actions.push_back("focus:" + std::to_string(id));
    if (give_focus_error) return Error{*give_focus_error};
    for (const auto& w : stacking)
      if (w.id == id && !focus_stays) focus_pid = w.app.pid;
    return {};
  }
  bool has_window_at(std::int32_t pid, std::int32_t x, std::int32_t y) override {
    return windows_at.contains(std::to_string(pid) + "@" + std::to_string(x) + "," + std::to_string(y));
  }
};

}  // namespace tessik::test
