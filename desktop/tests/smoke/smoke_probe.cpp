// Looks at the running application from outside its process, the way a
// desktop does, for the smoke test:
//   smoke_probe page-text APP WINDOW-TITLE SUBSTRING SECONDS
//       waits until the page in that window holds SUBSTRING, read through
//       the accessibility bus as a screen reader reads it; prints the page's
//       address and texts
//   smoke_probe menu-click PID LABEL
//       chooses the tray menu item with that label, as a tray host does
//       over the session bus (the menu the application exports)
//   smoke_probe screenshot PATH
//       saves the whole screen as PNG
//   smoke_probe colour-at X Y
//       prints the screen's colour at that point as six hex digits
//   smoke_probe close-window ID
//       asks the window to close, as a window manager's close button does
//   smoke_probe press KEY[+KEY...]
//       presses the keys (X key symbol names) in order and lets them go in
//       reverse, as a keyboard does
// It adds nothing to the application: every path it uses is one the
// desktop already has.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <atspi/atspi.h>
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A failed call and a missing name both give an empty string, so an object that vanishes during
// the walk simply fails to match the name being looked for.
std::string name_of(AtspiAccessible* a) {
  GError* error = nullptr;
  char* name = atspi_accessible_get_name(a, &error);
  if (error) g_error_free(error);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// Appends the object's own text first and then its children's, so the output follows the order of
// the tree. An object whose text cannot be read is passed over, but its children are still
// visited. The depth limit bounds the recursion: objects deeper than 40 levels below the start are
// left out.
void collect_texts(AtspiAccessible* a, std::vector<std::string>& out, int depth = 0) {
  if (depth > 40) return;
  if (AtspiText* text = atspi_accessible_get_text_iface(a)) {
    GError* error = nullptr;
    const int count = atspi_text_get_character_count(text, &error);
    // The error test guards the next call too, since GLib expects the error pointer to be null
    // when it is handed over again.
    if (!error && count > 0) {
      char* chars = atspi_text_get_text(text, 0, count, &error);
      if (!error && chars && *chars) out.emplace_back(chars);
      g_free(chars);
    }
    if (error) g_error_free(error);
    g_object_unref(text);
  }
  GError* error = nullptr;
  const int children = atspi_accessible_get_child_count(a, &error);
  // Without a child count there is nothing to walk, so this branch ends here while the caller goes
  // on with the siblings.
  if (error) {
    g_error_free(error);
    return;
  }
  for (int i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr);
    if (!child) continue;
    collect_texts(child, out, depth + 1);
    g_object_unref(child);
  }
}

// The first web document under `a`.
AtspiAccessible* find_document(AtspiAccessible* a, int depth = 0) {
  // Documents more than 12 levels below the starting object are not found, which keeps the search
  // through a window short.
  if (depth > 12) return nullptr;
  // Takes a reference of its own, so the caller owns the result and must release it. That is also
  // why the loop below can drop each child even when the child is the document found.
  if (atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_DOCUMENT_WEB) return ATSPI_ACCESSIBLE(g_object_ref(a));
  const int children = atspi_accessible_get_child_count(a, nullptr);
  for (int i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr);
    if (!child) continue;
    AtspiAccessible* found = find_document(child, depth + 1);
    g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

// Returns nothing when no matching application and window with a web document exists, which
// differs from a document without text. The search ends at the first document found; a window that
// matches but has no document yet does not end it, so a later window with the same title is still
// tried.
std::optional<std::vector<std::string>> page_texts(const std::string& app, const std::string& title) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  std::optional<std::vector<std::string>> result;
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !result; ++i) {
    AtspiAccessible* candidate = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!candidate) continue;
    if (name_of(candidate) == app) {
      const int frames = atspi_accessible_get_child_count(candidate, nullptr);
      for (int f = 0; f < frames && !result; ++f) {
        AtspiAccessible* frame = atspi_accessible_get_child_at_index(candidate, f, nullptr);
        if (!frame) continue;
        if (name_of(frame) == title) {
          if (AtspiAccessible* document = find_document(frame)) {
            std::vector<std::string> texts;
            if (AtspiDocument* doc = atspi_accessible_get_document_iface(document)) {
              GError* error = nullptr;
              // The address goes in ahead of the page's texts, so it is printed first and is
              // searched for the wanted substring as well.
              if (gchar* uri = atspi_document_get_document_attribute_value(doc, const_cast<gchar*>("URI"), &error))
                texts.push_back(std::string("address: ") + uri), g_free(uri);
              if (error) g_error_free(error);
              g_object_unref(doc);
            }
            collect_texts(document, texts);
            result = std::move(texts);
            g_object_unref(document);
          }
        }
        g_object_unref(frame);
      }
    }
    g_object_unref(candidate);
  }
  g_object_unref(desktop);
  return result;
}

