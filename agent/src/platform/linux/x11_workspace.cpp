/*
 * Answers questions about applications and their windows, and asks windows to activate or close.
 * Each public method opens its own connection, so no X state is carried from one call to the next.
 * Lists of applications and windows rest on the client lists and the pid a window states, while
 * focus and click tests climb to the root's children and ask which connection made them. Xlib
 * reports errors late, so methods that send requests call sync_errors before they judge the
 * outcome. Sizes and positions are pixels inside and points at the interface.
 */
#include "platform/linux/x11_workspace.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "platform/desktop_entries.h"
#include "platform/linux/x11_top_levels.h"
#include "platform/linux/x11_window_owners.h"
#include "platform/linux/x11_windows.h"

namespace tessik::platform {

namespace {

using x11::ClientWindow;
using x11::Connection;

// The pid is tested here so that callers can dereference w.pid once this has returned true.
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
  // The event mask has to be set before the property changes; otherwise no event would be queued
  // and the wait below would block for good. The window is InputOnly and is not mapped, so nothing
  // appears on screen.
  attributes.event_mask = PropertyChangeMask;
  const Window probe =
      XCreateWindow(d, x.root(), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &attributes);
  const Atom property = x.atom("_TESSIK_TIME");
  unsigned char nothing = 0;
  // Appending zero bytes changes no data but still makes the server send a PropertyNotify, which
  // carries its time.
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
  // The event goes to the root while its window field names the target. These two masks direct it
  // to the manager, which selects them on the root.
  XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// Asks the manager to activate the window (or, without one, raises and
// focuses it directly).
void request_activation(Connection& x, Window window) {
  if (manager_supports(x, "_NET_ACTIVE_WINDOW")) {
    // The data follow EWMH: the source of the request (2 is a pager or other direct user action),
    // the timestamp, and the requestor's active window, here none.
    send_to_root(x, window, x.atom("_NET_ACTIVE_WINDOW"), 2, static_cast<long>(server_time(x)), 0);
  } else {
    // Mapping comes first because the server refuses the focus to a window that is not viewable.
    // Such an error surfaces in the caller's sync_errors.
    XMapRaised(x.display(), window);
    XSetInputFocus(x.display(), window, RevertToParent, CurrentTime);
  }
}

// How long a manager may take to move the focus where it was asked to.
constexpr auto kFocusWait = std::chrono::seconds(2);
constexpr auto kFocusLook = std::chrono::milliseconds(10);

// The root's children that show a window of the process.
std::vector<Window> top_levels_of(Connection& x, std::int32_t pid) {
  // The owners are asked for once and reused for every child. Testing own leaves out a window that
  // merely holds one of the process's windows, such as a tray with its icon.
  const auto owners = x11::WindowOwners::of_process(x, pid);
  std::vector<Window> out;
  const auto tree = x.tree(x.root());
  if (!tree) return out;
  for (const Window window : tree->children)
    if (x11::top_level(x, owners, window).own) out.push_back(window);
  return out;
}

bool within(Connection& x, const std::vector<Window>& tops, Window window) {
  // Focus often sits in a nested child, so the window is first traced up to the root's child
  // before it is looked for in the list.
  const auto top = x11::top_level_of(x, window);
  return top && std::find(tops.begin(), tops.end(), *top) != tops.end();
}

// The window keys go to now: the focus window, or, where the focus follows
// the pointer or is the root window itself (as without a window manager),
// the root's child under the pointer.
std::optional<Window> key_window(Connection& x) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(x.display(), &focus, &revert);
  if (focus == None) return std::nullopt;
  if (focus != PointerRoot && focus != x.root()) return focus;
  Window root = None, child = None;
  int root_x = 0, root_y = 0, x_in = 0, y_in = 0;
  unsigned int mask = 0;
  // The query fails when the pointer is on another screen, and child is None when it is over the
  // bare root; neither gives a window for keys.
  if (!XQueryPointer(x.display(), x.root(), &root, &child, &root_x, &root_y, &x_in, &y_in, &mask) || child == None)
    return std::nullopt;
  return child;
}

// Reads the manager's property alone, with no fall back to the input focus as in
// x11::active_window, so callers can weigh the two separately.
std::optional<Window> active_client(Connection& x) {
  const auto active = x.longs(x.root(), x.atom("_NET_ACTIVE_WINDOW"));
  if (!active || active->empty() || active->front() == 0) return std::nullopt;
  return static_cast<Window>(active->front());
}

// Whether the window is the active one (where the manager names one) and
// keys go into it.
bool focused(Connection& x, Window window) {
  // An absent active window also compares unequal, so the answer is no until the manager names
  // this very window.
  if (manager_supports(x, "_NET_ACTIVE_WINDOW") && active_client(x) != window) return false;
  const auto key = key_window(x);
  // The key window may be a frame or an inner child, so both sides are compared by the top-level
  // window that holds them.
  return key && within(x, {x11::top_level_of(x, window).value_or(window)}, *key);
}

std::vector<ClientWindow> windows_of(Connection& x, std::int32_t pid) {
  std::vector<ClientWindow> out;
  // A list that cannot be read gives the same empty result as a process without windows.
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
  // Read once before the loop, since each window is matched against the same entries.
  const auto entries = read_desktop_entries(application_folders_);
  std::vector<RunningApp> apps;
  std::set<std::int32_t> seen;
  for (const auto& w : *clients) {
    // The order of the tests matters: a pid is marked as seen by its first application window, not
    // by a dock or desktop window that comes earlier. That window also supplies the name, and
    // later ones with the same pid are skipped.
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
  // None covers both a window that vanished after it was found and one that states no pid.
  return window ? window->pid : std::nullopt;
}

Result<std::vector<AppWindow>> X11Workspace::app_windows(std::int32_t pid) {
  auto x = Connection::open(options_);
  if (!x) return fail("cannot list windows: {}", x.error());
  auto clients = TESSIK_TRY(x11::managed_clients(*x));
  std::vector<AppWindow> out;
  for (const auto& w : clients) {
    if (!is_app_window(w) || *w.pid != pid) continue;
    // X resource ids fit in 32 bits, though Xlib's Window type can be wider, so the cast loses
    // nothing.
    AppWindow window{static_cast<std::uint32_t>(w.id), w.title.value_or(""), std::nullopt, w.minimized};
    if (w.frame) {
      // Dividing by a double keeps fractions: at scale 2, a width of 301 pixels becomes 150.5
      // points. Without a frame the field stays empty.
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
  // Besides giving a clear message, this guards back() below, which needs at least one window.
  if (windows.empty()) return fail("it has no window");
  // The topmost window that is not minimized, else the topmost.
  const ClientWindow* chosen = &windows.back();
  // The list runs bottom to top, so it is walked backwards. With A normal and B and C minimized
  // above it, chosen starts at C and ends at A; if all three are minimized it stays at C.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (!it->minimized) {
      chosen = &*it;
      break;
    }
  }
  request_activation(x, chosen->id);
  // No error means the server accepted the request, not that the manager has acted on it.
  // give_focus is the method that waits for the effect.
  if (const int error = x.sync_errors()) return fail("the X server refused it (error {})", error);
  return {};
}

std::optional<bool> X11Workspace::request_quit(std::int32_t pid) {
  auto x = Connection::open(options_);
  if (!x) return false;
  const auto windows = windows_of(*x, pid);
  // None says there was nothing to ask, whereas false says that no window could be asked or that
  // an error occurred.
  if (windows.empty()) return std::nullopt;
  const Atom protocols = x->atom("WM_PROTOCOLS"), delete_window = x->atom("WM_DELETE_WINDOW");
  const bool manager_closes = manager_supports(*x, "_NET_CLOSE_WINDOW");
  // One timestamp serves all the windows, which spares a round trip for each.
  const Time now = server_time(*x);
  bool asked = false;
  for (const auto& w : windows) {
    Atom* list = nullptr;
    int count = 0;
    bool polite = false;
    // The call gives zero when the window lists no protocols, and then polite stays false. On
    // success the list belongs to the caller and is freed after the search.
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
      // With an empty event mask the server delivers the message to the client that created the
      // window, whatever events it has selected.
      XSendEvent(x->display(), w.id, False, NoEventMask, &event);
      asked = true;
    } else if (manager_closes) {
      // Here the timestamp comes first and the source second, the reverse of the activation
      // message.
      send_to_root(*x, w.id, x->atom("_NET_CLOSE_WINDOW"), static_cast<long>(now), 2, 0);
      asked = true;
    }
  }
  // An error from any one window turns the answer to false, even if others have already been
  // asked.
  if (x->sync_errors()) return false;
  return asked;
}

std::optional<WindowRect> X11Workspace::window_bounds(std::uint32_t id) {
  auto x = Connection::open(options_);
  if (!x) return std::nullopt;
  const auto window = x11::describe_window(*x, id);
  (void)x->sync_errors();
  // A window can exist and still have no frame, when its origin could not be translated to root
  // coordinates.
  if (!window || !window->frame) return std::nullopt;
  return WindowRect{x->to_points(window->frame->x), x->to_points(window->frame->y), x->to_points(window->frame->width),
                    x->to_points(window->frame->height)};
}

bool X11Workspace::has_focus(std::int32_t pid) {
  auto x = Connection::open(options_);
  if (!x) return false;
  const auto tops = top_levels_of(*x, pid);
  if (tops.empty()) return false;
  bool own = false;
  // Either sign is enough here: keys going to one of the process's windows, or the manager naming
  // one as active. The second is consulted when the first says no, unlike in focused, which
  // requires both where the manager names an active window.
  if (const auto key = key_window(*x)) own = within(*x, tops, *key);
  if (const auto active = active_client(*x); !own && active) own = within(*x, tops, *active);
  (void)x->sync_errors();  // windows that went away meanwhile
  return own;
}

std::optional<WindowOfApp> X11Workspace::topmost_window_except(std::int32_t pid) {
  auto x = Connection::open(options_);
  if (!x) return std::nullopt;
  const auto owners = x11::WindowOwners::of_process(*x, pid);
  auto stacked = x11::stacked_clients(*x);
  if (!stacked) return std::nullopt;
  for (auto it = stacked->rbegin(); it != stacked->rend(); ++it) {
    // A window is passed over if it states this pid or if the server says the process made it.
    // Both are tested because the stated pid is a property that can differ from the real maker.
    if (!is_app_window(*it) || it->minimized || *it->pid == pid || owners.made(*x, it->id)) continue;
    (void)x->sync_errors();
    return window_of_app(*x, *it);
  }
  (void)x->sync_errors();
  return std::nullopt;
}

std::optional<WindowOfApp> X11Workspace::focused_window() {
  auto x = Connection::open(options_);
  if (!x) return std::nullopt;
  // The key window may be an inner child without a title or class, so it is not described
  // directly. Its top-level window is found first, and then the topmost listed client under that
  // same top-level window is returned.
  const auto key = key_window(*x);
  const auto top = key ? x11::top_level_of(*x, *key) : std::nullopt;
  std::optional<WindowOfApp> found;
  if (top) {
    if (auto stacked = x11::stacked_clients(*x)) {
      for (auto it = stacked->rbegin(); it != stacked->rend() && !found; ++it)
        if (is_app_window(*it) && x11::top_level_of(*x, it->id) == top) found = window_of_app(*x, *it);
    }
  }
  (void)x->sync_errors();  // windows that went away meanwhile
  return found;
}

WindowOfApp X11Workspace::window_of_app(x11::Connection& x, const x11::ClientWindow& window) const {
  auto identity = x11::identify(window, read_desktop_entries(application_folders_));
  // Two pids are passed on: the one the window states, inside RunningApp, and the one whose
  // connection made it. Each is 0 when unknown.
  return WindowOfApp{static_cast<std::uint32_t>(window.id),
                     RunningApp{std::move(identity.name), std::move(identity.app_id), window.pid.value_or(0)},
                     window.title.value_or(""), x11::maker_pid(x, window.id).value_or(0)};
}

Status X11Workspace::give_focus(std::uint32_t id) {
  auto x = TESSIK_TRY(Connection::open(options_));
  request_activation(x, id);
  if (const int error = x.sync_errors()) return fail("the X server refused it (error {})", error);
  // The manager moves the focus on its own time.
  const auto deadline = std::chrono::steady_clock::now() + kFocusWait;
  for (;;) {
    const bool there = focused(x, id);
    // Errors are checked before the result is used, because a window that went away makes the look
    // itself fail and its answer meaningless.
    if (x.sync_errors()) return fail("the window is gone");
    if (there) return {};
    // The deadline is tested after a look, so at least one look takes place. With 10 ms pauses in
    // 2 seconds, there are about 200 at most.
    if (std::chrono::steady_clock::now() >= deadline) return fail("the window did not take the keyboard focus");
    std::this_thread::sleep_for(kFocusLook);
  }
}

bool X11Workspace::has_window_at(std::int32_t pid, std::int32_t x_point, std::int32_t y_point) {
  auto x = Connection::open(options_);
  if (!x) return false;
  // The root's child that a click there reaches (the server honours the
  // windows' input shapes, so a window that lets clicks through is passed).
  Window child = None;
  int x_at = 0, y_at = 0;
  // Translating from the root to the root leaves the point as it is; the call is made for child,
  // the root's child at that point. None means the bare root.
  if (!XTranslateCoordinates(x->display(), x->root(), x->root(), x->to_pixels(x_point), x->to_pixels(y_point), &x_at,
                             &y_at, &child) ||
      child == None)
    return false;
  // The child may be a manager's frame rather than the process's own window, so it is compared
  // with the top-level windows, which include such frames.
  const auto tops = top_levels_of(*x, pid);
  return std::find(tops.begin(), tops.end(), child) != tops.end();
}

}  // namespace tessik::platform
