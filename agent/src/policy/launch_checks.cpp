/*
 * Vets the text a tool gives as a URL, application name or shortcut name, handing back a cleaned
 * value or an error. The checks share no state. Both name checks trim first, so limits and the
 * leading hyphen rule apply to what is returned.
 */
#include "policy/launch_checks.h"

#include "support/text.h"
#include "support/web_url.h"

namespace tessik::policy {

Result<boost::urls::url> validate_url(std::string_view text) {
  auto url = support::parse_web_url(text);
  if (!url) return fail("invalid URL");
  const auto scheme = url->scheme();  // lower-cased by the parser
  if ((scheme != "http" && scheme != "https") || !url->has_authority() || url->encoded_host().empty())
    return fail("only http and https URLs can be opened");
  return std::move(*url);
}

Result<std::string> validate_app_name(std::string_view text) {
  const auto name = support::trim_unicode(text);
  const auto invalid = [] { return fail("invalid application name"); };
  if (!support::is_utf8(name)) return invalid();
  const auto length = support::count_chars(name);
  // Length counts characters, not bytes. It is tested first because front() on an empty view is
  // undefined.
  if (length < 1 || length > 100 || name.front() == '-') return invalid();
  bool allowed = true;
  support::for_each_char(name, [&](char32_t c) {
    // Once false, the flag stays false: in "a/b" the slash clears it and the "b" cannot set it
    // again.
    allowed = allowed && (support::is_alphanumeric(c) || c == U' ' || c == U'-' || c == U'.' || c == U'_');
  });
  if (!allowed) return invalid();
  return std::string(name);
}

Result<std::string> validate_shortcut_name(std::string_view text) {
  const auto name = support::trim_unicode(text);
  if (!support::is_utf8(name)) return fail("invalid shortcut name");
  const auto length = support::count_chars(name);
  if (length < 1 || length > 200 || name.front() == '-' || support::has_control_char(name))
    return fail("invalid shortcut name");
  return std::string(name);
}

}  // namespace tessik::policy
