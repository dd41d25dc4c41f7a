/*
 * Turns a mode into its text and reads it back from JSON. The string and object forms share one
 * exact, case-sensitive name lookup, and `out` is written only on success.
 */
#include "desktop/dictation/mode.h"

namespace tessik::desktop::dictation {

namespace json = support::json;

namespace {

std::optional<Mode> mode_named(std::string_view name) {
  if (name == "dictate") return Mode::Dictate;
  if (name == "command") return Mode::Command;
  return std::nullopt;
}

// The position is that of the whole node, so for the object form it points at the object, not its
// key.
json::ReadError unknown_variant(const json::Node& node, std::string_view name) {
  return {"unknown variant `" + std::string(name) + "`, expected `dictate` or `command`", node.start};
}

}  // namespace

std::string_view text(Mode mode) { return mode == Mode::Dictate ? "dictate" : "command"; }

json::Check json_read(const json::Node& node, Mode& out) {
  if (node.kind == json::Kind::String) {
    auto mode = mode_named(node.text);
    if (!mode) return unknown_variant(node, node.text);
    out = *mode;
    return std::nullopt;
  }
  // {"command": null} reads as Command, while {"command": 1} is an invalid type; an empty object
  // or one with two keys falls through to the last error.
  if (node.kind == json::Kind::Object && node.members.size() == 1) {
    const auto& member = node.members.front();
    auto mode = mode_named(member.key);
    if (!mode) return unknown_variant(node, member.key);
    if (member.value.kind != json::Kind::Null) return json::detail::invalid_type(member.value, "unit variant");
    out = *mode;
    return std::nullopt;
  }
  return json::detail::invalid_type(node, "enum Mode");
}

}  // namespace tessik::desktop::dictation
