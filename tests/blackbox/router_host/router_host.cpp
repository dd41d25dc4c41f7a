// A small host for the router, for the black-box tests: opens the router
// manager on a configuration folder with an in-memory key store and the
// audit log "audit.jsonl" in that folder as its request log, enables it,
// prints one JSON line {"port", "key"} and serves until standard input
// closes. Lines on standard input are commands, each answered with one JSON
// line: "status", "enable", "disable", "rotate-key", "set-port N",
// "set-ollama-url URL", "allocations start" (counts heap allocations from
// now on) and "allocations stop" (stops counting; answers {"allocations": N}).
//
//   router_host --config DIR [--connection-key ID=KEY]... [--limit NAME=VALUE]...
//               [--threads N]
//
// --threads: the router's own threads (one per usable CPU when left out).
// Limits (milliseconds or counts): header, body, first-byte, stall, total,
// write, max-body, max-upstream, max-connections.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "audit/audit_log.h"
#include "local_router/keys/key_store.h"
#include "local_router/manager/router_manager.h"
#include "local_router/request_log.h"
#include "platform/keychain.h"
#include "support/async.h"
#include "support/json_write.h"
#include "test_support/counting_malloc.h"

using namespace tessik;

// Heap allocations of the whole process, counted while the benchmark asks
// for it; counting is off unless asked for, so the cost otherwise is one
// test of a flag.
namespace {
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};
}  // namespace

void tessik::test::count_allocation() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

namespace {

template <class T>
T run(support::Runtime& runtime, support::awaitable<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  support::asio::co_spawn(
      runtime.executor(), [&]() -> support::awaitable<void> { promise.set_value(co_await std::move(task)); },
      [&](std::exception_ptr e) {
        if (e) promise.set_exception(e);
      });
  return future.get();
}

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "router_host: %s\n", why.c_str());
  std::exit(2);
}

bool set_limit(local_router::RouterLimits& limits, const std::string& name, std::uint64_t value) {
  const std::chrono::milliseconds ms(value);
  if (name == "header")
    limits.header_timeout = ms;
  else if (name == "body")
    limits.body_timeout = ms;
  else if (name == "first-byte")
    limits.first_byte_timeout = ms;
  else if (name == "stall")
    limits.stall_timeout = ms;
  else if (name == "total")
    limits.total_timeout = ms;
  else if (name == "write")
    limits.write_timeout = ms;
  else if (name == "max-body")
    limits.max_body_bytes = value;
  else if (name == "max-upstream")
    limits.max_upstream_bytes = value;
  else if (name == "max-connections")
    limits.max_connections = value;
  else
    return false;
  return true;
}

nlohmann::json answer(const Result<local_router::RouterStatus>& result) {
  if (!result) return {{"ok", false}, {"error", result.error()}};
  return {{"ok", true}, {"status", nlohmann::json::parse(support::json::compact(local_router::to_json(*result)))}};
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path config;
  local_router::RouterLimits limits;
  std::size_t threads = 0;
  auto keychain = std::make_shared<platform::MemoryKeychain>();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--config") {
      config = value;
    } else if (arg == "--threads") {
      threads = std::stoul(value);
    } else if (arg == "--connection-key" || arg == "--limit") {
      const auto eq = value.find('=');
      if (eq == std::string::npos) usage("expected NAME=VALUE after " + arg);
      const auto name = value.substr(0, eq), text = value.substr(eq + 1);
      if (arg == "--connection-key") {
        (void)keychain->set(local_router::keys::kKeychainService, local_router::keys::keychain_account_for(name), text);
      } else if (!set_limit(limits, name, std::stoull(text))) {
        usage("unknown limit " + name);
      }
    } else {
      usage("unknown option " + arg);
    }
  }
  if (config.empty()) usage("--config DIR is required");

  auto audit = audit::AuditLog::open(config / "audit.jsonl");
  if (!audit) usage(audit.error());
  auto log = std::make_shared<local_router::AuditRequestLog>(std::move(*audit));

  // The manager's own work; the server runs on threads of its own.
  support::Runtime runtime(1, "router-host");
  support::BlockingPool blocking(2);
  auto store = std::make_shared<local_router::keys::KeychainStore>(keychain);
  auto manager = local_router::RouterManager::open_with_limits(config / "local-router.json", store, log,
                                                               {runtime.executor(), &blocking, threads}, limits);
  if (!manager) usage(manager.error());
  auto& router = **manager;

  const auto enabled = run(runtime, router.enable());
  if (!enabled) usage(enabled.error());
  const auto key = run(runtime, router.reveal_key());
  if (!key) usage(key.error());
  const auto port = run(runtime, router.listening_port());
  std::cout << support::json::compact(nlohmann::json{{"port", port.value_or(0)}, {"key", key->expose()}}) << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    nlohmann::json reply;
    if (line == "status") {
      reply = answer(run(runtime, router.status()));
    } else if (line == "enable") {
      reply = answer(run(runtime, router.enable()));
    } else if (line == "disable") {
      reply = answer(run(runtime, router.disable()));
    } else if (line == "rotate-key") {
      auto rotated = run(runtime, router.rotate_key());
      reply = rotated ? nlohmann::json{{"ok", true}, {"key", rotated->expose()}}
                      : nlohmann::json{{"ok", false}, {"error", rotated.error()}};
    } else if (line.starts_with("set-port ")) {
      reply = answer(run(runtime, router.set_port(static_cast<std::uint32_t>(std::stoul(line.substr(9))))));
    } else if (line.starts_with("set-ollama-url ")) {
      reply = answer(run(runtime, router.set_ollama_url(line.substr(15))));
    } else if (line == "allocations start") {
      allocations = 0;
      counting = true;
      reply = {{"ok", true}};
    } else if (line == "allocations stop") {
      counting = false;
      reply = test::kCountingMalloc ? nlohmann::json{{"ok", true}, {"allocations", allocations.load()}}
                                    : nlohmann::json{{"ok", false}, {"error", "not counted under a sanitizer"}};
    } else {
      reply = {{"ok", false}, {"error", "unknown command"}};
    }
    if (reply.value("ok", false)) {
      const auto listening = run(runtime, router.listening_port());
      reply["listening"] = listening ? nlohmann::json(*listening) : nlohmann::json(nullptr);
    }
    std::cout << support::json::compact(reply) << std::endl;
  }
  // Stopping writes every pending request record before the process ends.
  (void)run(runtime, router.disable());
  manager->reset();
  return 0;
}
