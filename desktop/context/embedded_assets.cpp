/*
 * Turns a request's host and path into a bundle key, and a path's ending into a content type, by
 * plain string work; whether the asset exists is not looked up here.
 */
#include "desktop/context/embedded_assets.h"

#include <array>
#include <utility>

#include "desktop/context/app_config.h"

namespace tessik::desktop::context {

Result<std::string> asset_key(std::string_view host, std::string_view path) {
  if (host != kHost) return fail("no such host: {}", host);
  // Must come before front(), which needs a path that is not empty. "/hud.html" gives
  // "/com/tessik/desktop/web/hud.html".
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') return fail("not an asset path: {}", path);
  // Keys are plain strings, so ".." cannot leave the bundle; it simply
  // names nothing.
  return std::string(kAssetPrefix) + std::string(path);
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".map", "application/json"},
  }};
  // Case counts, and something must stand before the extension: "a.js" matches, while ".js" and
  // "a.JS" fall through to the general type.
  for (const auto& [ext, type] : kTypes)
    if (path.size() > ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  return "application/octet-stream";
}

}  // namespace tessik::desktop::context
