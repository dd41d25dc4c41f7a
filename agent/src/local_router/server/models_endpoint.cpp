/*
 * Answers the model listing in Anthropic or OpenAI shape from one merged list. The sources are
 * read in a fixed order: aliases, combos, Ollama's models, then the models of the configured
 * backends. That order is both the order of the reply and the precedence for duplicate ids.
 */
#include <string>
#include <vector>

#include "local_router/server/handlers.h"
#include "local_router/server/responses.h"
#include "local_router/server/router_shared.h"
#include "local_router/upstream/resolve.h"

namespace tessik::local_router::server {

namespace {

// Ids in insertion order, each once: the first owner wins.
struct ModelList {
  std::vector<std::pair<std::string, std::string>> entries;
  // A linear scan keeps insertion order. An id that both Ollama and a backend offer stays listed
  // as "ollama", because Ollama's names are added first.
  void add(std::string id, std::string owner) {
    for (const auto& e : entries)
      if (e.first == id) return;
    entries.emplace_back(std::move(id), std::move(owner));
  }
};

bool resolves(const upstream::RuntimeConfig& config, const upstream::OllamaModels& ollama, std::string_view name) {
  return std::holds_alternative<upstream::Route>(upstream::resolve_candidates(config, ollama, name));
}

}  // namespace

Task<Response> models(const ServerCtx& ctx, bool anthropic) {
  // Both shared pointers stay in the coroutine frame: the config must outlive the co_await, during
  // which set_config() may replace the shared one, and `ollama` refers into the list.
  const auto config = ctx.shared->config(ctx.thread);
  const auto ollama_list = co_await ctx.shared->ollama_models(*config, ctx.thread);
  const auto& ollama = *ollama_list;
  ModelList list;
  for (auto alias : upstream::kAliases)
    if (resolves(*config, ollama, alias)) list.add(std::string(alias), "tessik");
  for (const auto& combo : config->combos) {
    auto name = "combo/" + combo.name;
    if (resolves(*config, ollama, name)) list.add(std::move(name), "tessik");
  }
  // Without an available Ollama list this source adds nothing, and the rest of the reply is still
  // built.
  if (const auto* names = std::get_if<upstream::OllamaAvailable>(&ollama))
    for (const auto& name : names->names) list.add(name, "ollama");
  for (const auto& backend : config->backends)
    for (const auto& model : backend.connection.models) list.add(model, backend.connection.label);

  nlohmann::json data = nlohmann::json::array();
  if (anthropic) {
    for (const auto& [id, owner] : list.entries)
      data.push_back({{"type", "model"}, {"id", id}, {"display_name", id}, {"created_at", "1970-01-01T00:00:00Z"}});
    nlohmann::json body = {{"data", data}, {"has_more", false}};
    // With no entries front() and back() would be undefined, so both ids become null.
    body["first_id"] = list.entries.empty() ? nlohmann::json(nullptr) : nlohmann::json(list.entries.front().first);
    body["last_id"] = list.entries.empty() ? nlohmann::json(nullptr) : nlohmann::json(list.entries.back().first);
    co_return json_response(200, body);
  }
  for (const auto& [id, owner] : list.entries)
    data.push_back({{"id", id}, {"object", "model"}, {"created", 0}, {"owned_by", owner}});
  co_return json_response(200, {{"object", "list"}, {"data", data}});
}

}  // namespace tessik::local_router::server
