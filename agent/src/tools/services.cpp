#include "tools/services.h"

#include "platform/linux/xclip_clipboard.h"

namespace tessik::tools {

Services system_services(support::BlockingPool& pool) {
  return Services{pool, std::make_shared<platform::XclipClipboard>()};
}

}  // namespace tessik::tools
