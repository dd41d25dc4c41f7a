/*
 * Gets the names of the models an Ollama server has installed. The fetch fixes one deadline up
 * front and hands it to a helper that sends the GET, collects the body piece by piece and passes
 * it to the JSON reader. Whatever goes wrong on the way becomes an empty optional, which the fetch
 * turns into the one "unreachable" result, so callers can't tell a timeout from a malformed
 * answer.
 */
#include "local_router/upstream/ollama_models.h"

#include <chrono>

#include "local_router/codec/json_text.h"
#include "local_router/settings_validation.h"
#include "local_router/upstream/failures.h"
#include "local_router/upstream/upstream_client.h"
#include "local_router/url_rules.h"

namespace tessik::local_router::upstream {

namespace {

constexpr std::chrono::seconds kOllamaListTimeout{3};

// The whole exchange by `deadline`; no value on any failure.
Task<std::optional<std::vector<std::string>>> ask(UpstreamClient& client, std::string url, Deadline deadline) {
  UpstreamRequest request;
  request.method = "GET";
  // The request only holds views, so `url` is taken by value and lives in this coroutine's frame
  // across every co_await.
  request.url = url;
  request.connect_timeout = kOllamaConnectTimeout;
  auto response = co_await client.send(request, deadline);
  if (!response) co_return std::nullopt;
  auto& r = *response;
  if (r.status() < 200 || r.status() > 299) co_return std::nullopt;
  std::string body;
  for (;;) {
    auto piece = co_await r.read_some(body, deadline);
    if (!piece) co_return std::nullopt;
    if (!*piece) break;
    // Checked after the append, so the body can pass 4 MiB by up to one 64 KiB piece before the
    // list is given up.
    if (body.size() > kMaxOllamaListBytes) co_return std::nullopt;
  }
  co_return parse_ollama_tags(body);
}

}  // namespace

std::optional<std::vector<std::string>> parse_ollama_tags(std::string_view body) {
  auto value = codec::parse_json(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto models = value->find("models");
  if (models == value->end() || !models->is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& entry : *models) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    const auto& text = name->get_ref<const std::string&>();
    // An unusable entry is skipped and doesn't fail the list, so a body with no valid name gives
    // an empty list, not a missing one.
    if (!is_valid_model_name(text)) continue;
    names.push_back(text);
    // Counts accepted names only; skipped entries don't use up the 500.
    if (names.size() == kMaxOllamaModels) break;
  }
  return names;
}

Task<OllamaModels> fetch_ollama_models(UpstreamClient& client, std::string ollama_url) {
  auto names =
      co_await ask(client, join_url(ollama_url, "/api/tags"), std::chrono::steady_clock::now() + kOllamaListTimeout);
  if (names) co_return OllamaAvailable{std::move(*names)};
  co_return OllamaUnreachable{ollama_unreachable(ollama_url)};
}

}  // namespace tessik::local_router::upstream
