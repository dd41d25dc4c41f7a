// The router's state as the user interface sees it. It never carries a key:
// only the last four characters of the local key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_router/combo.h"
#include "local_router/settings.h"

namespace tessik::local_router {

struct RouterStatus {
  bool running = false;
  bool enabled = false;
  std::uint16_t port = kDefaultPort;
  std::optional<std::string> key_last_four;
  std::string ollama_url;
  std::vector<CloudConnection> connections;  // shown without keys, which they never hold
  std::vector<Combo> combos;
  std::optional<std::string> last_error;
  // First, while the router runs without [::1], why; then one per cloud
  // connection the running configuration left out.
  std::vector<std::string> warnings;

  bool operator==(const RouterStatus&) const = default;
};

// "http://127.0.0.1:{port}" and the same with "/v1".
std::string anthropic_base_url(std::uint16_t port);
std::string openai_base_url(std::uint16_t port);

// Every key always written, in the order the pages read them; an absent
// value is null, and a connection's "limits" always has its three keys.
nlohmann::ordered_json to_json(const RouterStatus& status);
nlohmann::ordered_json connection_view(const CloudConnection& connection);

}  // namespace tessik::local_router
