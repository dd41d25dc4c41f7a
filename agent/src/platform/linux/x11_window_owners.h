// Which windows on the X server one process made. The server records the
// connection that created every window; the X-Resource extension names each
// connection's process, so a window is known by who made it, whatever
// properties it carries. Without the extension (a display across the
// network) a window's own _NET_WM_PID says it instead.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/linux/xlib.h"

namespace tessik::platform::x11 {

class WindowOwners {
 public:
  // Asks the server once which connections belong to `pid`.
  static WindowOwners of_process(Connection& x, std::int32_t pid);

  // Whether the process made this window.
  bool made(Connection& x, Window window) const;

 private:
  std::int32_t pid_ = 0;
  bool by_connection_ = false;
  XID id_mask_ = 0;         // the bits of an id that number it within its connection
  std::vector<XID> bases_;  // the id bases of the process's connections
};

}  // namespace tessik::platform::x11
