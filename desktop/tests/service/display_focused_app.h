// The application in front on one X display, put together as the
// application does it but for a display of the test's own: the window
// manager's workspace, XTest input, the accessibility tree when given, an
// in-process owner of the display's selections, the real clock and real
// sleeps. The
// display tests and the paste benchmark build theirs here only, so a change
// in what the focused application is made of is made in this one place.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "desktop/dictation/desktop_focused_app.h"
#include "platform/linux/x11_clipboard.h"

// Last: Xlib's macros would rename what the headers above declare.
#include "platform/linux/x11_connection.h"
#include "platform/linux/xtest_input.h"

namespace tessik::desktop::dictation::test {

// Whether a modifier key is down on `display`.
inline bool modifiers_held_on(const std::string& display) {
  auto x = tessik::platform::x11::Connection::open({display, 1.0});
  if (!x) return false;
  ::Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(x->display(), x->root(), &root, &child, &rx, &ry, &wx, &wy, &mask)) return false;
  return (mask & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) != 0;
}

// A clipboard client of `display` of its own: to the focused application
// it is another program.
inline std::shared_ptr<tessik::platform::Clipboard> clipboard_on(const std::string& display) {
  return std::make_shared<tessik::platform::X11Clipboard>(tessik::platform::X11ClipboardOptions{.display = display});
}

// The clipboard's text on `display`, read by a client of its own.
inline tessik::platform::ClipboardResult<std::optional<std::string>> clipboard_text(
    tessik::platform::Clipboard& clipboard) {
  return clipboard.read_text(tessik::platform::Selection::Clipboard, std::chrono::seconds(2));
}

inline std::shared_ptr<DesktopFocusedApp> focused_app_on(
    const std::string& display, std::shared_ptr<tessik::platform::Workspace> workspace,
    std::shared_ptr<tessik::platform::Accessibility> accessibility) {
  FocusedAppParts parts{
      .workspace = std::move(workspace),
      .input = std::make_shared<tessik::platform::XTestInput>(tessik::platform::x11::Options{display, 1.0}),
      .accessibility = std::move(accessibility),
      .clipboard = clipboard_on(display),
      .clock = std::make_shared<support::MonotonicClock>(),
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .modifiers_held = [display] { return modifiers_held_on(display); },
  };
  return std::make_shared<DesktopFocusedApp>(std::move(parts));
}

}  // namespace tessik::desktop::dictation::test