// Walks the whole tree afresh on each pass, since the page may load or change in between. The
// deadline is checked after a pass, so even 0 seconds gives one look, and a slow pass can run
// beyond the time given.
int page_text(const std::string& app, const std::string& title, const std::string& wanted, int seconds) {
  atspi_init();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::string> last;
  for (;;) {
    if (auto texts = page_texts(app, title)) {
      // Kept for the failure message: if the window disappears later, the last texts seen are
      // still reported.
      last = *texts;
      for (const auto& t : *texts) {
        // The substring must lie within one text; words split between two accessible objects do
        // not match.
        if (t.find(wanted) == std::string::npos) continue;
        for (const auto& line : *texts) std::printf("%s\n", line.c_str());
        return 0;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::fprintf(stderr, "smoke_probe: \"%s\" did not appear in the window \"%s\"; it shows:\n", wanted.c_str(),
               title.c_str());
  for (const auto& line : last) std::fprintf(stderr, "  %s\n", line.c_str());
  return 1;
}

// The id of the menu item with that label in a dbusmenu layout
// (ia{sv}av), depth first.
std::optional<int> find_item(GVariant* layout, const std::string& label) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  // The @ formats hand out new references to both containers, released at the end of the function.
  g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
  std::optional<int> found;
  const char* text = nullptr;
  // The label must match whole. The &s format borrows the string from properties, so text is valid
  // until that is released, while the id is a plain copy.
  if (g_variant_lookup(properties, "label", "&s", &text) && label == text) found = id;
  for (gsize i = 0; !found && i < g_variant_n_children(children); ++i) {
    // Elements of an av array are variants wrapped in a variant, so each child is unboxed before
    // the recursion can read it as a layout.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    found = find_item(child, label);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
  return found;
}

// Finds the application by its process id: lists the names on the bus, asks the bus daemon which
// process owns each, then reads the tray item's Menu property, fetches that menu's layout and
// sends the clicked event to the matching item. Each call may take up to 5 seconds. The result is
// 0 once the event call has succeeded.
int menu_click(guint32 pid, const std::string& label) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    std::fprintf(stderr, "smoke_probe: no session bus\n");
    return 1;
  }
  GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!names) return 1;
  GVariantIter* iter = nullptr;
  g_variant_get(names, "(as)", &iter);
  const char* name = nullptr;
  int status = 1;
  // The name is borrowed from the reply, so names must stay alive until the loop is over.
  while (status != 0 && g_variant_iter_next(iter, "&s", &name)) {
    // Unique names begin with a colon, one for each connection. Well-known names such as
    // org.freedesktop.DBus stand for those same connections and would be tried twice.
    if (name[0] != ':') continue;
    GVariant* owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // A connection can close after the list was taken; its lookup then fails and the next name is
    // tried.
    if (!owner) continue;
    guint32 owner_pid = 0;
    g_variant_get(owner, "(u)", &owner_pid);
    g_variant_unref(owner);
    if (owner_pid != pid) continue;
    // The tray item names its menu.
    GVariant* menu_path = g_dbus_connection_call_sync(
        bus, name, "/org/ayatana/NotificationItem/tessik", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    // One process may hold several bus connections. One that does not export the tray item fails
    // this call, and the search goes on with the others.
    if (!menu_path) continue;
    GVariant* path_value = nullptr;
    g_variant_get(menu_path, "(v)", &path_value);
    const std::string path = g_variant_get_string(path_value, nullptr);
    g_variant_unref(path_value);
    g_variant_unref(menu_path);

    // Asks from the root item 0, to unlimited depth (-1), with an empty list of names meaning all
    // properties.
    GVariant* layout =
        g_dbus_connection_call_sync(bus, name, path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                    G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!layout) continue;
    // The reply holds the layout's revision first and the root item second, hence index 1.
    GVariant* root = g_variant_get_child_value(layout, 1);
    auto id = find_item(root, label);
    g_variant_unref(root);
    g_variant_unref(layout);
    if (!id) {
      std::fprintf(stderr, "smoke_probe: the tray menu has no item \"%s\"\n", label.c_str());
      // The menu was found and lacks the label, so other connections are not tried.
      break;
    }
    GError* error = nullptr;
    // The arguments are the item's id, the event name, an unused data value and a timestamp of 0.
    // The floating variants made for the calls are consumed by them and need no release.
    GVariant* done = g_dbus_connection_call_sync(bus, name, path.c_str(), "com.canonical.dbusmenu", "Event",
                                                 g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u),
                                                 nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (done) {
      g_variant_unref(done);
      std::printf("chose \"%s\" (item %d of %s on %s)\n", label.c_str(), *id, path.c_str(), name);
      status = 0;
    } else {
      std::fprintf(stderr, "smoke_probe: %s\n", error ? error->message : "the click was refused");
      if (error) g_error_free(error);
    }
  }
  if (status != 0) std::fprintf(stderr, "smoke_probe: no tray menu item was chosen in process %u\n", pid);
  g_variant_iter_free(iter);
  g_variant_unref(names);
  g_object_unref(bus);
  return status;
}

int screenshot(const std::string& path) {
  if (!gdk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "smoke_probe: cannot open the display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return 1;
  GError* error = nullptr;
  // The last null ends the list of key and value options for the PNG writer; none are given.
  const gboolean saved = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr);
  g_object_unref(shot);
  if (!saved) {
    std::fprintf(stderr, "smoke_probe: %s\n", error ? error->message : "cannot save");
    if (error) g_error_free(error);
    return 1;
  }
  return 0;
}

int colour_at(int x, int y) {
  if (!gdk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "smoke_probe: cannot open the display\n");
    return 1;
  }
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!pixel) return 1;
  // The first three bytes are red, green and blue, whether or not an alpha byte follows. The
  // two-digit padding keeps the length at six, so pure blue prints 0000ff.
  const guchar* p = gdk_pixbuf_read_pixels(pixel);
  std::printf("%02x%02x%02x\n", p[0], p[1], p[2]);
  g_object_unref(pixel);
  return 0;
}

