/*
 * Writes and reads PanelCommand as JSON, where "kind" decides which other key counts. An empty
 * Check means success, and reading stops at the first error.
 */
#include "desktop/assistant/panel_command.h"

namespace tessik::desktop::assistant {

namespace json = support::json;

namespace {

// The pointer leads into the node's own members, so it is valid only as long as they are; null
// means the key is absent.
const json::Member* find(const json::Node& node, std::string_view key) {
  for (const auto& member : node.members)
    if (member.key == key) return &member;
  return nullptr;
}

template <class T>
json::Check read_key(const json::Node& node, std::string_view key, T& out) {
  const json::Member* member = find(node, key);
  if (!member) return json::ReadError{"missing field `" + std::string(key) + "`", node.end};
  return json::detail::read_into(member->value, out);
}

}  // namespace

nlohmann::ordered_json to_json(const PanelCommand& command) {
  nlohmann::ordered_json out;
  out["kind"] = json::variant_name(command.kind);
  if (command.kind == PanelKind::Send) out["text"] = command.text;
  if (command.kind == PanelKind::Open) out["target"] = json::variant_name(command.target);
  return out;
}

json::Check json_read(const json::Node& node, PanelCommand& out) {
  if (node.kind != json::Kind::Object) return json::detail::invalid_type(node, "internally tagged enum PanelCommand");
  // Each key is compared with those before it, so the error points at the repeat. This includes
  // keys the variant ignores: "look" with "x" given twice is refused.
  for (std::size_t i = 0; i < node.members.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (node.members[i].key == node.members[j].key)
        return json::ReadError{"duplicate field `" + node.members[i].key + "`", node.members[i].key_end};
  // Read first because out.kind selects the next key. A later failure leaves out partly filled:
  // {"kind":"send"} sets Send, then reports the missing "text".
  if (auto e = read_key(node, "kind", out.kind)) return e;
  // Keys of the other variants are not looked at.
  if (out.kind == PanelKind::Send) return read_key(node, "text", out.text);
  if (out.kind == PanelKind::Open) return read_key(node, "target", out.target);
  return std::nullopt;
}

}  // namespace tessik::desktop::assistant
