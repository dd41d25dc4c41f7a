// The models the configured Ollama server has installed, asked from its
// "/api/tags" within three seconds; every kind of failure is one sentence.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "local_router/task.h"

namespace tessik::local_router::upstream {

class UpstreamClient;

inline constexpr std::size_t kMaxOllamaModels = 500;
inline constexpr std::size_t kMaxOllamaListBytes = 4 * 1024 * 1024;

struct OllamaAvailable {
  std::vector<std::string> names;  // in the server's order, each a valid model name
};
struct OllamaUnreachable {
  std::string sentence;
};
using OllamaModels = std::variant<OllamaAvailable, OllamaUnreachable>;

// Reads the names out of a "/api/tags" body; no value when it is not one.
std::optional<std::vector<std::string>> parse_ollama_tags(std::string_view body);

// Within three seconds, through the calling thread's client.
Task<OllamaModels> fetch_ollama_models(UpstreamClient& client, std::string ollama_url);

}  // namespace tessik::local_router::upstream
