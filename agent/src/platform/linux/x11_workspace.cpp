#include "platform/linux/x11_workspace.h"

#include <algorithm>
#include <set>

#include "platform/desktop_entries.h"
#include "platform/linux/x11_windows.h"

namespace tessik::platform {

namespace {

using x11::ClientWindow;
using x11::Connection;

bool is_app_window(const ClientWindow& w) { return w.pid && w.ordinary && !w.desktop_part; }

bool manager_supports(Connection& x, const char* hint) {
  const auto supported = x.longs(x.root(), x.atom("_NET_SUPPORTED"));
  return supported && std::find(supported->begin(), supported->end(), x.atom(hint)) != supported->end();
}

// The server's current time, from a property change on a window of ours:
// the manager honours an activation only with a real timestamp.
Time server_time(Connection& x) {
  Display* d = x.display();
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const Window probe =
      XCreateWindow(d, x.root(), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &attributes);
  const Atom property = x.atom("_TESSIK_TIME");
  unsigned char nothing = 0;
  XChangeProperty(d, probe, property, XA_STRING, 8, PropModeAppend, &nothing, 0);
  XEvent event;
  XWindowEvent(d, probe, PropertyChangeMask, &event);
  XDestroyWindow(d, probe);
  return event.xproperty.time;
}

void send_to_root(Connection& x, Window window, Atom type, long a, long b, long c) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = a;
  event.xclient.data.l[1] = b;
  event.xclient.data.l[2] = c;
  XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

std::vector<ClientWindow> windows_of(Connection& x, std::int32_t pid) {
  std::vector<ClientWindow> out;
  if (auto all = x11::stacked_clients(x))
    for (auto& w : *all)
      if (is_app_window(w) && *w.pid == pid) out.push_back(std::move(w));
  return out;  // bottom to top
}

}  // namespace

std::vector<RunningApp> X11Workspace::running_apps() {
  auto x = Connection::open(options_);
  if (!x) return {};
  auto clients = x11::managed_clients(*x);
  if (!clients) return {};
  const auto entries = read_desktop_entries(application_folders_);
  std::vector<RunningApp> apps;
  std::set<std::int32_t> seen;
  for (const auto& w : *clients) {
    if (!is_app_window(w) || !seen.insert(*w.pid).second) continue;
    auto identity = x11::identify(w, entries);
    apps.push_back(RunningApp{std::move(identity.name), std::move(identity.app_id), *w.pid});
  }
  return apps;
}

std::optional<std::int32_t> X11Workspace::frontmost_pid() {
  auto x = Connection::open(options_);
  if (!x) return std::nullopt;
  const auto active = x11::active_window(*x);
  if (!active) return std::nullopt;
  const auto window = x11::describe_window(*x, *active);
  (void)x->sync_errors();
  return window ? window->pid : std::nullopt;
}

Result<std::vector<AppWindow>> X11Workspace::app_windows(std::int32_t pid) {
  auto x = Connection::open(options_);
  if (!x) return fail("cannot list windows: {}", x.error());
  auto clients = TESSIK_TRY(x11::managed_clients(*x));
  std::vector<AppWindow> out;
  for (const auto& w : clients) {
    if (!is_app_window(w) || *w.pid != pid) continue;
    AppWindow window{static_cast<std::uint32_t>(w.id), w.title.value_or(""), std::nullopt, w.minimized};
    if (w.frame) {
      const double s = x->scale();
      window.frame = Rect{w.frame->x / s, w.frame->y / s, w.frame->width / s, w.frame->height / s};
    }
    out.push_back(std::move(window));
  }
  return out;
}

Status X11Workspace::activate(std::int32_t pid) {
  auto x = TESSIK_TRY(Connection::open(options_));
  const auto windows = windows_of(x, pid);
  if (windows.empty()) return fail("it has no window");
  // The topmost window that is not minimized, else the topmost.
  const ClientWindow* chosen = &windows.back();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (!it->minimized) {
      chosen = &*it;
      break;
    }
  }
  if (manager_supports(x, "_NET_ACTIVE_WINDOW")) {
    send_to_root(x, chosen->id, x.atom("_NET_ACTIVE_WINDOW"), 2, static_cast<long>(server_time(x)), 0);
  } else {
    XMapRaised(x.display(), chosen->id);
    XSetInputFocus(x.display(), chosen->id, RevertToParent, CurrentTime);
  }
  if (const int error = x.sync_errors()) return fail("the X server refused it (error {})", error);
  return {};
}

std::optional<bool> X11Workspace::request_quit(std::int32_t pid) {
  auto x = Connection::open(options_);
  if (!x) return false;
  const auto windows = windows_of(*x, pid);
  if (windows.empty()) return std::nullopt;
  const Atom protocols = x->atom("WM_PROTOCOLS"), delete_window = x->atom("WM_DELETE_WINDOW");
  const bool manager_closes = manager_supports(*x, "_NET_CLOSE_WINDOW");
  const Time now = server_time(*x);
  bool asked = false;
  for (const auto& w : windows) {
    Atom* list = nullptr;
    int count = 0;
    bool polite = false;
    if (XGetWMProtocols(x->display(), w.id, &list, &count)) {
      polite = std::find(list, list + count, delete_window) != list + count;
      XFree(list);
    }
    if (polite) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = w.id;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(delete_window);
      event.xclient.data.l[1] = static_cast<long>(now);
      XSendEvent(x->display(), w.id, False, NoEventMask, &event);
      asked = true;
    } else if (manager_closes) {
      send_to_root(*x, w.id, x->atom("_NET_CLOSE_WINDOW"), static_cast<long>(now), 2, 0);
      asked = true;
    }
  }
  if (x->sync_errors()) return false;
  return asked;
}

std::optional<WindowRect> X11Workspace::window_bounds(std::uint32_t id) {
  auto x = Connection::open(options_);
  if (!x) return std::nullopt;
  const auto window = x11::describe_window(*x, id);
  (void)x->sync_errors();
  if (!window || !window->frame) return std::nullopt;
  return WindowRect{x->to_points(window->frame->x), x->to_points(window->frame->y), x->to_points(window->frame->width),
                    x->to_points(window->frame->height)};
}

}  // namespace tessik::platform
