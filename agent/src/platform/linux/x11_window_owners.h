// Which windows on the X server one process made. The server records the
// connection that created every window; the X-Resource extension names each
// connection's process, so a window is known by who made it, whatever
// properties it carries. Without the extension (a display across the
// network) a window's own _NET_WM_PID says it instead.
//
// The window manager's windows (the frames it puts clients in) are told
// apart the same way: by the connection that made the window it names in
// _NET_SUPPORTING_WM_CHECK. Ask under a server grab when the answer must
// hold for one moment (a screenshot): a window made or reparented just
// before is then already in the tree it is asked about.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/linux/xlib.h"

namespace tessik::platform::x11 {

// The bits of a resource id that number it within the client that made it
// (every client's ids share one mask): the rest names the client. Zero
// when the server cannot say (no X-Resource extension).
XID client_id_mask(Connection& x);

// The process whose connection made the window, as the server knows it;
// none when it cannot say (no X-Resource, a client across the network, the
// window gone).
std::optional<std::int32_t> maker_pid(Connection& x, Window window);

class WindowOwners {
 public:
  // Asks the server once which connections belong to `pid`, and which one
  // is the window manager's.
  static WindowOwners of_process(Connection& x, std::int32_t pid);

  // Whether the process made this window.
  bool made(Connection& x, Window window) const;

  // Whether the window manager made this window. Without a manager nothing
  // is its; when the manager's connection cannot be told, a window that is
  // not a client of its own (it carries no WM_STATE) counts as the
  // manager's.
  bool manager_made(Connection& x, Window window) const;

 private:
  std::int32_t pid_ = 0;
  bool by_connection_ = false;
  XID id_mask_ = 0;         // the bits of an id that number it within its connection
  std::vector<XID> bases_;  // the id bases of the process's connections
  bool manager_runs_ = false;
  std::optional<XID> manager_base_;  // the id base of the manager's connection
};

}  // namespace tessik::platform::x11
