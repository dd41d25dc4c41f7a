/*
 * Builds the status JSON for the user interface, nesting one view per connection and combo;
 * ordered_json keeps insertion order, so the order of the assignments is the order of the output.
 */
#include "local_router/router_status.h"

#include <fmt/format.h>

namespace tessik::local_router {

// A literal address, because many clients try localhost as ::1 first, where the router may not be
// listening.
std::string anthropic_base_url(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }
std::string openai_base_url(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/v1", port); }

nlohmann::ordered_json connection_view(const CloudConnection& c) {
  nlohmann::ordered_json out;
  out["id"] = c.id;
  out["label"] = c.label;
  // Every kind but Anthropic takes the second name, so a new kind needs its own case here.
  out["kind"] = c.kind == ConnectionKind::Anthropic ? "anthropic" : "openai_compatible";
  out["baseUrl"] = c.base_url;
  out["models"] = c.models;
  out["prices"] = to_json(c.prices);
  out["limits"] = to_json(c.limits);
  return out;
}

nlohmann::ordered_json to_json(const RouterStatus& s) {
  nlohmann::ordered_json out;
  out["running"] = s.running;
  out["enabled"] = s.enabled;
  out["port"] = s.port;
  out["anthropicBaseUrl"] = anthropic_base_url(s.port);
  out["openaiBaseUrl"] = openai_base_url(s.port);
  // Both arms are wrapped because the conditional needs one common type.
  out["keyLastFour"] = s.key_last_four ? nlohmann::ordered_json(*s.key_last_four) : nlohmann::ordered_json(nullptr);
  out["ollamaUrl"] = s.ollama_url;
  // Set before the loop so that an empty list is written as [] instead of leaving the key out.
  out["connections"] = nlohmann::ordered_json::array();
  for (const auto& c : s.connections) out["connections"].push_back(connection_view(c));
  out["combos"] = nlohmann::ordered_json::array();
  for (const auto& c : s.combos) out["combos"].push_back(to_json(c));
  out["lastError"] = s.last_error ? nlohmann::ordered_json(*s.last_error) : nlohmann::ordered_json(nullptr);
  out["warnings"] = s.warnings;
  return out;
}

}  // namespace tessik::local_router
