/*
 * Checks how a requested model name is resolved to a list of candidates or to an error that tells
 * the person what to do. Each test builds a router configuration and a state of Ollama, passes
 * both with a name to resolve_candidates, and compares the outcome as one string. That string
 * carries the label, the backends, the models and the ranks, so a change in selection, order or
 * wording shows up in the same comparison.
 */
#include "local_router/upstream/resolve.h"

#include <gtest/gtest.h>

namespace tessik::local_router::upstream {
namespace {

// Label and key are derived from the id, so backends differ without more arguments. Models without
// an entry in prices count as unpriced.
Backend backend(std::string id, std::vector<std::string> models, PriceMap prices = {}) {
  CloudConnection c;
  // Copied and not moved, because the label and the key are still built from id below.
  c.id = id;
  c.label = "Label " + id;
  c.kind = ConnectionKind::OpenAiCompatible;
  c.base_url = "https://example.test";
  c.models = std::move(models);
  c.prices = std::move(prices);
  return {c, keys::Secret("key-" + id)};
}

// Writes a route as "label [backend/model#rank ]" and an error as "code: message". The space
// before the closing bracket comes from the loop, so the expected strings have it too.
std::string describe(const std::variant<Route, RouteError>& r) {
  if (auto* e = std::get_if<RouteError>(&r)) return std::string(route_error_code(e->kind)) + ": " + e->message;
  const auto& route = std::get<Route>(r);
  std::string out = route.label + " [";
  for (const auto& c : route.candidates) out += c.backend + "/" + c.model + "#" + std::to_string(c.rank) + " ";
  return out + "]";
}

const OllamaModels kUnreachable = OllamaUnreachable{"unreachable"};

TEST(Resolve, Routes) {
  // The order inside each backend matters: "auto" takes the first model of each. The combo names a
  // backend "gone" that is not configured, to show that such an entry is skipped.
  RuntimeConfig config{"http://localhost:11434",
                       {backend("conn-1", {"gpt", "shared"}), backend("conn-2", {"shared", "priced"},
                                                                     {{"priced", ModelPrice{1, 2}}})},
                       {Combo{"mix", RouterStrategy::RoundRobin,
                              {{"conn-2", "shared"}, {"gone", "x"}, {"ollama", "llama3"}}}}};
  const OllamaModels ollama = OllamaAvailable{{"llama3:latest", "shared"}};
  struct Case {
    std::string name;
    // Points at the local ollama or at kUnreachable; both outlive the table.
    const OllamaModels* ollama;
    std::string expected;
  };
  // A combo's ranks are positions in its own list, so skipping "gone" at 1 leaves #0 and #2.
  // "llama3" matches the installed "llama3:latest" but the candidate keeps the name as requested,
  // while "llama3:8b" is another model. auto/cheap takes all Ollama models but from the
  // connections just the priced one. Names are case-sensitive, and the line feed in "x\ny" is
  // removed before the name is put in a message.
  const std::vector<Case> cases = {
      {"auto", &ollama, "alias:auto [ollama/llama3:latest#0 conn-1/gpt#1 conn-2/shared#2 ]"},
      {"auto/offline", &ollama, "alias:auto/offline [ollama/llama3:latest#0 ]"},
      {"auto/cheap", &ollama, "alias:auto/cheap [ollama/llama3:latest#0 ollama/shared#0 conn-2/priced#2 ]"},
      {"llama3", &ollama, "model:llama3 [ollama/llama3#0 ]"},
      {"llama3:8b", &ollama,
       "model_not_found: No backend serves \"llama3:8b\". See /v1/models."},
      {"shared", &ollama, "model:shared [ollama/shared#0 conn-1/shared#1 conn-2/shared#2 ]"},
      {"combo/mix", &ollama, "combo:mix [conn-2/shared#0 ollama/llama3#2 ]"},
      {"combo/", &ollama,
       "model_not_found: The combo \"\" does not exist. Create it in the router settings, or see /v1/models."},
      {"auto/other", &ollama,
       "model_not_found: \"auto/other\" is not an alias. Use auto, auto/fast, auto/cheap, auto/coding, auto/offline "
       "or a model name from /v1/models."},
      {"Auto", &ollama, "model_not_found: No backend serves \"Auto\". See /v1/models."},
      {"x\ny", &kUnreachable,
       "model_not_found: No backend serves \"xy\". See /v1/models. Ollama is not reachable at "
       "http://localhost:11434. Open the Ollama app or run `ollama serve`, then try again."},
      {"auto/offline", &kUnreachable,
       "ollama_unavailable: Ollama is not reachable at http://localhost:11434. Open the Ollama app or run `ollama "
       "serve`, then try again."},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(resolve_candidates(config, *c.ollama, c.name)), c.expected) << c.name;
  // The limit belongs to the alias and does not depend on how many candidates were found, three in
  // this configuration.
  EXPECT_EQ(std::get<Route>(resolve_candidates(config, ollama, "auto/cheap")).max_candidates, 8u);
  EXPECT_EQ(std::get<Route>(resolve_candidates(config, ollama, "auto/fast")).ordering, Ordering::Latency);
  // The ordering comes from the combo's own strategy.
  EXPECT_EQ(std::get<Route>(resolve_candidates(config, ollama, "combo/mix")).ordering, Ordering::RoundRobin);
}

TEST(Resolve, EmptyRoutesWithoutConnections) {
  const RuntimeConfig none{"http://localhost:11434", {}, {}};
  // An address in the local network is not this machine, so auto/offline refuses it even when a
  // model is installed there.
  const RuntimeConfig lan{"http://192.168.1.5:11434", {}, {}};
  const OllamaModels empty = OllamaAvailable{{}};
  const OllamaModels one = OllamaAvailable{{"qwen3:8b"}};
  const std::string empty_sentence =
      "Ollama is running but has no models. Run `ollama pull qwen3:8b` (or any model), then try again.";
  // Without connections Ollama is the one possible backend, so the errors can name the exact
  // command to run. An empty Ollama, an uninstalled model and an unreachable server each get their
  // own code.
  EXPECT_EQ(describe(resolve_candidates(none, empty, "auto")), "no_models: " + empty_sentence);
  EXPECT_EQ(describe(resolve_candidates(none, one, "llama3")),
            "model_not_found: Model \"llama3\" is not installed in Ollama. Run `ollama pull llama3`.");
  EXPECT_EQ(describe(resolve_candidates(none, kUnreachable, "llama3")),
            "ollama_unavailable: Ollama is not reachable at http://localhost:11434. Open the Ollama app or run "
            "`ollama serve`, then try again.");
  EXPECT_EQ(describe(resolve_candidates(lan, one, "auto/offline")),
            "no_local_model: auto/offline only uses Ollama on this Mac, and Ollama is set to another address. Point "
            "it at http://localhost:11434 in the router settings.");
  EXPECT_EQ(route_error_status(RouteErrorKind::OllamaUnavailable), 502);
}

}  // namespace
}  // namespace tessik::local_router::upstream
