// The request handlers: the gate every parsed request passes (Host, Origin,
// key, then method and path), the model list, and chat requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "local_router/server/http_message.h"
#include "local_router/task.h"

namespace tessik::local_router::upstream {
class UpstreamClient;
}

namespace tessik::local_router::server {

class RouterShared;

// What every request of one connection receives. The shared state outlives
// every connection: its owner lets go of it only once the server has shut
// down, which waits for the connections to end.
struct ServerCtx {
  RouterShared* shared = nullptr;
  std::uint16_t port = 0;  // the port actually bound; the Host check uses it
  // The router thread the connection lives on, and its upstream client.
  upstream::UpstreamClient* upstream = nullptr;
  std::size_t thread = 0;
};

inline constexpr std::string_view kModelsPath = "/v1/models";
inline constexpr std::string_view kChatCompletionsPath = "/v1/chat/completions";
inline constexpr std::string_view kMessagesPath = "/v1/messages";

// Always a response: refusals are answered here in the request's error style.
Task<Response> handle(const ServerCtx& ctx, const Request& request);

// GET /v1/models in the given style.
Task<Response> models(const ServerCtx& ctx, bool anthropic);

// POST to one of the chat paths; `route` is that path.
Task<Response> chat(const ServerCtx& ctx, const Request& request, std::string_view route, bool anthropic);

}  // namespace tessik::local_router::server
