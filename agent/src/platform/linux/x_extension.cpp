/*
 * Asks the X server about one extension over a connection opened for that question alone.
 */
#include "platform/linux/x_extension.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace tessik::platform::x11 {

bool server_has_extension(std::string_view name) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  bool present = false;
  if (!xcb_connection_has_error(connection)) {
    auto cookie = xcb_query_extension(connection, static_cast<std::uint16_t>(name.size()), name.data());
    if (auto* reply = xcb_query_extension_reply(connection, cookie, nullptr)) {
      present = reply->present;
      std::free(reply);
    }
  }
  // Runs after a failed connect too, since xcb_connect still returns an object that has to be
  // released.
  xcb_disconnect(connection);
  return present;
}

}  // namespace tessik::platform::x11
