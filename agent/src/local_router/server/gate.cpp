/*
 * Passes each request through checks in a fixed order: host and origin, key, then path and method.
 * The first failure answers at once, so a caller without an accepted key gets 401 for known and
 * unknown paths alike.
 */
#include "local_router/server/handlers.h"
#include "local_router/server/request_checks.h"
#include "local_router/server/responses.h"
#include "local_router/server/router_shared.h"

namespace tessik::local_router::server {

Task<Response> handle(const ServerCtx& ctx, const Request& request) {
  const auto path = request.path();
  // Settled before the checks, since refusals use this style too. The models path serves both
  // styles, so there the header decides.
  const bool anthropic =
      path == kMessagesPath || (path == kModelsPath && request.headers.count("anthropic-version") > 0);
  // The mere presence of an Origin header refuses the request, whatever its value.
  if (!host_allowed(request.headers, ctx.port) || request.headers.count("origin") > 0)
    co_return error_response(403, anthropic, "forbidden", "Request rejected.");
  if (!ctx.shared->authorized(request.headers, ctx.thread))
    co_return error_response(401, anthropic, "invalid_api_key", "Invalid or missing API key.");
  if (path == kModelsPath) {
    if (request.method == "GET") co_return co_await models(ctx, anthropic);
  } else if (path == kChatCompletionsPath || path == kMessagesPath) {
    if (request.method == "POST")
      co_return co_await chat(ctx, request, path == kMessagesPath ? kMessagesPath : kChatCompletionsPath, anthropic);
  } else {
    co_return error_response(404, anthropic, "not_found",
                             "Unknown path. This router serves /v1/chat/completions, /v1/messages and /v1/models.");
  }
  // Reached when a known path came with another method, such as GET on /v1/messages.
  co_return error_response(405, anthropic, "method_not_allowed", "Method not allowed for this path.");
}

}  // namespace tessik::local_router::server
