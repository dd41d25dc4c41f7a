// Where the device API lives, and how ids go into its paths.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace tessik::client {

struct ApiAddress {
  // The address as the caller gave it, every trailing "/" removed, then
  // "/api/v1"; a path in the address stays in front of "/api/v1".
  std::string base;
  // The same in its normalised form (scheme and host in lower case, and so
  // on): what requests are sent to and what failure texts name.
  std::string request_base;
};

// Accepts an absolute URL with the scheme https, or http with the host
// localhost, 127.0.0.1 or [::1] (as the URL parser normalises them):
// a token may cross the network only inside TLS. Errors:
//   "invalid API URL"
//   "API URL must use https (http is allowed only for localhost)"
Result<ApiAddress> parse_api_address(std::string_view api_url);

// The id as one path segment: every byte other than letters, digits and
// "-._~" percent-encoded, and the dots of "." and ".." too, so that an id
// can neither add a segment nor climb out of its place in the path.
std::string path_segment(std::string_view id);

}  // namespace tessik::client
