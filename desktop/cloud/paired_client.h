// What every cloud call of the shell starts from: a client for the stored
// pairing's API address and its device token.
#pragma once

#include <string>

#include "client/api_client.h"
#include "support/result.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::cloud {

struct PairedClient {
  client::ApiClient client;
  std::string token;
};

// Reads the keychain (it blocks while the keychain works). Errors: the
// keychain's own, "this Mac is not paired", or the stored address's.
Result<PairedClient> paired_client(App& app);

}  // namespace tessik::desktop::cloud
