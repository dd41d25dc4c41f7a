/*
 * Matches windows to the process that made them by comparing resource ids.
 * WindowOwners::of_process asks the server once for the id bases of a process's connections and
 * keeps them, so that made can answer from the id alone; when the extension cannot be used, made
 * reads a property of the window instead. The result is a snapshot: a connection the process opens
 * later is not in it.
 */
#include "platform/linux/x11_window_owners.h"

#include <algorithm>

namespace tessik::platform::x11 {

namespace {

// The window the manager names as its own, when the name is current: the
// window names itself too (a manager that went away leaves a stale one).
std::optional<Window> manager_check_window(Connection& x) {
  const Atom check = x.atom("_NET_SUPPORTING_WM_CHECK");
  const auto named = x.longs(x.root(), check);
  if (!named || named->empty() || named->front() == None) return std::nullopt;
  const auto window = static_cast<Window>(named->front());
  const auto itself = x.longs(window, check);
  if (!itself || itself->empty() || itself->front() != window) return std::nullopt;
  return window;
}

// Pairs compare major first, then minor, so 1.2 and 2.0 pass and 1.1 does not.
bool has_client_ids(Display* d) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // Process ids of connections came with version 1.2.
  return XResQueryExtension(d, &event_base, &error_base) && XResQueryVersion(d, &major, &minor) &&
         std::pair{major, minor} >= std::pair{1, 2};
}

}  // namespace

XID client_id_mask(Connection& x) {
  Display* d = x.display();
  if (!has_client_ids(d)) return 0;
  int count = 0;
  XResClient* clients = nullptr;
  // (This call says success with a non-zero status.)
  if (!XResQueryClients(d, &count, &clients) || !clients) return 0;
  // The first client's mask serves for all of them. Callers take 0 as "unknown".
  const XID mask = count > 0 ? clients[0].resource_mask : 0;
  XFree(clients);
  return mask;
}

std::optional<std::int32_t> maker_pid(Connection& x, Window window) {
  Display* d = x.display();
  if (!has_client_ids(d)) return std::nullopt;
  // (This call says success with 0.)
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long found = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(d, 1, &spec, &found, &ids) != 0) return std::nullopt;
  std::optional<std::int32_t> pid;
  // A connection for which the server knows no process yields no positive pid, and the result
  // stays empty.
  for (long i = 0; i < found; ++i)
    if (ids[i].spec.mask == XRES_CLIENT_ID_PID_MASK && XResGetClientPid(&ids[i]) > 0)
      pid = static_cast<std::int32_t>(XResGetClientPid(&ids[i]));
  XResClientIdsDestroy(found, ids);
  return pid;
}

WindowOwners WindowOwners::of_process(Connection& x, std::int32_t pid) {
  WindowOwners owners;
  owners.pid_ = pid;
  Display* d = x.display();
  // Only a window manager redirects the root's children.
  XWindowAttributes root{};
  owners.manager_runs_ =
      XGetWindowAttributes(d, x.root(), &root) && (root.all_event_masks & SubstructureRedirectMask) != 0;

  owners.id_mask_ = client_id_mask(x);
  // Returning here leaves by_connection_ false, which sends made to _NET_WM_PID.
  if (owners.id_mask_ == 0) return owners;

  // (This call says success with 0.)
  XResClientIdSpec every{0, XRES_CLIENT_ID_PID_MASK};
  long found = 0;
  XResClientIdValue* ids = nullptr;
  // Client 0 in the spec matches every connection, so one request covers them all. A process may
  // hold several, each adding a base.
  if (XResQueryClientIds(d, 1, &every, &found, &ids) != 0) return owners;
  for (long i = 0; i < found; ++i)
    if (ids[i].spec.mask == XRES_CLIENT_ID_PID_MASK && XResGetClientPid(&ids[i]) == pid)
      owners.bases_.push_back(ids[i].spec.client);
  XResClientIdsDestroy(found, ids);
  // Set even when no base matched: made then answers false instead of trusting a window's own
  // property.
  owners.by_connection_ = true;
  if (owners.manager_runs_)
    if (const auto check = manager_check_window(x)) owners.manager_base_ = *check & ~owners.id_mask_;
  return owners;
}

bool WindowOwners::made(Connection& x, Window window) const {
  if (by_connection_) {
    // With a mask of 0x1fffff, window 0x3a00007 has the base 0x3a00000.
    const XID base = window & ~id_mask_;
    return std::find(bases_.begin(), bases_.end(), base) != bases_.end();
  }
  const auto pid = x.longs(window, x.atom("_NET_WM_PID"));
  return pid && !pid->empty() && static_cast<std::int32_t>(pid->front()) == pid_;
}

bool WindowOwners::manager_made(Connection& x, Window window) const {
  if (!manager_runs_) return false;
  if (manager_base_) return (window & ~id_mask_) == *manager_base_;
  return !x.longs(window, x.atom("WM_STATE"));
}

}  // namespace tessik::platform::x11
