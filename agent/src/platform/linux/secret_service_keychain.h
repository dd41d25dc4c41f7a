// The keychain on Linux: the Secret Service (gnome-keyring on a desktop),
// through libsecret. Each item lives in the default collection and carries
// the attributes "service" and "account", so
//   secret-tool lookup service com.tessik.agent.router account local-key
// finds it. Calls block until the service answers.
#pragma once

#include "platform/keychain.h"

namespace tessik::platform {

class SecretServiceKeychain final : public Keychain {
 public:
  // Connects to the Secret Service on the session bus and opens a session
  // with it (both kept for later calls).
  Status open() override;
  Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
  Status set(std::string_view service, std::string_view account, std::string_view secret) override;
  Status remove(std::string_view service, std::string_view account) override;
};

}  // namespace tessik::platform
