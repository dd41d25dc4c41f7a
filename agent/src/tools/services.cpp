#include "tools/services.h"

#include "platform/desktop_entries.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_workspace.h"
#include "platform/linux/xclip_clipboard.h"
#include "platform/linux/xtest_input.h"

namespace tessik::tools {

Services system_services(support::BlockingPool& pool) {
  const auto folders = platform::application_folders();
  auto workspace = std::make_shared<platform::X11Workspace>(platform::x11::Options{}, folders);
  return Services{.pool = pool,
                  .clipboard = std::make_shared<platform::XclipClipboard>(),
                  .screen = std::make_shared<platform::X11ScreenCapture>(platform::x11::Options{}, folders),
                  .workspace = workspace,
                  .input = std::make_shared<platform::XTestInput>(),
                  .accessibility = std::make_shared<platform::AtspiAccessibility>(workspace),
                  .application_folders = folders};
}

}  // namespace tessik::tools
