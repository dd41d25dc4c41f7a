// What the user interface sends to add a cloud connection: the fields the user
// entered, with the key. The id is made when the connection is added, and the
// key goes to the keychain only.
#pragma once

#include <string>
#include <vector>

#include "local_router/keys/secret.h"
#include "local_router/settings.h"
#include "support/json_record.h"

namespace tessik::local_router {

namespace keys {
// A key is read from a JSON string only.
inline json::Check json_read(const json::Node& node, Secret& out) {
  if (node.kind != json::Kind::String) return json::detail::invalid_type(node, "a string");
  out = Secret(node.text);
  return std::nullopt;
}
}  // namespace keys

struct NewConnection {
  std::string label;
  ConnectionKind kind = ConnectionKind::Anthropic;
  std::string base_url;
  std::vector<std::string> models;
  PriceMap prices;
  QuotaLimits limits;
  keys::Secret api_key;
};

inline auto json_schema(json::Tag<NewConnection>) {
  return json::record<NewConnection>(
      "NewConnection", {.array_form = true}, json::field("label", &NewConnection::label),
      json::field("kind", &NewConnection::kind), json::field("baseUrl", &NewConnection::base_url),
      json::field("models", &NewConnection::models), json::field_or_default("prices", &NewConnection::prices),
      json::field_or_default("limits", &NewConnection::limits),
      json::field("apiKey", &NewConnection::api_key));
}

}  // namespace tessik::local_router
