/*
 * Builds the bytes that stand for a call and hashes them, so that equal calls give equal hashes
 * whatever the order of their members.
 */
#include "approvals/call_hash.h"

#include "support/crypto.h"
#include "support/json_write.h"
#include "support/text.h"

namespace tessik::approvals {

void canonical_json(const nlohmann::json& value, std::string& out) { support::json::append_canonical(value, out); }

std::string sha256_hex(std::string_view bytes) { return support::sha256_hex(bytes); }

std::string call_hash(std::string_view tool, const nlohmann::json& args) {
  std::string bytes(tool);
  // Keeps name and arguments apart: without it, tool "a1" with argument 2 and tool "a" with
  // argument 12 would both hash "a12".
  bytes += '\0';
  canonical_json(args, bytes);
  return sha256_hex(bytes);
}

std::optional<std::string> script_hash(std::string_view tool, const nlohmann::json& args) {
  if (tool != "run_applescript" && tool != "run_jxa") return std::nullopt;
  if (!args.is_object()) return std::nullopt;
  const auto script = args.find("script");
  if (script == args.end() || !script->is_string()) return std::nullopt;
  return sha256_hex(support::trim_unicode(script->get_ref<const std::string&>()));
}

}  // namespace tessik::approvals
