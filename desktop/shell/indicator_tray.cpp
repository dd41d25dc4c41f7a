/*
 * Builds the tray icon and its menu through the AppIndicator library. `create` writes the image to
 * disk, makes the menu items, then the indicator that points at both, and hands them to an
 * `IndicatorIcon`, which changes and finally releases them. A click travels from the menu item
 * through a shared slot to the icon and on to the caller's callback with the item's id. The
 * library calls belong on the GTK thread.
 */
#include "desktop/shell/indicator_tray.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <string>
// Xlib defines Status as a macro; ours is the result type.
#undef Status

#include "support/files.h"

namespace tessik::desktop::shell {

namespace {

constexpr const char* kIndicatorId = "tessik";
constexpr const char* kIconName = "tessik-tray";

// A tray host is either a StatusNotifierItem watcher on the session bus or
// an XEmbed system tray on the display.
bool tray_host_present() {
  // A failed lookup counts as no watcher and falls through to the X11 check. The call blocks for
  // at most 2000 ms, so a bus that hangs delays start-up but does not stop it.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* owned =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(bus);
    if (owned) {
      gboolean has = FALSE;
      g_variant_get(owned, "(b)", &has);
      g_variant_unref(owned);
      if (has) return true;
    }
  }
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    Display* x = gdk_x11_display_get_xdisplay(display);
    // The selection is named by screen: screen 0 gives "_NET_SYSTEM_TRAY_S0". A tray owns it while
    // it runs.
    const std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(x));
    if (XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None) return true;
  }
  return false;
}

Status write_icon(const std::filesystem::path& folder, const platform::TraySpec& spec) {
  // Four bytes a pixel: size 22 needs 22 * 22 * 4 = 1936 bytes. The check matters because the
  // pixbuf below reads that many without knowing the buffer's length.
  if (spec.icon_size <= 0 || spec.icon_rgba.size() != static_cast<std::size_t>(spec.icon_size * spec.icon_size * 4))
    return fail("the tray icon's image has the wrong size");
  TESSIK_TRY(support::create_folders(folder));
  // The pixbuf borrows the pixels and has no free function, so the spec's buffer must outlive it;
  // it is released right after saving.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(spec.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, spec.icon_size,
                                               spec.icon_size, spec.icon_size * 4, nullptr, nullptr);
  GError* error = nullptr;
  const std::string path = (folder / (std::string(kIconName) + ".png")).string();
  const gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("cannot write the tray icon: {}", why);
  }
  return {};
}

// Owns one reference each to the indicator and the menu. The widgets in the map are borrowed from
// the menu and are valid only while it lives.
class IndicatorIcon final : public platform::TrayIcon {
 public:
  IndicatorIcon(AppIndicator* indicator, GtkWidget* menu, std::map<std::string, GtkWidget*, std::less<>> items,
                std::function<void(std::string_view)> on_item, bool hosted)
      : indicator_(indicator), menu_(menu), items_(std::move(items)), on_item_(std::move(on_item)), hosted_(hosted) {}
  ~IndicatorIcon() override {
    // Hidden first, then released. Destroying the menu also destroys its items and their click
    // data; dropping the last reference frees the slot.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }

  void set_item_enabled(std::string_view item_id, bool enabled) override {
    // An unknown id is ignored, here and for labels.
    if (auto found = items_.find(item_id); found != items_.end()) gtk_widget_set_sensitive(found->second, enabled);
  }
  void set_item_label(std::string_view item_id, std::string_view label) override {
    if (auto found = items_.find(item_id); found != items_.end())
      gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), std::string(label).c_str());
  }
  bool hosted() const override { return hosted_; }
  void set_title(std::string_view title) override {
    const std::string text(title);
    // The second text is the guide from which a host may reserve width; passing the label itself
    // reserves just what it needs.
    app_indicator_set_label(indicator_, text.c_str(), text.c_str());
  }
  void set_tooltip(std::string_view tooltip) override {
    app_indicator_set_title(indicator_, std::string(tooltip).c_str());
  }

  void chosen(const std::string& id) { on_item_(id); }

 private:
  AppIndicator* indicator_;
  GtkWidget* menu_;
  std::map<std::string, GtkWidget*, std::less<>> items_;
  std::function<void(std::string_view)> on_item_;
  // Measured once at creation; a tray host that appears later does not change it.
  bool hosted_;
};

// Holds the slot's address rather than the icon, which does not exist yet when the items are
// connected.
struct ItemData {
  IndicatorIcon** icon;
  std::string id;
};

}  // namespace

Result<std::unique_ptr<platform::TrayIcon>> IndicatorTray::create(const platform::TraySpec& spec,
                                                                  std::function<void(std::string_view)> on_item) {
  // The indicator is given this file's path, so the image must be written first. A failure here
  // leaves no widgets to release.
  TESSIK_TRY(write_icon(icon_folder_, spec));

  GtkWidget* menu = gtk_menu_new();
  // A new menu has only a floating reference. Sinking it makes the reference ours, so the menu
  // survives until `IndicatorIcon` or the failure path lets it go.
  g_object_ref_sink(menu);
  // The icon object is made after the items; each item finds it through a
  // slot that lives as long as the menu.
  auto* slot = new IndicatorIcon*(nullptr);
  g_object_set_data_full(G_OBJECT(menu), "tessik-icon-slot", slot,
                         [](gpointer p) { delete static_cast<IndicatorIcon**>(p); });
  std::map<std::string, GtkWidget*, std::less<>> items;
  for (const auto& item : spec.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    auto* data = new ItemData{slot, item.id};
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
          auto* d = static_cast<ItemData*>(p);
          // The slot is null until the icon is stored at the end of `create`, so an earlier
          // activation does nothing.
          if (*d->icon) (*d->icon)->chosen(d->id);
        }),
        data, [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    // With a duplicate id both items show and report that id, but the map keeps the first, so
    // later changes reach only that one.
    items.emplace(item.id, widget);
  }
  gtk_widget_show_all(menu);

  // The icon goes by its absolute path, not by a name in an icon theme
  // folder of our own: the library's fallback reads past the end of the
  // theme's search path when it was given such a folder.
  const std::string icon_path = (icon_folder_ / (std::string(kIconName) + ".png")).string();
  AppIndicator* indicator =
      app_indicator_new(kIndicatorId, icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) {
    // No icon owns the menu yet, so it is released here, along with the items' data and the slot.
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return fail("cannot create the tray icon");
  }
  app_indicator_set_title(indicator, spec.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  const bool hosted = tray_host_present();
  auto icon = std::make_unique<IndicatorIcon>(indicator, menu, std::move(items), std::move(on_item), hosted);
  *slot = icon.get();

  if (!hosted) fmt::print(stderr, "tray: this desktop has no tray host, so the tray icon is not shown\n");
  return std::unique_ptr<platform::TrayIcon>(std::move(icon));
}

}  // namespace tessik::desktop::shell
