// A combo: a named fallback chain of (connection, model) steps and the
// strategy that orders them for each request. The records and their JSON
// forms; the rules a stored combo obeys are in combo_rules.h.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_record.h"

namespace tessik::local_router {

namespace json = support::json;

// How a combo's steps are ordered for a request (see strategies.h).
enum class RouterStrategy { Priority, RoundRobin, Cheapest, Headroom };

inline auto json_schema(json::Tag<RouterStrategy>) {
  return json::enumeration<RouterStrategy>("RouterStrategy", {{"priority", RouterStrategy::Priority},
                                                              {"round_robin", RouterStrategy::RoundRobin},
                                                              {"cheapest", RouterStrategy::Cheapest},
                                                              {"headroom", RouterStrategy::Headroom}});
}

// The connection id that names the local Ollama server rather than a cloud
// connection.
inline constexpr std::string_view kOllamaConnectionId = "ollama";

struct ComboStep {
  std::string connection_id;  // "ollama" or the id of a cloud connection
  std::string model;

  bool operator==(const ComboStep&) const = default;
};

inline auto json_schema(json::Tag<ComboStep>) {
  return json::record<ComboStep>("ComboStep", {.array_form = true},
                                 json::field("connectionId", &ComboStep::connection_id),
                                 json::field("model", &ComboStep::model));
}

struct Combo {
  std::string name;
  RouterStrategy strategy = RouterStrategy::Priority;
  std::vector<ComboStep> steps;

  bool operator==(const Combo&) const = default;
};

inline auto json_schema(json::Tag<Combo>) {
  return json::record<Combo>("Combo", {.array_form = true}, json::field("name", &Combo::name),
                             json::field("strategy", &Combo::strategy), json::field("steps", &Combo::steps));
}

// The JSON form, keys in the order the file and the status use.
nlohmann::ordered_json to_json(const ComboStep& step);
nlohmann::ordered_json to_json(const Combo& combo);


}  // namespace tessik::local_router
