// The checks that the URL, application and shortcut tools apply to their
// arguments before anything is started.
#pragma once

#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "support/result.h"

namespace tessik::policy {

// A URL that a browser would read (see support/web_url.h), with the scheme
// http or https and a host. Returns its normalised form.
Result<boost::urls::url> validate_url(std::string_view text);

// 1 to 100 characters after trimming, each a Unicode letter or number or one
// of " -._", not starting with "-" (so it cannot pass for an option).
Result<std::string> validate_app_name(std::string_view text);

// 1 to 200 characters after trimming, no control characters, not starting
// with "-".
Result<std::string> validate_shortcut_name(std::string_view text);

}  // namespace tessik::policy
