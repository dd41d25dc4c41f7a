#include "dictation/paste/x11_modifiers.h"

#include "platform/linux/x11_connection.h"

namespace tessik::dictation {

bool x11_modifiers_held() {
  auto connection = platform::x11::Connection::open({});
  if (!connection) return false;
  Window root = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(connection->display(), connection->root(), &root, &child, &root_x, &root_y, &x, &y, &mask))
    return false;
  return (mask & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) != 0;
}

}  // namespace tessik::dictation
