/*
 * Answers page requests for the app's own scheme from the resources in the executable.
 * `create_web_context` registers `serve_asset` as the scheme's handler; it maps the request's host
 * and path to a resource key, then replies with the bytes and headers, or with an empty 403 or 404
 * through `finish_with_status`.
 */
#include "desktop/shell/app_scheme.h"

#include <string>

#include "desktop/context/app_config.h"
#include "desktop/context/embedded_assets.h"

namespace tessik::desktop::shell {

namespace {

void finish_with_status(WebKitURISchemeRequest* request, guint status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  // The request takes its own references, so the two below drop only the local ones.
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  // A URI that does not parse leaves host and path null; both become empty text, and `asset_key`
  // decides on that.
  const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
  const char* path = parsed ? g_uri_get_path(parsed) : nullptr;
  auto key = context::asset_key(host ? host : "", path ? path : "");
  // Host and path point into the parsed URI, so it is released only after the key is made.
  if (parsed) g_uri_unref(parsed);
  // No key means the address is refused (403); a key that the bundle lacks is 404.
  if (!key) return finish_with_status(request, 403, "Forbidden");

  GBytes* bytes = g_resources_lookup_data(key->c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return finish_with_status(request, 404, "Not Found");

  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string type(context::mime_type(*key));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace what the response held, the type included.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", context::content_security_policy().c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

WebKitWebContext* create_web_context(const std::filesystem::path& data_folder,
                                     const std::filesystem::path& cache_folder) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_folder.c_str(), "base-cache-directory", cache_folder.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps its own reference to the data manager.
  g_object_unref(data);
  // This model turns WebKit's caching off to save memory; the pages already sit in the executable.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(context::kScheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Marked secure, the pages count as a secure context, which some web features demand.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return web;
}

}  // namespace tessik::desktop::shell
