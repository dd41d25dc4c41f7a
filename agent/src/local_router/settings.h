// The router's settings: everything the user configures apart from keys, as
// kept in "local-router.json". Reading is strict (unknown, repeated and
// mistyped keys are refused) and checks shape and type only; the ranges and
// formats are the validators' business (settings_validation.h, url_rules.h),
// applied by the commands that change the settings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_router/combo.h"
#include "support/json_record.h"

namespace tessik::local_router {

inline constexpr std::uint16_t kDefaultPort = 47831;
inline constexpr std::string_view kDefaultOllamaUrl = "http://localhost:11434";

// The wire format a cloud connection speaks.
enum class ConnectionKind { Anthropic, OpenAiCompatible };

inline auto json_schema(json::Tag<ConnectionKind>) {
  return json::enumeration<ConnectionKind>(
      "ConnectionKind", {{"anthropic", ConnectionKind::Anthropic}, {"openai_compatible", ConnectionKind::OpenAiCompatible}});
}

// US dollars per million tokens.
struct ModelPrice {
  double input_per_mtok = 0;
  double output_per_mtok = 0;

  bool operator==(const ModelPrice&) const = default;
};

inline auto json_schema(json::Tag<ModelPrice>) {
  return json::record<ModelPrice>("ModelPrice", {.array_form = true},
                                  json::field("inputPerMTok", &ModelPrice::input_per_mtok),
                                  json::field("outputPerMTok", &ModelPrice::output_per_mtok));
}

// Per-connection limits; an unset limit means unlimited.
struct QuotaLimits {
  std::optional<std::uint64_t> requests_per_minute;
  std::optional<std::uint64_t> tokens_per_minute;
  std::optional<std::uint64_t> tokens_per_day;

  bool any_set() const { return requests_per_minute || tokens_per_minute || tokens_per_day; }
  bool operator==(const QuotaLimits&) const = default;
};

inline auto json_schema(json::Tag<QuotaLimits>) {
  return json::record<QuotaLimits>("QuotaLimits", {.array_form = true},
                                   json::field_or_default("requestsPerMinute", &QuotaLimits::requests_per_minute),
                                   json::field_or_default("tokensPerMinute", &QuotaLimits::tokens_per_minute),
                                   json::field_or_default("tokensPerDay", &QuotaLimits::tokens_per_day));
}

// Model name to price, in ascending byte order of the names.
using PriceMap = std::map<std::string, ModelPrice>;

struct CloudConnection {
  std::string id;     // "conn-" and 8 lower-case hex digits; also names its keychain item
  std::string label;  // the user's name for it
  ConnectionKind kind = ConnectionKind::Anthropic;
  std::string base_url;
  std::vector<std::string> models;
  PriceMap prices;
  QuotaLimits limits;

  bool operator==(const CloudConnection&) const = default;
};

inline auto json_schema(json::Tag<CloudConnection>) {
  return json::record<CloudConnection>(
      "CloudConnection", {.array_form = true}, json::field("id", &CloudConnection::id),
      json::field("label", &CloudConnection::label), json::field("kind", &CloudConnection::kind),
      json::field("baseUrl", &CloudConnection::base_url), json::field("models", &CloudConnection::models),
      json::field_or_default("prices", &CloudConnection::prices),
      json::field_or_default("limits", &CloudConnection::limits));
}

struct RouterSettings {
  bool enabled = false;
  std::uint16_t port = kDefaultPort;
  std::string ollama_url = std::string(kDefaultOllamaUrl);
  std::vector<CloudConnection> connections;
  std::vector<Combo> combos;

  bool operator==(const RouterSettings&) const = default;
};

inline auto json_schema(json::Tag<RouterSettings>) {
  return json::record<RouterSettings>(
      "RouterSettings", {.array_form = true}, json::field_or_default("enabled", &RouterSettings::enabled),
      json::field_or_default("port", &RouterSettings::port),
      json::field_or_default("ollamaUrl", &RouterSettings::ollama_url),
      json::field_or_default("connections", &RouterSettings::connections),
      json::field_or_default("combos", &RouterSettings::combos));
}

// JSON forms in the file's key order. A connection leaves out "prices" while
// it has none and "limits" while no limit is set; limits, when written, carry
// all three keys with null for an unset one.
nlohmann::ordered_json to_json(const ModelPrice& price);
nlohmann::ordered_json to_json(const QuotaLimits& limits);
nlohmann::ordered_json to_json(const PriceMap& prices);
nlohmann::ordered_json to_json(const CloudConnection& connection);
nlohmann::ordered_json to_json(const RouterSettings& settings);


}  // namespace tessik::local_router
