#include "permissions/screen_recording.h"

namespace tessik::permissions {

bool screen_recording_granted(platform::ScreenCapture& screen) { return screen.can_read_screen(); }

}  // namespace tessik::permissions
