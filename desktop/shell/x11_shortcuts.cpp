#include "desktop/shell/x11_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

#include "desktop/platform/key_names.h"
// Xlib defines Status as a macro; ours is the result type.
#undef Status

namespace tessik::desktop::shell {

namespace {

// The modifier bit that a lock key is mapped to, 0 when it is not mapped.
unsigned modifier_of(::Display* x, KeySym lock) {
  const KeyCode code = XKeysymToKeycode(x, lock);
  if (code == 0) return 0;
  unsigned mask = 0;
  XModifierKeymap* map = XGetModifierMapping(x);
  for (int m = 0; m < 8; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[m * map->max_keypermod + k] == code) mask = 1u << m;
  XFreeModifiermap(map);
  return mask;
}

// Keys are named by their W3C key codes ("KeyA", "ArrowUp", "Space"), which
// one table maps to X key symbols; a name outside it is tried as an X key
// symbol name, as given and lower-cased.
std::optional<unsigned> keycode_of(::Display* x, std::string_view key) {
  std::string name(platform::x_keysym_name(key).value_or(key));
  KeySym sym = XStringToKeysym(name.c_str());
  if (sym == NoSymbol) {
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    sym = XStringToKeysym(name.c_str());
  }
  if (sym == NoSymbol) return std::nullopt;
  const KeyCode code = XKeysymToKeycode(x, sym);
  if (code == 0) return std::nullopt;
  return code;
}

}  // namespace

struct X11Shortcuts::Display final : platform::KeyGrabber {
  GdkDisplay* gdk = nullptr;
  ::Display* x = nullptr;
  Window root = 0;

  Status grab(unsigned keycode, unsigned mask) override {
    gdk_x11_display_error_trap_push(gdk);
    XGrabKey(x, static_cast<int>(keycode), mask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(x, False);
    if (gdk_x11_display_error_trap_pop(gdk) != 0) return fail("another program already uses this key combination");
    return {};
  }
  void ungrab(unsigned keycode, unsigned mask) override {
    gdk_x11_display_error_trap_push(gdk);
    XUngrabKey(x, static_cast<int>(keycode), mask, root);
    XSync(x, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
  }
};

namespace {

struct FilterData {
  ::Display* x;
  platform::KeyGrabs* grabs;
  X11Shortcuts::Handler* handler;
};

GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* d = static_cast<FilterData*>(data);
  auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = event->xkey;
  const bool press = event->type == KeyPress;
  // Without detectable auto-repeat a held key sends release and press
  // pairs with one time stamp; such a release is not the real one.
  if (!press && XEventsQueued(d->x, QueuedAfterReading) > 0) {
    XEvent next;
    XPeekEvent(d->x, &next);
    if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time)
      return GDK_FILTER_REMOVE;
  }
  auto shortcut_event = d->grabs->on_key(key.keycode, key.state, press);
  if (!shortcut_event) return GDK_FILTER_CONTINUE;
  (*d->handler)(shortcut_event->shortcut, shortcut_event->state);
  return GDK_FILTER_REMOVE;
}

}  // namespace

X11Shortcuts::X11Shortcuts(Handler handler) : handler_(std::move(handler)), display_(std::make_unique<Display>()) {
  display_->gdk = gdk_display_get_default();
  display_->x = gdk_x11_display_get_xdisplay(display_->gdk);
  display_->root = DefaultRootWindow(display_->x);
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display_->x, True, &supported);
  ::Display* x = display_->x;
  grabs_ = std::make_unique<platform::KeyGrabs>(
      *display_, std::vector<unsigned>{LockMask, modifier_of(x, XK_Num_Lock), modifier_of(x, XK_Scroll_Lock)},
      [x](std::string_view key) { return keycode_of(x, key); });
  auto* data = new FilterData{x, grabs_.get(), &handler_};
  g_object_set_data_full(G_OBJECT(display_->gdk), "tessik-shortcuts", data,
                         [](gpointer p) { delete static_cast<FilterData*>(p); });
  gdk_window_add_filter(nullptr, filter, data);
}

X11Shortcuts::~X11Shortcuts() {
  auto* data = g_object_get_data(G_OBJECT(display_->gdk), "tessik-shortcuts");
  gdk_window_remove_filter(nullptr, filter, data);
  g_object_set_data(G_OBJECT(display_->gdk), "tessik-shortcuts", nullptr);
}

Status X11Shortcuts::register_shortcut(const platform::Shortcut& shortcut) { return grabs_->add(shortcut); }

void X11Shortcuts::unregister_shortcut(const platform::Shortcut& shortcut) { grabs_->remove(shortcut); }

bool X11Shortcuts::is_registered(const platform::Shortcut& shortcut) const { return grabs_->contains(shortcut); }

}  // namespace tessik::desktop::shell
