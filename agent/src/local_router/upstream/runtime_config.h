// The running server's view of the settings: the Ollama address, the cloud
// connections whose keys could be read (with those keys), and the combos.
// One snapshot is shared read-only by every request that started under it.
#pragma once

#include <string>
#include <vector>

#include "local_router/combo.h"
#include "local_router/keys/secret.h"
#include "local_router/settings.h"

namespace tessik::local_router::upstream {

// One usable cloud connection.
struct Backend {
  CloudConnection connection;
  keys::Secret key;
};

struct RuntimeConfig {
  std::string ollama_url;
  std::vector<Backend> backends;  // in settings order
  std::vector<Combo> combos;      // in settings order
};

}  // namespace tessik::local_router::upstream