// Sends a request that the window's owner is free to refuse or to answer with a question. A result
// of 0 therefore means the message was sent, not that the window has closed.
int close_window(unsigned long id) {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return 1;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  // Format 32 makes the data an array of longs: the protocol's atom first, then the time.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, id, False, NoEventMask, &event);
  // Waits until the server has handled the event, so an id that names no window raises its X error
  // here, and Xlib's default handler then ends the process.
  XSync(x, False);
  XCloseDisplay(x);
  return 0;
}

// Looks up every key before pressing the first, so an unknown name returns without leaving a key
// held down. Control_L+q is cut at position 9 into Control_L and q; the keys go down in that
// order, then q comes up before Control_L.
int press(const std::string& keys) {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return 1;
  std::vector<KeyCode> codes;
  std::size_t start = 0;
  while (start <= keys.size()) {
    std::size_t end = keys.find('+', start);
    if (end == std::string::npos) end = keys.size();
    const std::string name = keys.substr(start, end - start);
    // This finds the physical key and not the shift level, so on a usual layout a and A press the
    // same key, and a shift has to be listed as a key itself.
    const KeyCode code = XKeysymToKeycode(x, XStringToKeysym(name.c_str()));
    if (code == 0) {
      std::fprintf(stderr, "smoke_probe: no key %s\n", name.c_str());
      XCloseDisplay(x);
      return 1;
    }
    codes.push_back(code);
    start = end + 1;
  }
  for (KeyCode c : codes) XTestFakeKeyEvent(x, c, True, CurrentTime);
  for (auto c = codes.rbegin(); c != codes.rend(); ++c) XTestFakeKeyEvent(x, *c, False, CurrentTime);
  // The key events are buffered in the client; this sends them and waits until the server has
  // taken them.
  XSync(x, False);
  XCloseDisplay(x);
  return 0;
}

}  // namespace

// Each command needs its exact number of arguments. The exit status is 0 when it worked, 1 when it
// failed and 2 for wrong usage.
int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "page-text" && argc == 6) return page_text(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  if (what == "menu-click" && argc == 4)
    return menu_click(static_cast<guint32>(std::strtoul(argv[2], nullptr, 10)), argv[3]);
  if (what == "screenshot" && argc == 3) return screenshot(argv[2]);
  // Base 0 accepts the id in decimal or, with 0x in front, in hexadecimal.
  if (what == "close-window" && argc == 3) return close_window(std::strtoul(argv[2], nullptr, 0));
  if (what == "press" && argc == 3) return press(argv[2]);
  if (what == "colour-at" && argc == 4) return colour_at(std::atoi(argv[2]), std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: smoke_probe page-text APP TITLE SUBSTRING SECONDS | menu-click PID LABEL | screenshot PATH | "
               "colour-at X Y | close-window ID | press KEYS\n");
  return 2;
}
