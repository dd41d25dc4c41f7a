// How a request for a page asset maps onto the bundle compiled into the
// executable: assets are keyed by their path below one resource prefix.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace tessik::desktop::context {

// Where the built pages sit inside the compiled-in resource bundle.
inline constexpr std::string_view kAssetPrefix = "/com/tessik/desktop/web";

// The bundle key of the asset for a request to the application's scheme,
// or an error for a host other than the application's own.
Result<std::string> asset_key(std::string_view host, std::string_view path);

// The content type an asset is served with, by its file extension; scripts
// get a JavaScript type, which module scripts require.
std::string_view mime_type(std::string_view path);

}  // namespace tessik::desktop::context
