#include "tools/services.h"

#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/xclip_clipboard.h"

namespace tessik::tools {

Services system_services(support::BlockingPool& pool) {
  return Services{.pool = pool,
                  .clipboard = std::make_shared<platform::XclipClipboard>(),
                  .screen = std::make_shared<platform::X11ScreenCapture>()};
}

}  // namespace tessik::tools
