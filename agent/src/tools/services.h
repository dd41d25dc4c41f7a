// What the tools use of the computer besides its files: the blocking pool
// and the platform services. The runtime holds one set for every call; tests
// put their own doubles in it.
#pragma once

#include <memory>

#include "platform/clipboard.h"

namespace tessik::support {
class BlockingPool;
}

namespace tessik::tools {

struct Services {
  // Where blocking work runs; it outlives every call made with it.
  support::BlockingPool& pool;
  std::shared_ptr<platform::Clipboard> clipboard;
};

// The services of this computer: the X11 clipboard through xclip.
Services system_services(support::BlockingPool& pool);

}  // namespace tessik::tools
