/*
 * Checks and cuts the text arguments of tools. bounded trims first and passes the trimmed text to
 * capped, so white space at the ends does not count toward the limit.
 */
#include "tools/arguments.h"

#include "support/text.h"

namespace tessik::tools {

Result<std::string> bounded(std::string_view field, std::string_view value, std::size_t max_chars) {
  const std::string_view trimmed = support::trim_unicode(value);
  if (trimmed.empty()) return fail("invalid arguments: {} must not be empty", field);
  TESSIK_TRY(capped(field, trimmed, max_chars));
  return std::string(trimmed);
}

Status capped(std::string_view field, std::string_view value, std::size_t max_chars) {
  if (support::count_chars(value) > max_chars)
    return fail("invalid arguments: {} is longer than {} characters", field, max_chars);
  if (value.find('\0') != std::string_view::npos) return fail("invalid arguments: {} contains a NUL byte", field);
  return {};
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  const std::size_t count = support::count_chars(text);
  if (count <= max_chars) return std::string(text);
  std::string out(support::take_chars(text, max_chars));
  // Ten characters with a limit of 4 give the first four and "[truncated 6 characters]". The note
  // is added on top of the limit, so the result can be longer than `max_chars`.
  out += fmt::format("\n\u2026 [truncated {} characters]", count - max_chars);
  return out;
}

}  // namespace tessik::tools
