/*
 * Keeps the router's settings, keys and running server in step. Tasks that change settings take
 * one mutex, edit a copy, save it, and then adopt it in memory, so a failed save leaves the
 * settings as they were; a running server is then given a rebuilt config or, for a new port,
 * replaced. Keychain work goes to the blocking pool through one helper that turns exceptions into
 * errors. A server started without [::1] gets a watcher that looks for the address until the
 * server holds it or is gone.
 */
#include "local_router/manager/router_manager.h"

#include <algorithm>

#include "local_router/combo_rules.h"
#include "local_router/keys/router_keys.h"
#include "local_router/server/bound_server.h"
#include "local_router/server/router_shared.h"
#include "local_router/settings_file.h"
#include "local_router/settings_validation.h"
#include "local_router/url_rules.h"

namespace tessik::local_router {

using support::awaitable;

// Fallible steps inside coroutines are spelled out; where a step awaits, it
// has to be: GCC 12 cannot compile a co_await inside TESSIK_CO_TRY.

struct RouterManager::Running {
  // The listening side; a port move replaces it.
  server::ServerHandle handle;
  // The key and config that requests are served with. It outlives the handle on a port move, when
  // the next server takes it over.
  std::shared_ptr<server::RouterShared> shared;
};

struct RouterManager::State {
  // Replaced after a save has succeeded, so it does not run ahead of the file.
  RouterSettings settings;
  // One text for each connection left out of the config last given to a server.
  std::vector<std::string> warnings;
  // Empty until a key has been read or made; status() looks in the keychain while it is.
  std::optional<std::string> key_last_four;
  // Set by a failed start or by a failed key read in status(); cleared by a successful start and
  // by disable().
  std::optional<std::string> last_error;
  std::optional<Running> running;
  // Counts the servers started (a port move starts one), so that a look for
  // [::1] knows whether the server it was started for still runs.
  std::uint64_t server = 0;
  // Why the running server lacks [::1], while it does; shown with the
  // warnings.
  std::optional<std::string> loopback_note;
};

namespace {

// How long a router without [::1] waits between looks for it.
constexpr std::chrono::milliseconds kIpv6Look{5000};

// "localhost" is [::1] before 127.0.0.1 for many clients: while the router
// does not hold [::1] at its port, another program could, and be sent the
// requests of those clients, local key and all.
std::string no_ipv6_note(std::uint16_t port) {
  return fmt::format(
      "The router listens on 127.0.0.1:{} only: this computer has no IPv6 loopback address ([::1]). It takes "
      "[::1]:{} as soon as the address appears; until then tools that reach \"localhost\" over IPv6 could reach "
      "another program there and send it the local key. Give tools 127.0.0.1 rather than localhost.",
      port, port);
}

std::string ipv6_taken_note(std::uint16_t port) {
  return fmt::format(
      "Another program listens on [::1]:{}, so tools that reach \"localhost\" over IPv6 reach it instead of the "
      "router and send it the local key. Quit that program or pick another port; until then give tools 127.0.0.1 "
      "rather than localhost.",
      port);
}

// Tries a real bind. Port 0 lets the system pick a free port, so a port in use is not mistaken for
// a missing address. A failure other than NoAddress counts as the address being there.
bool system_has_ipv6_loopback() {
  auto probe = server::BoundServer::bind_ipv6(0);
  return probe || probe.failure().kind != server::BindFailure::NoAddress;
}

// Both loopback addresses, unless this computer has no [::1] to take.
server::BoundServer::Loopback loopback_to_take(const ManagerRuntime& runtime) {
  return runtime.ipv6_loopback_present() ? server::BoundServer::Loopback::Both
                                         : server::BoundServer::Loopback::Ipv4Only;
}

}  // namespace

// The outcome of one config build. The warnings belong to this config, so callers put both in
// place together.
struct RouterManager::Built {
  upstream::RuntimeConfig config;
  std::vector<std::string> warnings;
};

// The mutex takes its executor from the member runtime_, as the parameter has been moved from by
// then. Members are initialised in the order of their declaration, so runtime_ must be declared
// before mutex_.
RouterManager::RouterManager(std::filesystem::path path, std::shared_ptr<keys::SecretStore> secrets,
                             std::shared_ptr<RequestLog> request_log, ManagerRuntime runtime, RouterLimits limits,
                             RouterSettings settings)
    : path_(std::move(path)),
      secrets_(std::move(secrets)),
      request_log_(std::move(request_log)),
      runtime_(std::move(runtime)),
      limits_(limits),
      mutex_(runtime_.executor),
      state_(std::make_unique<State>()) {
  state_->settings = std::move(settings);
  // Fills in what the caller left empty, so later code can use both without checking.
  if (!runtime_.ipv6_loopback_present) runtime_.ipv6_loopback_present = system_has_ipv6_loopback;
  if (!runtime_.sleeper) runtime_.sleeper = std::make_shared<support::SteadySleeper>();
}

// A destructor cannot await, so it uses the blocking stop where disable() awaits shutdown().
RouterManager::~RouterManager() {
  if (!state_->running) return;
  // Only the application's end lets go of the manager. Its server stops on
  // the router's own threads (requests in flight are recorded as abandoned),
  // and letting go of the shared state writes the request records still
  // queued: their writer is a thread the process does not wait for.
  state_->running->handle.stop_and_wait();
  state_->running.reset();
}

Result<std::shared_ptr<RouterManager>> RouterManager::open(std::filesystem::path path,
                                                           std::shared_ptr<keys::SecretStore> secrets,
                                                           std::shared_ptr<RequestLog> request_log,
                                                           ManagerRuntime runtime) {
  return open_with_limits(std::move(path), std::move(secrets), std::move(request_log), runtime, RouterLimits{});
}

Result<std::shared_ptr<RouterManager>> RouterManager::open_with_limits(std::filesystem::path path,
                                                                       std::shared_ptr<keys::SecretStore> secrets,
                                                                       std::shared_ptr<RequestLog> request_log,
                                                                       ManagerRuntime runtime, RouterLimits limits) {
  auto settings = TESSIK_TRY(load_settings(path));
  // The manager must be owned by a shared_ptr, because watch_for_ipv6 hands out weak_from_this().
  return std::shared_ptr<RouterManager>(new RouterManager(std::move(path), std::move(secrets), std::move(request_log),
                                                          runtime, limits, std::move(settings)));
}

// Runs `fn` with the secret store on the blocking pool and awaits its result. An error that `fn`
// returns keeps its text and has the flag false; an exception becomes an error with the flag true.
// runtime_config() relies on the difference: it skips one connection for the first and gives up
// for the second.
template <class F>
awaitable<KeychainResult<std::invoke_result_t<F, keys::SecretStore&>>> RouterManager::keychain(F fn) {
  using Out = KeychainResult<std::invoke_result_t<F, keys::SecretStore&>>;
  // The work is named rather than built inside the co_await expression:
  // GCC 12 destroys some temporaries of such an expression twice.
  std::shared_ptr<keys::SecretStore> store = secrets_;
  // The job holds its own reference to the store, so the store lives as long as the job, even if
  // the manager goes first.
  auto job = [store, fn = std::move(fn)]() mutable { return fn(*store); };
  std::exception_ptr failure;
  try {
    auto result = co_await support::run_blocking(*runtime_.blocking, std::move(job));
    if (!result) co_return KeychainError{{result.error()}, false};
    // A job that returns a bare Status has no value to move out.
    if constexpr (std::is_same_v<Out, Result<void, KeychainError>>) {
      co_return Out{};
    } else {
      co_return Out(std::move(result).value());
    }
  } catch (const boost::system::system_error& e) {
    // Cancellation is not a keychain error: it passes on, so that the waiting coroutines unwind.
    if (e.code() == support::asio::error::operation_aborted) throw;
    failure = std::current_exception();
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // Rethrown to reach its text. Both handlers above caught types derived from std::exception, so
  // this one handler covers them.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    co_return KeychainError{{fmt::format("keychain task failed: {}", e.what())}, true};
  }
}

// Copies the state into a record for the caller. It takes no lock itself, so it must be called
// with the mutex held.
RouterStatus RouterManager::view() const {
  const auto& s = *state_;
  RouterStatus status;
  status.running = s.running.has_value();
  status.enabled = s.settings.enabled;
  status.port = s.settings.port;
  status.key_last_four = s.key_last_four;
  status.ollama_url = s.settings.ollama_url;
  status.connections = s.settings.connections;
  status.combos = s.settings.combos;
  status.last_error = s.last_error;
  // The note speaks of the running server, so it is left out when there is none. It goes ahead of
  // the connection warnings.
  if (s.running && s.loopback_note) status.warnings.push_back(*s.loopback_note);
  status.warnings.insert(status.warnings.end(), s.warnings.begin(), s.warnings.end());
  return status;
}

// Call it with the mutex held and after `running` is set, since it reads the port from the running
// handle.
void RouterManager::watch_for_ipv6(bool holds_ipv6) {
  auto& s = *state_;
  // Counted even when [::1] is held: a watcher started for server 1 finds 2 here after a port move
  // and ends at its next look.
  ++s.server;
  if (holds_ipv6) {
    s.loopback_note.reset();
    return;
  }
  s.loopback_note = no_ipv6_note(s.running->handle.port());
  // The watcher gets a weak pointer, so its long sleeps do not keep the manager alive. The sleeper
  // is passed on its own because it is needed while the manager is not held.
  support::asio::co_spawn(runtime_.executor, look_for_ipv6(weak_from_this(), runtime_.sleeper, s.server),
                          [](std::exception_ptr failed) {
                            if (!failed) return;
                            try {
                              std::rethrow_exception(failed);
                            } catch (const boost::system::system_error& e) {
                              // A cancelled watcher is an ordinary end and prints nothing.
                              if (e.code() != support::asio::error::operation_aborted)
                                fmt::print(stderr, "local router: looking for [::1] failed: {}\n", e.what());
                            } catch (const std::exception& e) {
                              fmt::print(stderr, "local router: looking for [::1] failed: {}\n", e.what());
                            }
                          });
}

// Sleeps before the first look, since the start has just found that [::1] could not be had.
awaitable<void> RouterManager::look_for_ipv6(std::weak_ptr<RouterManager> manager,
                                             std::shared_ptr<support::Sleeper> sleeper, std::uint64_t server) {
  for (;;) {
    co_await sleeper->sleep(kIpv6Look);
    // The strong reference lasts for one look and is dropped before the next sleep.
    auto self = manager.lock();
    if (!self) co_return;
    const auto look = co_await self->try_ipv6(server);
    // Told with the lock released: the listener reads the status.
    if (look.status_changed && self->runtime_.on_status_change) self->runtime_.on_status_change();
    if (look.done) co_return;
  }
}

// Makes one look under the mutex, so the server cannot be stopped or replaced between the check
// and the bind. It reports whether the status changed, for the listener, and whether the watcher
// is finished.
awaitable<RouterManager::Ipv6Look> RouterManager::try_ipv6(std::uint64_t server) {
  auto lock = co_await mutex_.lock();
  auto& s = *state_;
  // Stopped, or moved to another port (whose server looks for itself).
  if (!s.running || s.server != server) co_return Ipv6Look{.done = true};
  // Still no address: the note stays as it is and the loop goes on.
  if (!runtime_.ipv6_loopback_present()) co_return Ipv6Look{};
  const auto port = s.running->handle.port();
  auto bound = server::BoundServer::bind_ipv6(port);
  if (bound) {
    // The listener joins the running server rather than starting another, so the server count
    // stays the same.
    s.running->handle.listen_also(std::move(bound).value());
    s.loopback_note.reset();
    co_return Ipv6Look{.status_changed = true, .done = true};
  }
  std::string note;
  switch (bound.failure().kind) {
    case server::BindFailure::InUse:
      note = ipv6_taken_note(port);
      break;
    // The address can go away between the check above and the bind.
    case server::BindFailure::NoAddress:
      note = no_ipv6_note(port);
      break;
    case server::BindFailure::Failed:
      note = fmt::format("The router listens on 127.0.0.1:{} only: {}.", port, bound.error());
      break;
  }
  // A look that fails for the same reason gives the same text, so the listener is told once and
  // not every five seconds. A change from no address to a taken port counts as new.
  const bool changed = note != s.loopback_note;
  s.loopback_note = std::move(note);
  co_return Ipv6Look{.status_changed = changed};
}


// Makes a local key and writes it to the keychain before the memory changes, so a failed write
// leaves the last four characters as they were. The caller must hold the mutex.
awaitable<Result<keys::Secret>> RouterManager::store_new_key() {
  auto key_result = keys::generate_local_key();
  if (!key_result) co_return std::move(key_result).take_error();
  auto key = std::move(key_result).value();
  // The job gets a copy, because the key is still needed here after the write.
  auto write = [key](keys::SecretStore& store) { return store.set(keys::kLocalKeyAccount, key); };
  auto written = co_await keychain(std::move(write));
  if (!written) co_return std::move(written).take_error();
  state_->key_last_four = keys::last_four(key);
  co_return key;
}

// Builds the server's config from the settings in memory, reading one key after another. Of three
// connections, one without a key, two become backends and one becomes a warning. The loop keeps
// references into the settings across its awaits, so the caller must hold the mutex.
awaitable<Result<RouterManager::Built>> RouterManager::runtime_config() {
  Built built;
  built.config.ollama_url = state_->settings.ollama_url;
  built.config.combos = state_->settings.combos;
  for (const auto& connection : state_->settings.connections) {
    auto read = [id = connection.id](keys::SecretStore& store) { return keys::read_connection_key(store, id); };
    auto key = co_await keychain(std::move(read));
    // A job that threw says nothing about this one connection, so the whole build fails.
    if (!key && key.failure().task_failed) co_return std::move(key).take_error();
    if (!key) {
      built.warnings.push_back(fmt::format("{} was skipped: {}", connection.label, key.error()));
      continue;
    }
    if (!*key) {
      built.warnings.push_back(
          fmt::format("{} has no key in the Keychain and is skipped. Remove it and add it again.", connection.label));
      continue;
    }
    built.config.backends.push_back({connection, std::move(**key)});
  }
  co_return built;
}

// With no server running this succeeds without touching the keychain. If the build fails, the
// server keeps its earlier config and the earlier warnings stay.
awaitable<Status> RouterManager::refresh_running_config() {
  if (!state_->running) co_return Status{};
  auto rebuilt = co_await runtime_config();
  if (!rebuilt) co_return std::move(rebuilt).take_error();
  auto built = std::move(rebuilt).value();
  state_->warnings = std::move(built.warnings);
  state_->running->shared->set_config(std::move(built.config));
  co_return Status{};
}

// Brings the server up; the caller holds the mutex and has checked that none runs. The steps that
// report errors come before serve(), so an early return leaves `running` empty and the settings
// unchanged. A key made on the way stays in the keychain and is found by the next start.
awaitable<Status> RouterManager::start_locked() {
  auto& s = *state_;
  auto stored = co_await keychain([](keys::SecretStore& store) { return keys::read_local_key(store); });
  if (!stored) co_return std::move(stored).take_error();
  keys::Secret key;
  if (*stored) {
    key = std::move(**stored);
    s.key_last_four = keys::last_four(key);
  } else {
    // store_new_key() sets the last four characters itself, so the other branch alone does it
    // here.
    auto created = co_await store_new_key();
    if (!created) co_return std::move(created).take_error();
    key = std::move(created).value();
  }
  // Bound before the config is built, so a port in use ends the start before any connection key is
  // read.
  auto bound_result = server::BoundServer::bind(s.settings.port, loopback_to_take(runtime_));
  if (!bound_result) co_return std::move(bound_result).take_error();
  auto bound = std::move(bound_result).value();
  // Read now, because serve() consumes `bound`.
  const bool holds_ipv6 = bound.holds_ipv6();
  auto rebuilt = co_await runtime_config();
  if (!rebuilt) co_return std::move(rebuilt).take_error();
  auto built = std::move(rebuilt).value();
  auto shared_result = server::RouterShared::create(limits_, key, std::move(built.config), request_log_, nullptr,
                                                    runtime_.server_threads);
  if (!shared_result) co_return std::move(shared_result).take_error();
  auto shared = std::move(shared_result).value();
  RouterSettings copy = s.settings;
  // The saved flag is what autostart() goes by at the next launch.
  copy.enabled = true;
  if (auto saved = save_settings(path_, copy); !saved) co_return std::move(saved).take_error();
  auto handle = std::move(bound).serve(shared);
  s.settings = std::move(copy);
  s.warnings = std::move(built.warnings);
  s.running.emplace(Running{std::move(handle), std::move(shared)});
  watch_for_ipv6(holds_ipv6);
  co_return Status{};
}

// Calling it while the router runs changes nothing and returns the status.
awaitable<Result<RouterStatus>> RouterManager::enable() {
  auto lock = co_await mutex_.lock();
  if (state_->running) co_return view();
  auto started = co_await start_locked();
  if (!started) {
    // Kept as well as returned, so later status reads still show why the start failed.
    state_->last_error = started.error();
    co_return std::move(started).take_error();
  }
  state_->last_error.reset();
  co_return view();
}

awaitable<Result<RouterStatus>> RouterManager::disable() {
  auto lock = co_await mutex_.lock();
  RouterSettings copy = state_->settings;
  copy.enabled = false;
  // Saved before the server stops: if the save fails, the router goes on running and the caller
  // gets the error.
  if (auto saved = save_settings(path_, copy); !saved) co_return std::move(saved).take_error();
  state_->settings = std::move(copy);
  if (state_->running) {
    auto running = std::move(*state_->running);
    // Emptied before the await, so the state already says stopped if the shutdown is cut short.
    state_->running.reset();
    co_await running.handle.shutdown();
  }
  state_->loopback_note.reset();
  state_->last_error.reset();
  co_return view();
}

awaitable<RouterStatus> RouterManager::status() {
  auto lock = co_await mutex_.lock();
  // The keychain is read while no key is known, so a read that failed is tried again at the next
  // call. Finding no key is not an error and leaves last_error alone.
  if (!state_->key_last_four) {
    auto stored = co_await keychain([](keys::SecretStore& store) { return keys::read_local_key(store); });
    if (!stored)
      state_->last_error = stored.error();
    else if (*stored)
      state_->key_last_four = keys::last_four(**stored);
  }
  co_return view();
}

awaitable<Result<RouterStatus>> RouterManager::set_port(std::uint32_t requested) {
  // Needs no state, so a bad port is refused without waiting for the mutex.
  auto port_result = validate_port(requested);
  if (!port_result) co_return std::move(port_result).take_error();
  const auto port = std::move(port_result).value();
  auto lock = co_await mutex_.lock();
  // The same port again neither saves nor restarts anything.
  if (port == state_->settings.port) co_return view();
  RouterSettings copy = state_->settings;
  copy.port = port;
  std::optional<server::BoundServer> bound;
  // The new port is bound while the old server still runs. If it is taken, or the save below
  // fails, the old server carries on at its port.
  if (state_->running) {
    auto bind_result = server::BoundServer::bind(port, loopback_to_take(runtime_));
    if (!bind_result) co_return std::move(bind_result).take_error();
    bound.emplace(std::move(bind_result).value());
  }
  if (auto saved = save_settings(path_, copy); !saved) co_return std::move(saved).take_error();
  state_->settings = std::move(copy);
  if (bound) {
    auto running = std::move(*state_->running);
    state_->running.reset();
    co_await running.handle.shutdown();
    const bool holds_ipv6 = bound->holds_ipv6();
    // The shared state moves to the new server, so the key and config carry over without another
    // keychain read.
    auto handle = std::move(*bound).serve(running.shared);
    state_->running.emplace(Running{std::move(handle), std::move(running.shared)});
    watch_for_ipv6(holds_ipv6);
  }
  co_return view();
}

awaitable<Result<RouterStatus>> RouterManager::set_ollama_url_task(std::string url) {
  auto address_result = validate_ollama_url(url);
  if (!address_result) co_return std::move(address_result).take_error();
  auto address = std::move(address_result).value();
  auto lock = co_await mutex_.lock();
  RouterSettings copy = state_->settings;
  copy.ollama_url = std::move(address);
  if (auto saved = save_settings(path_, copy); !saved) co_return std::move(saved).take_error();
  state_->settings = std::move(copy);
  // With the router stopped this does nothing; the next start builds its config from the new
  // address.
  auto refreshed = co_await refresh_running_config();
  if (!refreshed) co_return std::move(refreshed).take_error();
  co_return view();
}

awaitable<std::optional<std::string>> RouterManager::autostart() {
  // The flag is read in a scope of its own, because enable() takes the same mutex and would
  // otherwise wait for this function forever.
  bool enabled;
  {
    auto lock = co_await mutex_.lock();
    enabled = state_->settings.enabled;
  }
  if (!enabled) co_return std::nullopt;
  auto started = co_await enable();
  if (!started) co_return started.error();
  co_return std::nullopt;
}

// Reads the keychain and none of the manager's state, so it takes no lock.
awaitable<Result<keys::Secret>> RouterManager::reveal_key() {
  auto stored = co_await keychain([](keys::SecretStore& store) { return keys::read_local_key(store); });
  if (!stored) co_return std::move(stored).take_error();
  if (!*stored) co_return fail("there is no key yet; switch the router on first");
  co_return std::move(**stored);
}

awaitable<Result<keys::Secret>> RouterManager::rotate_key() {
  auto lock = co_await mutex_.lock();
  auto created = co_await store_new_key();
  if (!created) co_return std::move(created).take_error();
  auto key = std::move(created).value();
  // The server gets the key after the keychain has it; if the write failed, the server still has
  // the old one. A stopped router reads the new key at its next start.
  if (state_->running) state_->running->shared->set_key(key);
  co_return key;
}

// The common ending of a settings change: save, adopt, refresh. The caller holds the mutex and
// passes a complete, checked copy. An error from the refresh comes after the save, so the change
// itself stands.
awaitable<Result<RouterStatus>> RouterManager::commit(RouterSettings settings) {
  if (auto saved = save_settings(path_, settings); !saved) co_return std::move(saved).take_error();
  state_->settings = std::move(settings);
  auto refreshed = co_await refresh_running_config();
  if (!refreshed) co_return std::move(refreshed).take_error();
  co_return view();
}

// Checks the input first, then stores the key, then saves the settings, so a connection that
// reaches the file already has its key in the keychain.
awaitable<Result<RouterStatus>> RouterManager::add_connection_task(NewConnection connection) {
  auto label_result = validate_label(connection.label);
  if (!label_result) co_return std::move(label_result).take_error();
  auto label = std::move(label_result).value();
  auto base_url_result = validate_cloud_url(connection.base_url);
  if (!base_url_result) co_return std::move(base_url_result).take_error();
  auto base_url = std::move(base_url_result).value();
  auto models_result = validate_models(connection.models);
  if (!models_result) co_return std::move(models_result).take_error();
  auto models = std::move(models_result).value();
  // Prices are checked against the validated models, so the models must come first.
  auto prices_result = validate_prices(models, connection.prices);
  if (!prices_result) co_return std::move(prices_result).take_error();
  auto prices = std::move(prices_result).value();
  auto limits_result = validate_limits(connection.limits);
  if (!limits_result) co_return std::move(limits_result).take_error();
  auto limits = std::move(limits_result).value();
  if (auto valid = keys::validate_api_key(connection.api_key); !valid) co_return std::move(valid).take_error();

  auto lock = co_await mutex_.lock();
  const auto& existing = state_->settings.connections;
  // Counted under the mutex: of two adds that compete for the last place, the second sees the
  // first one's connection and is refused.
  if (existing.size() >= kMaxConnections) co_return fail("at most {} cloud connections", kMaxConnections);
  std::string id;
  // Draws again until the id is unused. The id names the keychain account, so a repeated one would
  // overwrite another connection's key.
  for (;;) {
    auto id_result = generate_connection_id();
    if (!id_result) co_return std::move(id_result).take_error();
    id = std::move(id_result).value();
    if (std::none_of(existing.begin(), existing.end(), [&](const CloudConnection& c) { return c.id == id; })) break;
  }
  const auto account = keys::keychain_account_for(id);
  auto store_key = [account, key = connection.api_key](keys::SecretStore& store) { return store.set(account, key); };
  auto key_stored = co_await keychain(std::move(store_key));
  if (!key_stored) co_return std::move(key_stored).take_error();
  RouterSettings copy = state_->settings;
  copy.connections.push_back(
      {id, std::move(label), connection.kind, std::move(base_url), std::move(models), std::move(prices), limits});
  if (auto saved = save_settings(path_, copy); !saved) {
    // Takes the key back out, since no saved connection refers to it. The result is ignored: the
    // caller is told of the failed save.
    auto forget_key = [account](keys::SecretStore& store) { return store.remove(account); };
    (void)co_await keychain(std::move(forget_key));
    co_return std::move(saved).take_error();
  }
  state_->settings = std::move(copy);
  auto refreshed = co_await refresh_running_config();
  if (!refreshed) co_return std::move(refreshed).take_error();
  co_return view();
}

awaitable<Result<RouterStatus>> RouterManager::set_connection_pricing_task(std::string id, PriceMap prices,
                                                                           QuotaLimits limits) {
  auto lock = co_await mutex_.lock();
  // Prices are set on the copy before the limits are checked. If the limits fail, the copy is
  // dropped and neither change takes effect.
  RouterSettings copy = state_->settings;
  auto it = std::find_if(copy.connections.begin(), copy.connections.end(),
                         [&](const CloudConnection& c) { return c.id == id; });
  if (it == copy.connections.end()) co_return fail("unknown connection");
  auto prices_result = validate_prices(it->models, prices);
  if (!prices_result) co_return std::move(prices_result).take_error();
  it->prices = std::move(prices_result).value();
  auto limits_result = validate_limits(limits);
  if (!limits_result) co_return std::move(limits_result).take_error();
  it->limits = std::move(limits_result).value();
  co_return co_await commit(std::move(copy));
}

awaitable<Result<RouterStatus>> RouterManager::remove_connection_task(std::string id) {
  auto lock = co_await mutex_.lock();
  const auto& connections = state_->settings.connections;
  if (std::none_of(connections.begin(), connections.end(), [&](const CloudConnection& c) { return c.id == id; }))
    co_return fail("unknown connection");
  // A combo that names this connection would be left with a step that leads nowhere.
  if (const auto* combo = combo_using_connection(state_->settings.combos, id))
    co_return fail("this connection is a step of the combo \"{}\"; edit or remove the combo first", combo->name);
  RouterSettings copy = state_->settings;
  std::erase_if(copy.connections, [&](const CloudConnection& c) { return c.id == id; });
  // Saved before the key is deleted: a failed save leaves the connection with its key, and a
  // failed deletion leaves a spare keychain item rather than a connection without a key.
  if (auto saved = save_settings(path_, copy); !saved) co_return std::move(saved).take_error();
  state_->settings = std::move(copy);
  auto delete_key = [account = keys::keychain_account_for(id)](keys::SecretStore& store) {
    return store.remove(account);
  };
  // The outcome is held back until after the refresh, so a running server is given a config
  // without the connection even when its key could not be deleted.
  auto deleted = co_await keychain(std::move(delete_key));
  auto refreshed = co_await refresh_running_config();
  if (!refreshed) co_return std::move(refreshed).take_error();
  if (!deleted)
    co_return fail("the connection was removed but its key could not be deleted from the Keychain: {}",
                   deleted.error());
  co_return view();
}

awaitable<Result<RouterStatus>> RouterManager::add_combo_task(Combo combo) {
  auto lock = co_await mutex_.lock();
  // The combo is checked against the connections, so the mutex is held from here until the save.
  auto checked_result = validate_combo(combo, state_->settings.connections);
  if (!checked_result) co_return std::move(checked_result).take_error();
  auto checked = std::move(checked_result).value();
  const auto& combos = state_->settings.combos;
  if (std::any_of(combos.begin(), combos.end(), [&](const Combo& c) { return c.name == checked.name; }))
    co_return fail("a combo named \"{}\" already exists", checked.name);
  if (combos.size() >= kMaxCombos) co_return fail("at most {} combos", kMaxCombos);
  RouterSettings copy = state_->settings;
  copy.combos.push_back(std::move(checked));
  // commit() takes no lock of its own; this function's lock lasts until it returns.
  co_return co_await commit(std::move(copy));
}

awaitable<Result<RouterStatus>> RouterManager::update_combo_task(std::string name, Combo combo) {
  auto lock = co_await mutex_.lock();
  auto checked_result = validate_combo(combo, state_->settings.connections);
  if (!checked_result) co_return std::move(checked_result).take_error();
  auto checked = std::move(checked_result).value();
  RouterSettings copy = state_->settings;
  auto it = std::find_if(copy.combos.begin(), copy.combos.end(), [&](const Combo& c) { return c.name == name; });
  if (it == copy.combos.end()) co_return fail("unknown combo");
  // An unchanged name is not looked up, as the combo would clash with itself. Renaming "a" to "b"
  // fails when "b" exists.
  if (checked.name != name &&
      std::any_of(copy.combos.begin(), copy.combos.end(), [&](const Combo& c) { return c.name == checked.name; }))
    co_return fail("a combo named \"{}\" already exists", checked.name);
  *it = std::move(checked);
  co_return co_await commit(std::move(copy));
}

awaitable<Result<RouterStatus>> RouterManager::remove_combo_task(std::string name) {
  auto lock = co_await mutex_.lock();
  const auto& combos = state_->settings.combos;
  // Checked first, because the erase below would pass over an unknown name in silence.
  if (std::none_of(combos.begin(), combos.end(), [&](const Combo& c) { return c.name == name; }))
    co_return fail("unknown combo");
  RouterSettings copy = state_->settings;
  std::erase_if(copy.combos, [&](const Combo& c) { return c.name == name; });
  co_return co_await commit(std::move(copy));
}

awaitable<std::vector<Combo>> RouterManager::list_combos() {
  auto lock = co_await mutex_.lock();
  // Returns a copy, made before the lock is released.
  co_return state_->settings.combos;
}

awaitable<std::optional<std::uint16_t>> RouterManager::listening_port() {
  auto lock = co_await mutex_.lock();
  // The settings hold a port even while nothing listens, so the answer comes from the running
  // server.
  if (!state_->running) co_return std::nullopt;
  co_return state_->running->handle.port();
}

}  // namespace tessik::local_router
