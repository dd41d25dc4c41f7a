/*
 * Reads and changes two GNOME desktop settings through GSettings. Each access first opens the
 * schema and checks that the key exists and that a lasting store is behind it; otherwise the
 * answer is an empty optional, not an error. Changes share one path that writes, syncs and
 * compares the stored value, and errors are kept for a setting that exists but could not be
 * changed.
 */
#include "platform/linux/gnome_settings.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>

namespace tessik::platform::gnome {

namespace {

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kColorScheme = "color-scheme";
constexpr const char* kNotificationsSchema = "org.gnome.desktop.notifications";
constexpr const char* kShowBanners = "show-banners";

// Lets the smart pointer release the settings object on every return path.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, Unref>;

// The settings of `schema_id` when the schema has `key` and the values go to
// a store that keeps them.
Settings open_settings(const char* schema_id, const char* key) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  // The schema is looked up first because GSettings aborts the program when asked to open one that
  // is not installed.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
  if (!schema) return nullptr;
  Settings settings;
  if (g_settings_schema_has_key(schema, key)) settings.reset(g_settings_new_full(schema, nullptr, nullptr));
  g_settings_schema_unref(schema);
  if (!settings) return nullptr;

  GObject* backend = nullptr;
  g_object_get(settings.get(), "backend", &backend, nullptr);
  // The name belongs to the type system and not to the object, so the view outlives the release
  // below.
  const std::string_view kind = backend ? G_OBJECT_TYPE_NAME(backend) : "";
  if (backend) g_object_unref(backend);
  if (kind.empty() || kind == "GMemorySettingsBackend" || kind == "GNullSettingsBackend") return nullptr;
  return settings;
}

std::string read_string(GSettings* settings, const char* key) {
  gchar* value = g_settings_get_string(settings, key);
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

// Writes, waits until the store has it, and reads it back through a fresh
// handle, so a store that refused the write is not taken for success.
template <class Write, class Check>
Found<bool> write_checked(const char* schema_id, const char* key, Write write, Check check) {
  // None of the handles is kept between calls; a missing setting ends here, before anything is
  // written.
  Settings settings = open_settings(schema_id, key);
  if (!settings) return std::optional<bool>{};
  if (!g_settings_is_writable(settings.get(), key) || !write(settings.get()))
    return fail("GNOME's setting {} cannot be changed here", key);
  // Writes are queued, so without this the check could run before the store has dealt with the
  // value.
  g_settings_sync();
  Settings again = open_settings(schema_id, key);
  if (!again || !check(again.get())) return fail("GNOME's settings store did not keep {}", key);
  return std::optional<bool>{true};
}

}  // namespace

Found<bool> dark_mode() {
  Settings settings = open_settings(kInterfaceSchema, kColorScheme);
  if (!settings) return std::optional<bool>{};
  // Any value other than "prefer-dark" counts as not dark.
  return std::optional<bool>{read_string(settings.get(), kColorScheme) == "prefer-dark"};
}

Found<bool> set_dark_mode(bool on) {
  const char* wanted = on ? "prefer-dark" : "default";
  return write_checked(
      kInterfaceSchema, kColorScheme,
      [&](GSettings* s) { return g_settings_set_string(s, kColorScheme, wanted) != FALSE; },
      [&](GSettings* s) { return read_string(s, kColorScheme) == wanted; });
}

Found<bool> set_do_not_disturb(bool on) {
  // The key is the inverse of the request: turning Do Not Disturb on stores FALSE for the banners.
  const gboolean banners = on ? FALSE : TRUE;
  return write_checked(
      kNotificationsSchema, kShowBanners,
      [&](GSettings* s) { return g_settings_set_boolean(s, kShowBanners, banners) != FALSE; },
      [&](GSettings* s) { return g_settings_get_boolean(s, kShowBanners) == banners; });
}

}  // namespace tessik::platform::gnome
