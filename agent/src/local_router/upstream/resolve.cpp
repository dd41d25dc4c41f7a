/*
 * Turns a requested model name into the ordered candidates a request may try, or into the error
 * that explains why there are none. Aliases, combos and plain model names each fill a route in
 * their own way from the configuration and the Ollama list, through shared builders that set
 * price, rank and locality. If a route ends up without candidates, a separate set of rules picks
 * the message. Nothing is stored between calls, so the result depends on the arguments alone.
 */
#include "local_router/upstream/resolve.h"

#include <fmt/format.h>

#include "local_router/settings_validation.h"
#include "local_router/upstream/failures.h"
#include "local_router/url_rules.h"

namespace tessik::local_router::upstream {

namespace {

// Null means the Ollama list could not be fetched, which callers keep apart from a fetched but
// empty list. The pointer refers into `ollama` and is valid only as long as that is.
const std::vector<std::string>* available(const OllamaModels& ollama) {
  auto* list = std::get_if<OllamaAvailable>(&ollama);
  return list ? &list->names : nullptr;
}

std::string alias_list() {
  std::string out;
  for (auto alias : kAliases) {
    if (!out.empty()) out += ", ";
    out += alias;
  }
  return out;
}

RouteError error(RouteErrorKind kind, std::string message) { return RouteError{kind, std::move(message)}; }

// Why nothing could serve the name; the first matching rule decides.
RouteError empty_route(const RuntimeConfig& config, const OllamaModels& ollama, std::string_view model, bool is_combo,
                       std::string_view combo_name) {
  // The order of the rules matters: the alias and combo cases come first because the general ones
  // below would otherwise answer for them with a sentence about an unknown model.
  const auto* names = available(ollama);
  const bool has_connections = !config.backends.empty();
  const std::string shown = clean_for_display(model);
  // Applies only when there was something to choose from. With no connections and an empty or
  // missing Ollama list it falls through, and the rules below report Ollama's own state instead.
  if (model == "auto/cheap" && (has_connections || (names && !names->empty())))
    return error(RouteErrorKind::NoModels,
                 "auto/cheap only picks models on this Mac or models with a price. Enter a price for a cloud model "
                 "in its connection settings.");
  if (model == "auto/offline") {
    if (!is_loopback_url(config.ollama_url))
      return error(RouteErrorKind::NoLocalModel,
                   fmt::format("auto/offline only uses Ollama on this Mac, and Ollama is set to another address. "
                               "Point it at {} in the router settings.",
                               kDefaultOllamaUrl));
    if (names) return error(RouteErrorKind::NoLocalModel, ollama_empty_message());
    return error(RouteErrorKind::OllamaUnavailable, ollama_unreachable(config.ollama_url));
  }
  // An Ollama step always yields a candidate, so a combo gets here only when none of its steps
  // names Ollama or a connection present in the configuration.
  if (is_combo)
    return error(RouteErrorKind::ModelNotFound,
                 fmt::format("The combo \"{}\" has no connection that is available right now. Check its steps in "
                             "the router settings.",
                             clean_for_display(combo_name)));
  // Without a list, nobody knows whether Ollama has the model. When cloud connections exist the
  // answer is therefore "not found" with the Ollama sentence added; when there are none, Ollama
  // being unavailable is the whole reason.
  if (!names) {
    if (!has_connections) return error(RouteErrorKind::OllamaUnavailable, ollama_unreachable(config.ollama_url));
    return error(RouteErrorKind::ModelNotFound, fmt::format("No backend serves \"{}\". See /v1/models. {}", shown,
                                                            ollama_unreachable(config.ollama_url)));
  }
  if (has_connections)
    return error(RouteErrorKind::ModelNotFound, fmt::format("No backend serves \"{}\". See /v1/models.", shown));
  if (names->empty()) return error(RouteErrorKind::NoModels, ollama_empty_message());
  return error(RouteErrorKind::ModelNotFound,
               fmt::format("Model \"{}\" is not installed in Ollama. Run `ollama pull {}`.", shown, shown));
}

// Gathers every known model, not just the first of each source as default_candidates does, because
// the choice here is by price.
std::vector<RouteCandidate> cheap_candidates(const RuntimeConfig& config, const OllamaModels& ollama) {
  std::vector<RouteCandidate> out;
  if (const auto* names = available(ollama))
    for (const auto& name : *names) out.push_back(ollama_candidate(config, name));
  for (std::size_t i = 0; i < config.backends.size(); ++i)
    for (const auto& model : config.backends[i].connection.models)
      out.push_back(backend_candidate(config.backends[i], i, model));
  // Unpriced models stay only if they are local. An Ollama server at a non-loopback address has
  // neither a price nor the local flag, so its models are dropped too.
  std::erase_if(out, [](const RouteCandidate& c) { return !c.local && !c.price; });
  return out;
}

}  // namespace

std::string_view route_error_code(RouteErrorKind kind) {
  switch (kind) {
    case RouteErrorKind::NoModels:
      return "no_models";
    case RouteErrorKind::NoLocalModel:
      return "no_local_model";
    case RouteErrorKind::ModelNotFound:
      return "model_not_found";
    case RouteErrorKind::OllamaUnavailable:
      return "ollama_unavailable";
  }
  // Reached only if `kind` holds a value that is none of the enumerators.
  return "model_not_found";
}

std::uint16_t route_error_status(RouteErrorKind kind) { return kind == RouteErrorKind::OllamaUnavailable ? 502 : 404; }

// The result points into `config.backends`, so the configuration must outlive it. An id that
// matches no backend, as Ollama's is expected to, gives a null connection and the client's own
// format.
Destination destination_of(const RuntimeConfig& config, const RouteCandidate& candidate, bool client_anthropic) {
  for (const auto& b : config.backends)
    if (b.connection.id == candidate.backend) return {&b, b.connection.kind == ConnectionKind::Anthropic};
  return {nullptr, client_anthropic};
}

// Rank 0 puts Ollama ahead of the cloud connections, which start at 1. Whether it counts as local
// depends on the address: the same model is local at a loopback URL and not local on another
// machine.
RouteCandidate ollama_candidate(const RuntimeConfig& config, std::string model) {
  return {std::nullopt, std::string(kOllamaConnectionId), std::move(model), 0, is_loopback_url(config.ollama_url)};
}

RouteCandidate backend_candidate(const Backend& backend, std::size_t position, std::string model) {
  std::optional<ModelPrice> price;
  // The price is looked up before `model` is moved into the candidate below.
  if (auto it = backend.connection.prices.find(model); it != backend.connection.prices.end()) price = it->second;
  // The first connection, position 0, gets rank 1, the second rank 2, leaving 0 to Ollama.
  return {price, backend.connection.id, std::move(model), static_cast<std::int32_t>(position + 1), false};
}

// Takes one candidate per source: the first listed Ollama model, then the first model of each
// connection in settings order. Sources without models are left out.
std::vector<RouteCandidate> default_candidates(const RuntimeConfig& config, const OllamaModels& ollama) {
  std::vector<RouteCandidate> out;
  if (const auto* names = available(ollama); names && !names->empty())
    out.push_back(ollama_candidate(config, names->front()));
  for (std::size_t i = 0; i < config.backends.size(); ++i)
    if (!config.backends[i].connection.models.empty())
      out.push_back(backend_candidate(config.backends[i], i, config.backends[i].connection.models.front()));
  return out;
}

// The exact alias names are tested before the "auto/" prefix, so that branch sees only unknown
// aliases. A bare name such as "auto" is an alias even if a server has a model called that.
std::variant<Route, RouteError> resolve_candidates(const RuntimeConfig& config, const OllamaModels& ollama,
                                                   std::string_view model) {
  Route route;
  bool is_combo = false;
  std::string_view combo_name;
  if (model == "auto" || model == "auto/coding") {
    route.candidates = default_candidates(config, ollama);
    route.label = fmt::format("alias:{}", model);
  } else if (model == "auto/fast") {
    route.candidates = default_candidates(config, ollama);
    route.label = fmt::format("alias:{}", model);
    route.ordering = Ordering::Latency;
  } else if (model == "auto/offline") {
    route.candidates = keep_offline(default_candidates(config, ollama));
    route.label = fmt::format("alias:{}", model);
  } else if (model == "auto/cheap") {
    route.candidates = cheap_candidates(config, ollama);
    route.label = fmt::format("alias:{}", model);
    route.ordering = Ordering::Cheapest;
    route.max_candidates = kCheapMaxCandidates;
  } else if (model.starts_with("combo/")) {
    combo_name = model.substr(6);
    const Combo* combo = nullptr;
    for (const auto& c : config.combos)
      if (c.name == combo_name) {
        combo = &c;
        break;
      }
    if (!combo)
      return error(RouteErrorKind::ModelNotFound,
                   fmt::format("The combo \"{}\" does not exist. Create it in the router settings, or see /v1/models.",
                               clean_for_display(combo_name)));
    is_combo = true;
    for (std::size_t step = 0; step < combo->steps.size(); ++step) {
      const auto& s = combo->steps[step];
      std::optional<RouteCandidate> candidate;
      // The step's model is not checked against the Ollama list, so the candidate exists even when
      // the list is missing or lacks that model.
      if (s.connection_id == kOllamaConnectionId) {
        candidate = ollama_candidate(config, s.model);
      } else {
        for (std::size_t i = 0; i < config.backends.size(); ++i)
          if (config.backends[i].connection.id == s.connection_id) {
            candidate = backend_candidate(config.backends[i], i, s.model);
            break;
          }
      }
      // A step whose connection is not in the running configuration is passed over; the other
      // steps still count.
      if (!candidate) continue;
      // Replaces the builder's rank with the step's position. If the second of three steps was
      // skipped, the ranks are 0 and 2, which keeps the combo's order.
      candidate->rank = static_cast<std::int32_t>(step);
      route.candidates.push_back(std::move(*candidate));
    }
    route.label = fmt::format("combo:{}", combo->name);
    route.ordering = ordering_of(combo->strategy);
  } else if (model.starts_with("auto/")) {
    return error(RouteErrorKind::ModelNotFound,
                 fmt::format("\"{}\" is not an alias. Use {} or a model name from /v1/models.",
                             clean_for_display(model), alias_list()));
  } else {
    if (const auto* names = available(ollama)) {
      // A name without a tag also matches its ":latest" entry: "llama3" has 6 characters and
      // "llama3:latest" 13, which is 6 + 7. A name that already has a colon must match exactly.
      const bool bare = model.find(':') == std::string_view::npos;
      for (const auto& name : *names) {
        if (name == model || (bare && name.size() == model.size() + 7 && name.starts_with(model) &&
                              std::string_view(name).substr(model.size()) == ":latest")) {
          // Carries the name as the client wrote it, not the listed one with its tag.
          route.candidates.push_back(ollama_candidate(config, std::string(model)));
          break;
        }
      }
    }
    // Every connection that offers the model adds a candidate, after Ollama's, so one name can
    // have several places to try.
    for (std::size_t i = 0; i < config.backends.size(); ++i) {
      const auto& models = config.backends[i].connection.models;
      if (std::find(models.begin(), models.end(), model) != models.end())
        route.candidates.push_back(backend_candidate(config.backends[i], i, std::string(model)));
    }
    route.label = fmt::format("model:{}", model);
  }
  // Keeps the promise that a returned route has at least one candidate.
  if (route.candidates.empty()) return empty_route(config, ollama, model, is_combo, combo_name);
  return route;
}

}  // namespace tessik::local_router::upstream
