/*
 * Writes combos as ordered JSON, where keys keep the order in which they are assigned here.
 */
#include "local_router/combo.h"

namespace tessik::local_router {

nlohmann::ordered_json to_json(const ComboStep& step) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["connectionId"] = step.connection_id;
  out["model"] = step.model;
  return out;
}

nlohmann::ordered_json to_json(const Combo& combo) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = combo.name;
  out["strategy"] = std::string(json::variant_name(combo.strategy));
  // Set to an array before the loop, so a combo without steps gives [] and not a missing key.
  out["steps"] = nlohmann::ordered_json::array();
  for (const auto& step : combo.steps) out["steps"].push_back(to_json(step));
  return out;
}

}  // namespace tessik::local_router
