// Holding every other X client's requests back for a moment (XGrabServer):
// what one connection reads and sends meanwhile sees the server as no other
// program can change it. Kept to a few requests; the grab ends with the
// object, or earlier with release(), and with the connection if it closes.
#pragma once

#include "platform/linux/xlib.h"

namespace tessik::platform::x11 {

class ServerGrab {
 public:
  explicit ServerGrab(Display* display) : display_(display) { XGrabServer(display_); }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;
  ~ServerGrab() { release(); }

  void release() {
    if (!display_) return;
    XUngrabServer(display_);
    XFlush(display_);
    display_ = nullptr;
  }

 private:
  Display* display_;
};

}  // namespace tessik::platform::x11
