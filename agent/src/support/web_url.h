// URLs as people type them and browsers read them (the WHATWG URL standard),
// handed to Boost.URL, whose parser follows the stricter RFC 3986.
//
// Where the two differ for everyday input, the browser's reading wins:
// surrounding spaces and control characters are dropped and tabs and line
// breaks removed; the scheme and an ASCII host are lower-cased; a host in
// another script becomes its IDNA (punycode) form; "https:example.com",
// "https:///example.com" and backslashes read as "https://example.com/";
// spaces, quotes and non-ASCII characters in the path, query and fragment
// are percent-encoded; "." and ".." segments are resolved; IPv4 hosts in
// short, octal or hexadecimal forms become dotted decimal; a scheme's
// default port is dropped and an empty path becomes "/".
//
// These rules apply to the special schemes (http, https, ws, wss, ftp). Other
// schemes are checked only for a well-formed URL after percent-encoding the
// characters RFC 3986 does not allow. Characters that browsers leave as they
// are but RFC 3986 forbids ("|", "^", "[", "]", a "%" not followed by two hex
// digits) are percent-encoded, so the result is always a valid RFC 3986 URL.
#pragma once

#include <string_view>

#include <boost/url/url.hpp>

#include "support/result.h"

namespace tessik::support {

// The URL in its normalised form, or why it is not one (a short phrase such
// as "invalid host").
Result<boost::urls::url> parse_web_url(std::string_view input);

// Whether a URL that `parse_web_url` gave names this computer by one of the
// three names a secret may reach over plain http: "localhost", 127.0.0.1 or
// [::1], compared after normalisation ("LOCALHOST" and "127.1" count, as do
// the other spellings of ::1).
bool is_plain_http_loopback(const boost::urls::url_view_base& url);

}  // namespace tessik::support
