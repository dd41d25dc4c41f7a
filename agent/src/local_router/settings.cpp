/*
 * Builds the JSON form of the settings from the inside out: the overload for the whole settings
 * calls the one for each connection, which calls those for prices and limits. An ordered_json
 * object keeps its keys in the order they were added, so the order of the assignments is the order
 * in the file. The key names have to match the schemas in settings.h, which read them back.
 */
#include "local_router/settings.h"

namespace tessik::local_router {

namespace {

// An unset limit becomes null, which stays distinct from a stored 0.
nlohmann::ordered_json optional_number(const std::optional<std::uint64_t>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const ModelPrice& price) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["inputPerMTok"] = price.input_per_mtok;
  out["outputPerMTok"] = price.output_per_mtok;
  return out;
}

nlohmann::ordered_json to_json(const QuotaLimits& limits) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["requestsPerMinute"] = optional_number(limits.requests_per_minute);
  out["tokensPerMinute"] = optional_number(limits.tokens_per_minute);
  out["tokensPerDay"] = optional_number(limits.tokens_per_day);
  return out;
}

nlohmann::ordered_json to_json(const PriceMap& prices) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [model, price] : prices) out[model] = to_json(price);  // std::map: ascending bytes
  return out;
}

nlohmann::ordered_json to_json(const CloudConnection& connection) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = connection.id;
  out["label"] = connection.label;
  out["kind"] = std::string(json::variant_name(connection.kind));
  out["baseUrl"] = connection.base_url;
  out["models"] = connection.models;
  // Both keys can be left out because the schema reads them with field_or_default, unlike the five
  // above.
  if (!connection.prices.empty()) out["prices"] = to_json(connection.prices);
  if (connection.limits.any_set()) out["limits"] = to_json(connection.limits);
  return out;
}

nlohmann::ordered_json to_json(const RouterSettings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["enabled"] = settings.enabled;
  out["port"] = settings.port;
  out["ollamaUrl"] = settings.ollama_url;
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  out["connections"] = nlohmann::ordered_json::array();
  for (const auto& connection : settings.connections) out["connections"].push_back(to_json(connection));
  out["combos"] = nlohmann::ordered_json::array();
  for (const auto& combo : settings.combos) out["combos"].push_back(to_json(combo));
  return out;
}

}  // namespace tessik::local_router
