// The GTK main loop of a display test, run until what the test waits for
// has happened.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace tessik::desktop::test {

// Runs the main loop until `done` holds or `limit` passes; whether it holds.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    // Everything that is ready, then a short rest: a page that animates
    // sends the window more than one thing to handle per rest, and handling
    // one at a time would leave what the test waits for behind a queue.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    g_usleep(10'000);
  }
  return done();
}

}  // namespace tessik::desktop::test
