// The one owner of everything the router keeps between requests: its
// settings ("local-router.json"), its keys in the keychain and the running
// server. Every operation holds one async lock from start to end (keychain
// calls and the server's shutdown included), so operations take effect one at
// a time. The running server never takes this lock: it reads the shared
// state that the manager replaces. It stands above the server, the
// upstreams and the codecs, in a folder of its own; being what the
// application calls the router, it keeps the router's own namespace.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local_router/combo.h"
#include "local_router/keys/key_store.h"
#include "local_router/limits.h"
#include "local_router/new_connection.h"
#include "local_router/request_log.h"
#include "local_router/router_status.h"
#include "local_router/settings.h"
#include "local_router/upstream/runtime_config.h"
#include "support/async.h"
#include "support/result.h"

namespace tessik::local_router {

inline constexpr std::size_t kMaxConnections = 16;

// Where the manager runs its work: the async runtime, and the blocking pool
// for keychain calls. The server runs on threads of its own: one per usable
// CPU, or `server_threads` when set.
struct ManagerRuntime {
  support::asio::any_io_executor executor;
  support::BlockingPool* blocking = nullptr;
  std::size_t server_threads = 0;
  // Whether this computer has its IPv6 loopback address ([::1]) now; a trial
  // bind when not set. A router started without it looks again after each
  // wait of `sleeper` (real time when not set), and takes [::1] once it is
  // there.
  std::function<bool()> ipv6_loopback_present = {};
  std::shared_ptr<support::Sleeper> sleeper = {};
  // Told, on `executor`, when the status changed without a command: the
  // router took [::1], or found it taken.
  std::function<void()> on_status_change = {};
};

// A keychain call's failure: the key store's own sentence, or the task that
// ran the call failing ("keychain task failed: {}").
struct KeychainError : Error {
  bool task_failed = false;
};

// A key-store call's result with its failure told apart by kind.
template <class R>
struct KeychainResultOf;
template <class T>
struct KeychainResultOf<Result<T>> {
  using type = Result<T, KeychainError>;
};
template <class R>
using KeychainResult = typename KeychainResultOf<R>::type;

class RouterManager : public std::enable_shared_from_this<RouterManager> {
 public:
  // Reads the settings (a missing file means the defaults); neither checks
  // them further, nor reads the keychain, nor starts anything.
  static Result<std::shared_ptr<RouterManager>> open(std::filesystem::path path,
                                                     std::shared_ptr<keys::SecretStore> secrets,
                                                     std::shared_ptr<RequestLog> request_log, ManagerRuntime runtime);
  static Result<std::shared_ptr<RouterManager>> open_with_limits(std::filesystem::path path,
                                                                 std::shared_ptr<keys::SecretStore> secrets,
                                                                 std::shared_ptr<RequestLog> request_log,
                                                                 ManagerRuntime runtime, RouterLimits limits);
  // Stops a running server (waiting for its threads to drop their
  // connections), and writes the request records still queued before it
  // returns.
  ~RouterManager();

  // Starts the server if it is not running (creating the local key first
  // when there is none) and records the router as enabled.
  support::awaitable<Result<RouterStatus>> enable();
  // Records the router as disabled and stops the server.
  support::awaitable<Result<RouterStatus>> disable();
  // Never fails; reads the local key's last four characters while unknown.
  // A router running without [::1] says so first among the warnings.
  support::awaitable<RouterStatus> status();
  // A running server moves: the new port is bound before the old server
  // stops, and breakers, quotas and key carry over.
  support::awaitable<Result<RouterStatus>> set_port(std::uint32_t port);
  support::awaitable<Result<RouterStatus>> set_ollama_url(std::string url) {
    return set_ollama_url_task(std::move(url));
  }
  // Starts the server when the settings say enabled; the error, if any.
  support::awaitable<std::optional<std::string>> autostart();

  // The local key.
  support::awaitable<Result<keys::Secret>> reveal_key();
  support::awaitable<Result<keys::Secret>> rotate_key();

  support::awaitable<Result<RouterStatus>> add_connection(NewConnection connection) {
    return add_connection_task(std::move(connection));
  }
  support::awaitable<Result<RouterStatus>> set_connection_pricing(std::string id, PriceMap prices, QuotaLimits limits) {
    return set_connection_pricing_task(std::move(id), std::move(prices), std::move(limits));
  }
  support::awaitable<Result<RouterStatus>> remove_connection(std::string id) {
    return remove_connection_task(std::move(id));
  }

  support::awaitable<Result<RouterStatus>> add_combo(Combo combo) { return add_combo_task(std::move(combo)); }
  support::awaitable<Result<RouterStatus>> update_combo(std::string name, Combo combo) {
    return update_combo_task(std::move(name), std::move(combo));
  }
  support::awaitable<Result<RouterStatus>> remove_combo(std::string name) { return remove_combo_task(std::move(name)); }
  support::awaitable<std::vector<Combo>> list_combos();

  // The port the running server listens on (differs from the settings only
  // for port 0, which asks the system for a free one); none while stopped.
  support::awaitable<std::optional<std::uint16_t>> listening_port();

 private:
  // The operations that take values run as coroutines behind the plain
  // functions above: GCC 12 destroys a braced-list argument of a coroutine
  // twice, and the commands that call these like to write one.
  support::awaitable<Result<RouterStatus>> set_ollama_url_task(std::string url);
  support::awaitable<Result<RouterStatus>> add_connection_task(NewConnection connection);
  support::awaitable<Result<RouterStatus>> set_connection_pricing_task(std::string id, PriceMap prices,
                                                                       QuotaLimits limits);
  support::awaitable<Result<RouterStatus>> remove_connection_task(std::string id);
  support::awaitable<Result<RouterStatus>> add_combo_task(Combo combo);
  support::awaitable<Result<RouterStatus>> update_combo_task(std::string name, Combo combo);
  support::awaitable<Result<RouterStatus>> remove_combo_task(std::string name);

  struct State;
  struct Running;
  RouterManager(std::filesystem::path path, std::shared_ptr<keys::SecretStore> secrets,
                std::shared_ptr<RequestLog> request_log, ManagerRuntime runtime, RouterLimits limits,
                RouterSettings settings);

  // Runs one key-store call (returning a Result) on the blocking pool.
  template <class F>
  support::awaitable<KeychainResult<std::invoke_result_t<F, keys::SecretStore&>>> keychain(F fn);

  support::awaitable<Status> start_locked();
  support::awaitable<Result<keys::Secret>> store_new_key();
  struct Built;
  support::awaitable<Result<Built>> runtime_config();
  support::awaitable<Status> refresh_running_config();
  support::awaitable<Result<RouterStatus>> commit(RouterSettings settings);
  RouterStatus view() const;
  // A new server runs: one without [::1] says so, and looks for it until
  // it is taken or this server stops.
  void watch_for_ipv6(bool holds_ipv6);
  static support::awaitable<void> look_for_ipv6(std::weak_ptr<RouterManager> manager,
                                                std::shared_ptr<support::Sleeper> sleeper, std::uint64_t server);
  struct Ipv6Look {
    bool status_changed = false;
    bool done = false;  // taken, or the server it was for is gone
  };
  support::awaitable<Ipv6Look> try_ipv6(std::uint64_t server);

  const std::filesystem::path path_;
  const std::shared_ptr<keys::SecretStore> secrets_;
  const std::shared_ptr<RequestLog> request_log_;
  ManagerRuntime runtime_;
  const RouterLimits limits_;
  support::AsyncMutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace tessik::local_router
