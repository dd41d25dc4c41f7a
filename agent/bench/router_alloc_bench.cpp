// Heap allocations per request on the router's threads, for the benchmark's
// four cases (pass-through and translated, whole and streamed). The router
// runs in this process in front of the benchmark's fake upstream, and the
// benchmark's load client sends keep-alive requests on 32 connections;
// both are the small C programs beside this one (`http_bench`), so the only
// allocations counted are the router's, on its own threads. The request log
// is one that keeps nothing, so the count is the request path's alone.
//
//   agent_bench --benchmark_filter=RouterAllocations
//
// Counters: allocations per request, and the requests the load made. Each
// case runs the load twice and counts the second run, whose connections and
// pools start warm; the 32 new connections' own allocations are in the
// count, spread over the run's requests.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "local_router/server/bound_server.h"
#include "local_router/server/io_threads.h"
#include "local_router/server/router_shared.h"
#include "support/async.h"
#include "test_support/counting_malloc.h"

extern char** environ;

namespace {

// Counted on the threads that ask for it: the router's.
std::atomic<std::uint64_t> g_router_allocations{0};
thread_local bool t_count_allocations = false;

}  // namespace

void tessik::test::count_allocation() {
  if (t_count_allocations) g_router_allocations.fetch_add(1, std::memory_order_relaxed);
}

namespace tessik::local_router {
namespace {

constexpr std::string_view kAllocBenchKey = "tsk-local-alloc-bench-key";

class DiscardingLog final : public RequestLog {
 public:
  Status record(const RequestRecord&) override { return {}; }
  Status record_batch(std::span<const RequestRecord>) override { return {}; }
};

std::filesystem::path http_bench_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "http_bench";
}

// A child process with its standard input and output on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;   // the child's standard input
  int out = -1;  // the child's standard output

  static Child start(const std::vector<std::string>& args) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    child.in = to_child[1];
    child.out = from_child[0];
    return child;
  }

  std::string line() {
    std::string text;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }

  int wait() {
    if (in >= 0) ::close(in);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out >= 0) ::close(out);
    return status;
  }
};

struct AllocCase {
  const char* name;
  const char* path;
  const char* body;
};

const AllocCase kAllocCases[] = {
    {"pass-through, whole", "/v1/chat/completions",
     R"({"model":"llama3","messages":[{"role":"system","content":"You are terse."},{"role":"user","content":"Say hello to the benchmark."}]})"},
    {"pass-through, streamed", "/v1/chat/completions",
     R"({"model":"llama3","messages":[{"role":"system","content":"You are terse."},{"role":"user","content":"Say hello to the benchmark."}],"stream":true})"},
    {"translated, whole", "/v1/messages",
     R"({"model":"gpt-bench","max_tokens":100,"system":"You are terse.","messages":[{"role":"user","content":"Say hello to the benchmark."}]})"},
    {"translated, streamed", "/v1/messages",
     R"({"model":"gpt-bench","max_tokens":100,"system":"You are terse.","messages":[{"role":"user","content":"Say hello to the benchmark."}],"stream":true})"},
};

// One run of the load client: the requests it completed.
long run_load(std::uint16_t port, const AllocCase& c, const char* seconds) {
  auto load = Child::start({http_bench_path().string(), "load", std::to_string(port), seconds, "32", c.path, c.body,
                            fmt::format("authorization: Bearer {}", kAllocBenchKey)});
  const auto result = nlohmann::json::parse(load.line(), nullptr, false);
  load.wait();
  if (!result.is_object() || result.value("failed", 1) != 0) return -1;
  return result.value("requests", 0L);
}

void RouterAllocations(benchmark::State& state) {
  const auto& c = kAllocCases[state.range(0)];
  state.SetLabel(c.name);
  auto upstream = Child::start({http_bench_path().string(), "upstream", "2"});
  const auto port_text = upstream.line();
  const auto upstream_url = "http://127.0.0.1:" + port_text;
  upstream::RuntimeConfig config;
  config.ollama_url = upstream_url;
  config.backends.push_back(upstream::Backend{
      CloudConnection{
          "conn-00000001", "Bench", ConnectionKind::OpenAiCompatible, upstream_url + "/v1", {"gpt-bench"}, {}, {}},
      keys::Secret(std::string("sk-bench-0123456789"))});
  RouterLimits limits;
  limits.max_connections = 64;
  auto shared = *server::RouterShared::create(limits, keys::Secret(std::string(kAllocBenchKey)), std::move(config),
                                              std::make_shared<DiscardingLog>(), nullptr, 2);
  for (std::size_t i = 0; i < shared->threads().size(); ++i)
    boost::asio::post(shared->threads().executor(i), [] { t_count_allocations = true; });
  auto bound = *server::BoundServer::bind(0);
  const auto port = bound.port();
  auto handle = std::move(bound).serve(shared);

  long requests = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    if (run_load(port, c, "0.5") < 0) state.SkipWithError("the warm-up load failed");
    const auto before = g_router_allocations.load();
    requests = run_load(port, c, "2");
    allocations = g_router_allocations.load() - before;
    if (requests <= 0) state.SkipWithError("the load failed");
  }
  state.counters["allocations_per_request"] =
      requests > 0 ? static_cast<double>(allocations) / static_cast<double>(requests) : 0.0;
  state.counters["requests"] = static_cast<double>(requests);

  handle.stop_and_wait();
  shared.reset();
  upstream.wait();
}

BENCHMARK(RouterAllocations)
    ->ArgName("case")
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tessik::local_router
