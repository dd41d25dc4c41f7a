// The GLib main loop as the shell's main thread.
#pragma once

#include <thread>

#include "desktop/platform/main_thread.h"

namespace tessik::desktop::shell {

class GtkMainThread final : public platform::MainThread {
 public:
  // Constructed on the thread that will run the main loop.
  GtkMainThread() : owner_(std::this_thread::get_id()) {}

  void post(std::function<void()> task) override;
  bool is_current() const override { return std::this_thread::get_id() == owner_; }

 private:
  std::thread::id owner_;
};

}  // namespace tessik::desktop::shell
