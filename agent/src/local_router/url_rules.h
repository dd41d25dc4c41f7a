// The addresses the router talks to: the checks on a cloud connection's base
// URL and on the Ollama address, and what counts as this computer.
#pragma once

#include <boost/url/url.hpp>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tessik::local_router {

inline constexpr std::size_t kMaxUrlChars = 200;

// The shared first step: trimmed, 1-200 characters, an absolute URL with a
// host and without credentials, query or fragment.
Result<boost::urls::url> parse_url(std::string_view text);
// https only; the serialisation without trailing slashes.
Result<std::string> validate_cloud_url(std::string_view text);
// https, or plain http to a loopback host; no path.
Result<std::string> validate_ollama_url(std::string_view text);

// A serialised host: an IPv4 address 127.x.x.x, the IPv6 address ::1 (with or
// without brackets), or "localhost" in any ASCII case.
bool is_loopback_host(std::string_view host);
// Whether the URL (trimmed) parses and names a loopback host.
bool is_loopback_url(std::string_view text);

// A stored address followed by `path` (which begins with "/"): the
// address's trailing slashes are dropped, so "http://localhost:11434/" and
// "/api/tags" give "http://localhost:11434/api/tags".
std::string join_url(std::string_view base, std::string_view path);
// The base that join_url joins: without its trailing slashes.
std::string_view url_base(std::string_view base);

// Whether a connection key may travel to this base URL: https, or plain http
// only to "localhost", 127.0.0.1 or [::1]. The command that adds a connection
// is stricter (https only); this holds for any URL, hand-edited ones included.
Status check_key_transport(std::string_view base_url);

}  // namespace tessik::local_router
