// The application in front on one X display, put together as the
// application does it but for a display of the test's own: the window
// manager's workspace, XTest input, the accessibility tree when given, the
// CLIPBOARD selection through xclip, the real clock and real sleeps. The
// display tests and the paste benchmark build theirs here only, so a change
// in what the focused application is made of is made in this one place.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "desktop/dictation/desktop_focused_app.h"
#include "platform/linux/xclip_clipboard.h"
#include "support/async.h"
#include "test_support/run_async.h"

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

// The clipboard of `display`; its calls run on `runtime`.
inline std::shared_ptr<tessik::platform::Clipboard> clipboard_on(const std::string& display) {
  tessik::platform::XclipOptions options;
  options.environment = {{"DISPLAY", display}};
  options.time_limit = std::chrono::seconds(10);
  return std::make_shared<tessik::platform::XclipClipboard>(std::move(options));
}

inline std::shared_ptr<DesktopFocusedApp> focused_app_on(const std::string& display,
                                                         std::shared_ptr<tessik::platform::Workspace> workspace,
                                                         std::shared_ptr<tessik::platform::Accessibility> accessibility,
                                                         support::Runtime& runtime) {
  auto clipboard = clipboard_on(display);
  FocusedAppParts parts{
      .workspace = std::move(workspace),
      .input = std::make_shared<tessik::platform::XTestInput>(tessik::platform::x11::Options{display, 1.0}),
      .accessibility = std::move(accessibility),
      .read_clipboard = [clipboard, &runtime] { return tessik::test::run_async(runtime, clipboard->read_text()); },
      .write_clipboard =
          [clipboard, &runtime](const std::string& text) {
            return tessik::test::run_async(runtime, clipboard->write_text(text));
          },
      .clock = std::make_shared<support::MonotonicClock>(),
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .modifiers_held = [display] { return modifiers_held_on(display); },
  };
  return std::make_shared<DesktopFocusedApp>(std::move(parts));
}

}  // namespace tessik::desktop::dictation::test
