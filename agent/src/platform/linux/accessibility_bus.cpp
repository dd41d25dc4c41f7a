/*
 * Checks that the accessibility bus can be reached by asking the session bus for its address and
 * opening a short-lived connection there; a failure at either step gives false.
 */
#include "platform/linux/accessibility_bus.h"

#include <gio/gio.h>

namespace tessik::platform {

namespace {

constexpr int kCallTimeoutMs = 2000;

}  // namespace

bool accessibility_bus_answers() {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  // The reply does not depend on this reference, so releasing it before the null check covers both
  // outcomes.
  g_object_unref(session);
  if (!reply) return false;
  const gchar* address = nullptr;
  // The & makes address point into reply instead of copying, so reply must outlive the connection
  // attempt below.
  g_variant_get(reply, "(&s)", &address);
  bool answers = false;
  if (address && *address) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus) {
      answers = true;
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }
  g_variant_unref(reply);
  return answers;
}

}  // namespace tessik::platform
