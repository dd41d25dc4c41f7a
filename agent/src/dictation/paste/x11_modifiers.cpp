#include "dictation/paste/x11_modifiers.h"

#include "platform/linux/x11_connection.h"

namespace tessik::dictation {

bool x11_modifiers_held() {
  auto connection = platform::x11::Connection::open({});
  if (!connection) return false;
  // The modifiers of keys held down, not those latched or locked: a lock
  // does not come up by waiting, and the input synthesis refuses to press
  // a chord through it, saying which one it is.
  XkbStateRec state{};
  if (XkbGetState(connection->display(), XkbUseCoreKbd, &state) != 0) return false;
  return (state.base_mods & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) != 0;
}

}  // namespace tessik::dictation
