// The web context every window shares: persistent local storage, and the
// pages served from the scheme "app" (host "localhost") out of the resource
// bundle compiled into the executable, each response carrying the
// content-security policy as a real header.
#pragma once

#include <filesystem>

#include <webkit2/webkit2.h>

namespace tessik::desktop::shell {

// `data_folder` and `cache_folder` hold the web views' storage; the result
// belongs to the caller.
WebKitWebContext* create_web_context(const std::filesystem::path& data_folder,
                                     const std::filesystem::path& cache_folder);

}  // namespace tessik::desktop::shell
