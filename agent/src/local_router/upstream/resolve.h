// Candidate resolution: the requested model name, the running configuration
// and the Ollama list become the candidates a request may try (with the
// route's label, ordering and cap), or the error the client is told. Pure:
// no input or output, no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "local_router/strategies.h"
#include "local_router/upstream/ollama_models.h"
#include "local_router/upstream/runtime_config.h"

namespace tessik::local_router::upstream {

// The five aliases, in the order the model list shows them.
inline constexpr std::string_view kAliases[] = {"auto", "auto/fast", "auto/cheap", "auto/coding", "auto/offline"};
inline constexpr std::size_t kCheapMaxCandidates = 8;

struct Route {
  std::optional<std::size_t> max_candidates;
  std::vector<RouteCandidate> candidates;  // never empty
  std::string label;                       // "alias:{}", "combo:{}" or "model:{}"
  Ordering ordering = Ordering::Priority;
};

enum class RouteErrorKind { NoModels, NoLocalModel, ModelNotFound, OllamaUnavailable };

struct RouteError {
  RouteErrorKind kind;
  std::string message;
};

// "no_models", "no_local_model", "model_not_found", "ollama_unavailable".
std::string_view route_error_code(RouteErrorKind kind);
// 404, or 502 for an unavailable Ollama.
std::uint16_t route_error_status(RouteErrorKind kind);

// Where a candidate's requests go: its cloud connection, or none for the
// Ollama server, and the wire format spoken there.
struct Destination {
  const Backend* connection = nullptr;
  bool anthropic = false;  // Anthropic Messages, else Chat Completions
};

// The destination of a candidate of this configuration; the Ollama server
// is spoken to in the client's own format.
Destination destination_of(const RuntimeConfig& config, const RouteCandidate& candidate, bool client_anthropic);

RouteCandidate ollama_candidate(const RuntimeConfig& config, std::string model);
RouteCandidate backend_candidate(const Backend& backend, std::size_t position, std::string model);
std::vector<RouteCandidate> default_candidates(const RuntimeConfig& config, const OllamaModels& ollama);

std::variant<Route, RouteError> resolve_candidates(const RuntimeConfig& config, const OllamaModels& ollama,
                                                   std::string_view model);

}  // namespace tessik::local_router::upstream
