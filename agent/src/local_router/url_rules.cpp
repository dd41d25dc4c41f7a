/*
 * Checks the addresses that requests go to and brings them into one stored form. Both validators
 * start from parse_url, add their own scheme and path rules, and return the serialised URL without
 * trailing slashes. is_loopback_url and check_key_transport parse the text themselves and answer a
 * single question about it. join_url works on plain text and parses nothing, so it relies on a
 * base that was checked before.
 */
#include "local_router/url_rules.h"

#include <optional>
#include <string>
#include <utility>

#include "support/text.h"
#include "support/web_url.h"

namespace tessik::local_router {

namespace {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Folds only A-Z, independent of the locale; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A dotted-decimal IPv4 address (the parser's serialised form) and its first octet.
std::optional<int> ipv4_first_octet(std::string_view host) {
  int parts = 0, first = -1;
  std::size_t pos = 0;
  // The "<=" gives a host that ends in a dot one more round, where the empty part is refused:
  // "127.0.0.1." fails at pos 10, as does an empty host at pos 0.
  while (pos <= host.size()) {
    const auto dot = host.find('.', pos);
    const auto part = host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // One to three digits also keep std::stoi from throwing.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    const int value = std::stoi(std::string(part));
    if (value > 255) return std::nullopt;
    if (parts == 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  // Short forms such as "127.1" stop at two parts and do not count as an address.
  if (parts != 4) return std::nullopt;
  return first;
}

bool has_host(const boost::urls::url& url) { return url.has_authority() && !url.encoded_host().empty(); }

// The host as the URL writes it ("[::1]" for an IPv6 address).
std::string host_of(const boost::urls::url& url) { return std::string(url.encoded_host()); }

}  // namespace

Result<boost::urls::url> parse_url(std::string_view text) {
  const auto trimmed = support::trim_unicode(text);
  const auto chars = support::count_chars(trimmed);
  // The limit counts characters, not bytes, and is applied after trimming, so surrounding space
  // does not use it up.
  if (chars == 0 || chars > kMaxUrlChars) return fail("URL must be 1-{} characters", kMaxUrlChars);
  auto url = support::parse_web_url(trimmed);
  if (!url) return fail("URL is not valid");
  if (!url->encoded_user().empty() || !url->encoded_password().empty())
    return fail("URL must not contain a user name or password; enter the key separately");
  if (url->has_query() || url->has_fragment()) return fail("URL must not contain a query or fragment");
  if (!has_host(*url)) return fail("URL needs a host");
  return std::move(*url);
}

Result<std::string> validate_cloud_url(std::string_view text) {
  const auto url = TESSIK_TRY(parse_url(text));
  if (url.scheme() != "https") return fail("cloud base URLs must start with https://");
  return without_trailing_slashes(std::string(url.buffer()));
}

Result<std::string> validate_ollama_url(std::string_view text) {
  const auto url = TESSIK_TRY(parse_url(text));
  if (url.scheme() == "http") {
    if (!is_loopback_host(host_of(url))) return fail("Ollama on another machine needs an https:// URL");
  } else if (url.scheme() != "https") {
    return fail("Ollama URL must start with http:// or https://");
  }
  // Only the exact root path passes; an empty path would be refused too.
  if (url.encoded_path() != "/") return fail("Ollama URL must not have a path");
  return without_trailing_slashes(std::string(url.buffer()));
}

bool is_loopback_host(std::string_view host) {
  if (host == "[::1]" || host == "::1") return true;
  if (ascii_iequals(host, "localhost")) return true;
  // All four parts must be numbers, so "127.example.com" is no loopback host although it begins
  // with 127.
  const auto octet = ipv4_first_octet(host);
  return octet && *octet == 127;
}

bool is_loopback_url(std::string_view text) {
  // Every routed request asks this of the same Ollama address: each thread
  // remembers its last answer rather than parsing the URL again.
  thread_local std::optional<std::pair<std::string, bool>> last;
  // The key is the text as given, before trimming. A URL that does not parse is remembered as
  // false as well.
  if (last && last->first == text) return last->second;
  const auto url = support::parse_web_url(support::trim_unicode(text));
  const bool loopback = url && has_host(*url) && is_loopback_host(host_of(*url));
  last.emplace(std::string(text), loopback);
  return loopback;
}

// Returns a view into the caller's text, which must outlive it; join_url copies it at once.
std::string_view url_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

std::string join_url(std::string_view base, std::string_view path) {
  std::string url(url_base(base));
  url += path;
  return url;
}

Status check_key_transport(std::string_view base_url) {
  const auto url = support::parse_web_url(support::trim_unicode(base_url));
  if (!url || !has_host(*url)) return fail("the base URL is not a valid URL");
  if (url->scheme() == "https") return {};
  if (url->scheme() == "http" && support::is_plain_http_loopback(*url)) return {};
  return fail("cloud base URLs must start with https:// (plain http:// only to localhost, 127.0.0.1 or [::1])");
}

}  // namespace tessik::local_router
