// The thread that runs the platform's event loop: windows, menus, pages and
// synchronous commands live there.
#pragma once

#include <functional>

namespace tessik::desktop::platform {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Queues `task` to run on the main thread, after the caller returns when
  // the caller is the main thread itself. Safe from any thread.
  virtual void post(std::function<void()> task) = 0;
  // True on the main thread.
  virtual bool is_current() const = 0;
};

}  // namespace tessik::desktop::platform
