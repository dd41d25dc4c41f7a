/*
 * Parses an error body without throwing and copies its message one character at a time into a new
 * string, giving up with no value as soon as a check fails.
 */
#include "agent/api_message.h"

#include <nlohmann/json.hpp>

#include "support/text.h"

namespace tessik::agent {

std::optional<std::string> api_message(std::string_view body) {
  const auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  const auto found = parsed.find("message");
  if (found == parsed.end() || !found->is_string()) return std::nullopt;
  const auto& message = found->get_ref<const std::string&>();

  // The reply is shown to the user: no control characters (C0, DEL, C1).
  std::string kept;
  std::size_t chars = 0;
  support::for_each_char(message, [&](char32_t c) {
    // The cap counts characters, not bytes, and trimming comes later, so leading spaces use up
    // part of it.
    if (c < 32 || (c >= 127 && c <= 159) || chars >= kApiMessageMaxChars) return;
    support::append_utf8(kept, c);
    ++chars;
  });
  const auto trimmed = support::trim_unicode(kept);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace tessik::agent
