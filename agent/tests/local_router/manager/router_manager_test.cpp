#include "local_router/manager/router_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <fmt/ranges.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "local_router/keys/router_keys.h"
#include "local_router/settings_file.h"
#include "platform/keychain.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/json_write.h"
#include "test_support/fake_sleeper.h"
#include "test_support/loopback_ports.h"
#include "test_support/port_taker.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"

namespace tessik::local_router {
namespace {

using support::awaitable;
using test::run_async;

class RecordingLog final : public RequestLog {
 public:
  Status record(const RequestRecord& record) override {
    std::lock_guard lock(mutex);
    records.push_back(record);
    return {};
  }
  std::vector<RequestRecord> snapshot() {
    std::lock_guard lock(mutex);
    return records;
  }
  std::mutex mutex;
  std::vector<RequestRecord> records;
};

class RouterManagerTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  support::Runtime runtime{2};
  support::BlockingPool blocking{2};
  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
  std::shared_ptr<keys::KeychainStore> store = std::make_shared<keys::KeychainStore>(keychain);
  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  // The client's time limits race on its caller's executor; one thread keeps
  // that race on a single thread. Declared first so that it outlives the
  // client's kept connections.
  support::Runtime client_runtime{1};
  support::HttpClient client = *support::HttpClient::create();

  std::filesystem::path settings_path() const { return dir.path() / "local-router.json"; }

  void write_settings(const std::string& text) { std::ofstream(settings_path()) << text; }

  std::shared_ptr<RouterManager> open() {
    auto manager = RouterManager::open(settings_path(), store, log, {runtime.executor(), &blocking});
    EXPECT_TRUE(manager) << manager.error();
    return *manager;
  }

  template <class T>
  T run(awaitable<T> task) {
    return run_async(runtime, std::move(task));
  }

  // The status and body of one request to the router.
  std::pair<int, std::string> get(std::uint16_t port, const std::string& key, std::string path = "/v1/models",
                                  std::string body = {}) {
    support::HttpRequest request;
    request.method = body.empty() ? "GET" : "POST";
    request.url = "http://127.0.0.1:" + std::to_string(port) + path;
    request.headers.push_back({"authorization", "Bearer " + key});
    request.body = std::move(body);
    auto response = run_async(client_runtime, client.send(std::move(request)));
    if (!response) return {0, response.error()};
    std::string text;
    for (;;) {
      auto piece = run_async(client_runtime, (*response)->read_some());
      if (!piece || !*piece) break;
      text += **piece;
    }
    return {(*response)->status(), text};
  }

  std::string local_key() { return (*keychain->get(keys::kKeychainService, keys::kLocalKeyAccount))->c_str(); }
};

TEST_F(RouterManagerTest, OpensWithDefaultsOrRefusesABadFile) {
  auto manager = open();
  const auto status = run(manager->status());
  EXPECT_EQ(support::json::compact(to_json(status)),
            R"({"running":false,"enabled":false,"port":47831,"anthropicBaseUrl":"http://127.0.0.1:47831",)"
            R"("openaiBaseUrl":"http://127.0.0.1:47831/v1","keyLastFour":null,"ollamaUrl":"http://localhost:11434",)"
            R"("connections":[],"combos":[],"lastError":null,"warnings":[]})");
  EXPECT_FALSE(std::filesystem::exists(settings_path())) << "status creates nothing";
  EXPECT_FALSE(keychain->get(keys::kKeychainService, keys::kLocalKeyAccount)->has_value()) << "nor a key";
  write_settings("{\"port\": ");
  auto refused = RouterManager::open(settings_path(), store, log, {runtime.executor(), &blocking});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("router settings file is invalid: ")) << refused.error();
}

TEST_F(RouterManagerTest, EnableServesAndRecordsEveryChatRequest) {
  write_settings(R"({"port": 0, "ollamaUrl": "http://127.0.0.1:1",
    "connections": [{"id": "conn-1", "label": "No Key", "kind": "anthropic", "baseUrl": "https://example.test",
                     "models": ["m"]}]})");
  auto manager = open();
  auto enabled = run(manager->enable());
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_TRUE(enabled->running);
  EXPECT_TRUE(enabled->enabled);
  EXPECT_EQ(enabled->key_last_four, local_key().substr(73));
  EXPECT_EQ(enabled->warnings,
            std::vector<std::string>{"No Key has no key in the Keychain and is skipped. Remove it and add it again."});
  EXPECT_TRUE(load_settings(settings_path())->enabled);
  const auto port = *run(manager->listening_port());
  const auto key = local_key();

  EXPECT_EQ(get(port, key).first, 200);
  EXPECT_EQ(get(port, "wrong").first, 401);
  const auto [status, body] = get(port, key, "/v1/chat/completions", R"({"model":"auto","messages":[]})");
  EXPECT_EQ(status, 502);
  EXPECT_NE(body.find("ollama_unavailable"), std::string::npos) << body;
  EXPECT_EQ(get(port, key, "/v1/chat/completions", "[]").first, 400);

  // The key changes without a restart.
  auto rotated = run(manager->rotate_key());
  ASSERT_TRUE(rotated);
  EXPECT_EQ(get(port, key).first, 401);
  EXPECT_EQ(get(port, rotated->expose()).first, 200);
  EXPECT_EQ(run(manager->reveal_key())->expose(), rotated->expose());

  ASSERT_TRUE(run(manager->disable()));
  const auto records = log->snapshot();  // stopping wrote every pending record
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].status, 502);
  EXPECT_EQ(records[0].model, "auto");
  EXPECT_EQ(records[1].status, 400);
  EXPECT_TRUE(
      records[1].detail().starts_with("/v1/chat/completions model=- backend=- status=400 attempts=0 in=? out=? ms="))
      << records[1].detail();
  EXPECT_TRUE(records[0].id.starts_with("req-"));
  EXPECT_NE(records[0].id, records[1].id);
  EXPECT_FALSE(records[0].ended);
  EXPECT_NE(get(port, rotated->expose()).first, 200) << "nothing listens any more";
}

TEST_F(RouterManagerTest, FailedStartKeepsTheNewKeyAndReportsTheBindError) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor busy(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto port = busy.local_endpoint().port();
  write_settings("{\"port\": " + std::to_string(port) + "}");
  auto manager = open();
  auto enabled = run(manager->enable());
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), fmt::format("Port {} is already in use. Pick another port in the router settings.", port));
  const auto status = run(manager->status());
  EXPECT_FALSE(status.running);
  EXPECT_FALSE(status.enabled);
  EXPECT_EQ(status.last_error, enabled.error());
  EXPECT_EQ(status.key_last_four, local_key().substr(73));
  busy.close();
  ASSERT_TRUE(run(manager->enable()));
  EXPECT_FALSE(run(manager->status()).last_error);
  ASSERT_TRUE(run(manager->disable()));
}

TEST_F(RouterManagerTest, PortChangeBindsFirstAndKeepsTheServerState) {
  const test::ReservedPort first_port;
  const auto first = first_port.number();
  write_settings("{\"port\": " + std::to_string(first) + "}");
  auto manager = open();
  ASSERT_TRUE(run(manager->enable()));
  const auto key = local_key();

  // Unchanged: the file is not written.
  std::filesystem::remove(settings_path());
  EXPECT_TRUE(run(manager->set_port(first)));
  EXPECT_FALSE(std::filesystem::exists(settings_path()));

  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor busy(io, {boost::asio::ip::address_v4::loopback(), 0});
  auto refused = run(manager->set_port(busy.local_endpoint().port()));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Port ")) << refused.error();
  EXPECT_EQ(get(first, key).first, 200) << "the old server keeps serving";
  EXPECT_EQ(run(manager->status()).port, first);
  if (test::has_ipv6_loopback()) {
    // Taken on [::1] only: refused the same way.
    boost::asio::ip::tcp::acceptor busy6(io, {boost::asio::ip::address_v6::loopback(), 0});
    refused = run(manager->set_port(busy6.local_endpoint().port()));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Port ")) << refused.error();
    EXPECT_EQ(get(first, key).first, 200) << "the old server keeps serving";
    EXPECT_EQ(run(manager->status()).port, first);
  }

  EXPECT_EQ(run(manager->set_port(80)).error(), "port must be between 1024 and 65535");
  const test::ReservedPort second_port;
  const auto second = second_port.number();
  auto moved = run(manager->set_port(second));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->port, second);
  EXPECT_EQ(*run(manager->listening_port()), second);
  EXPECT_EQ(get(second, key).first, 200) << "the same key digest serves the new port";
  for (const char* address : {"127.0.0.1", "::1"}) {
    if (std::strchr(address, ':') && !test::has_ipv6_loopback()) continue;
    EXPECT_EQ(test::try_to_take_port({address, true, true}, second), EADDRINUSE)
        << "the new port is the router's alone on " << address;
  }
  EXPECT_TRUE(test::own_listening_addresses(first).empty()) << "the old port is let go";
  EXPECT_EQ(get(first, key).first, 0) << "the old port is closed";
  EXPECT_EQ(load_settings(settings_path())->port, second);
  ASSERT_TRUE(run(manager->disable()));

  // While stopped only the settings change.
  const test::ReservedPort third_port;
  const auto third = third_port.number();
  ASSERT_TRUE(run(manager->set_port(third)));
  EXPECT_FALSE(run(manager->listening_port()));
  EXPECT_EQ(load_settings(settings_path())->port, third);
}

// A router started while this computer had no [::1] says so in its status,
// looks for the address after each wait, and takes [::1] at its port once it
// is there: until then another program could listen there and be sent the
// requests of clients that reach "localhost" over IPv6. One that finds it
// taken by another program says that instead, and takes it once it is free.
TEST_F(RouterManagerTest, ARouterStartedWithoutIpv6LoopbackTakesItWhenItAppears) {
  if (!test::has_ipv6_loopback()) GTEST_SKIP() << "this machine has no [::1] to make appear";
  const test::ReservedPort reserved;
  const auto port = reserved.number();
  write_settings(fmt::format(R"({{"port": {}, "ollamaUrl": "http://127.0.0.1:1"}})", port));
  constexpr std::chrono::milliseconds kLook{5000};
  auto sleeper = std::make_shared<test::FakeSleeper>();
  sleeper->hold(kLook);
  std::atomic<bool> ipv6_present{false};
  std::mutex mutex;
  std::condition_variable told;
  int changes = 0;
  auto wait_for_change = [&](int count) {
    std::unique_lock lock(mutex);
    return told.wait_for(lock, std::chrono::seconds(30), [&] { return changes >= count; });
  };
  auto wait_for_change_now = [&](int count) {
    std::lock_guard lock(mutex);
    return changes >= count;
  };
  ManagerRuntime with_seams{runtime.executor(), &blocking};
  with_seams.ipv6_loopback_present = [&] { return ipv6_present.load(); };
  with_seams.sleeper = sleeper;
  with_seams.on_status_change = [&] {
    std::lock_guard lock(mutex);
    ++changes;
    told.notify_all();
  };
  auto manager = *RouterManager::open(settings_path(), store, log, with_seams);
  auto has_note = [](const RouterStatus& status, std::string_view start) {
    return std::any_of(status.warnings.begin(), status.warnings.end(),
                       [&](const std::string& w) { return w.starts_with(start); });
  };
  const auto missing = fmt::format("The router listens on 127.0.0.1:{} only: this computer has no IPv6 loopback", port);
  const auto taken = fmt::format("Another program listens on [::1]:{}", port);

  auto enabled = run(manager->enable());
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_TRUE(enabled->running);
  EXPECT_TRUE(has_note(*enabled, missing)) << fmt::format("{}", fmt::join(enabled->warnings, " | "));
  EXPECT_EQ(test::own_listening_addresses(port), std::vector<std::string>{"127.0.0.1"});

  // A look that still finds none changes nothing.
  ASSERT_TRUE(sleeper->wait_for_sleeps_of(kLook, 1));
  sleeper->release();
  ASSERT_TRUE(sleeper->wait_for_sleeps_of(kLook, 2));
  EXPECT_TRUE(has_note(run(manager->status()), missing));
  EXPECT_FALSE(wait_for_change_now(1));

  {
    // It appears, but another program got there first.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor other(io, {boost::asio::ip::address_v6::loopback(), port});
    ipv6_present = true;
    sleeper->release();
    ASSERT_TRUE(wait_for_change(1));
    const auto status = run(manager->status());
    EXPECT_TRUE(has_note(status, taken)) << fmt::format("{}", fmt::join(status.warnings, " | "));
    EXPECT_FALSE(has_note(status, missing));
    ASSERT_TRUE(sleeper->wait_for_sleeps_of(kLook, 3));
  }

  // Free again: the router takes it, and serves there.
  sleeper->release();
  ASSERT_TRUE(wait_for_change(2));
  const auto status = run(manager->status());
  EXPECT_TRUE(status.warnings.empty()) << fmt::format("{}", fmt::join(status.warnings, " | "));
  auto addresses = test::own_listening_addresses(port);
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(test::try_to_take_port({"::1", true, true}, port), EADDRINUSE);
  {
    // As a client that reached "localhost" over IPv6.
    boost::asio::ip::tcp::iostream ipv6("::1", std::to_string(port));
    ipv6.expires_after(std::chrono::seconds(30));
    ipv6 << "GET /v1/models HTTP/1.1\r\nHost: localhost:" << port << "\r\nAuthorization: Bearer " << local_key()
         << "\r\nConnection: close\r\n\r\n"
         << std::flush;
    std::string status_line;
    std::getline(ipv6, status_line);
    EXPECT_EQ(status_line, "HTTP/1.1 200 OK\r");
  }

  // Stopping lets go of both.
  ASSERT_TRUE(run(manager->disable()));
  EXPECT_TRUE(test::own_listening_addresses(port).empty());
}

TEST_F(RouterManagerTest, ConnectionsAndCombosKeepFileKeychainAndServerInStep) {
  auto manager = open();
  NewConnection connection{
      "Cloud", ConnectionKind::OpenAiCompatible, "https://api.example.test/v1/", {"m1", " m2 "}, {},
      {},      keys::Secret("sk-cloud-123456")};
  auto added = run(manager->add_connection(connection));
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(added->connections.size(), 1u);
  const auto id = added->connections[0].id;
  EXPECT_EQ(added->connections[0].models, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(*keychain->get(keys::kKeychainService, keys::keychain_account_for(id)), "sk-cloud-123456");
  EXPECT_EQ(support::json::compact(connection_view(added->connections[0])).find("sk-cloud"), std::string::npos);

  auto combo = run(manager->add_combo(Combo{"mix", RouterStrategy::Priority, {{id, " m1 "}, {"ollama", "q"}}}));
  ASSERT_TRUE(combo) << combo.error();
  EXPECT_EQ(combo->combos[0].steps[0].model, "m1");
  EXPECT_EQ(run(manager->remove_connection(id)).error(),
            "this connection is a step of the combo \"mix\"; edit or remove the combo first");
  EXPECT_EQ(run(manager->add_combo(Combo{"mix", RouterStrategy::Priority, {{"ollama", "q"}}})).error(),
            "a combo named \"mix\" already exists");
  EXPECT_EQ(run(manager->update_combo("nope", Combo{"x", RouterStrategy::Priority, {{"ollama", "q"}}})).error(),
            "unknown combo");
  ASSERT_TRUE(run(manager->remove_combo("mix")));
  EXPECT_TRUE(run(manager->list_combos()).empty());
  auto removed = run(manager->remove_connection(id));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(removed->connections.empty());
  EXPECT_FALSE(keychain->get(keys::kKeychainService, keys::keychain_account_for(id))->has_value());
  EXPECT_EQ(run(manager->set_connection_pricing("nope", {}, {})).error(), "unknown connection");
}

// A key store over the memory keychain that counts what it is asked to
// store and can be made to fail deletions.
class CountingStore final : public keys::SecretStore {
 public:
  explicit CountingStore(std::shared_ptr<keys::SecretStore> inner) : inner_(std::move(inner)) {}
  Result<std::optional<keys::Secret>> get(std::string_view account) override { return inner_->get(account); }
  Status set(std::string_view account, const keys::Secret& secret) override {
    ++sets;
    return inner_->set(account, secret);
  }
  Status remove(std::string_view account) override {
    ++removals;
    if (fail_removals) return fail("the keyring is locked");
    return inner_->remove(account);
  }
  std::atomic<int> sets{0};
  std::atomic<int> removals{0};
  std::atomic<bool> fail_removals{false};

 private:
  std::shared_ptr<keys::SecretStore> inner_;
};

// The failures of the connection commands leave the settings in memory, the
// file and the keychain in step: a 17th connection draws no id and stores no
// key; a file that cannot be written takes the stored key back out; a key
// that cannot be deleted still leaves the connection removed, and says so.
TEST_F(RouterManagerTest, ConnectionFailuresKeepFileAndKeychainInStep) {
  auto counting = std::make_shared<CountingStore>(store);
  auto open_counting = [&] {
    auto manager = RouterManager::open(settings_path(), counting, log, {runtime.executor(), &blocking});
    EXPECT_TRUE(manager) << manager.error();
    return *manager;
  };
  const NewConnection connection{"Cloud", ConnectionKind::OpenAiCompatible, "https://api.example.test/v1", {"m1"}, {},
                                 {},      keys::Secret("sk-cloud-123456")};

  // Sixteen already: the 17th is refused before anything is stored.
  std::string full = R"({"connections": [)";
  for (int i = 0; i < 16; ++i)
    full += fmt::format(R"({}{{"id": "conn-{:08x}", "label": "C{}", "kind": "anthropic",
        "baseUrl": "https://api.example.test", "models": ["m"]}})",
                        i == 0 ? "" : ",", i, i);
  write_settings(full + "]}");
  {
    auto manager = open_counting();
    EXPECT_EQ(run(manager->add_connection(connection)).error(), "at most 16 cloud connections");
    EXPECT_EQ(counting->sets, 0);
    EXPECT_EQ(run(manager->status()).connections.size(), 16u);
    EXPECT_EQ(load_settings(settings_path())->connections.size(), 16u);
  }

  // The settings cannot be written (a folder stands where the file goes):
  // the key stored a moment before is deleted again.
  std::filesystem::remove(settings_path());
  auto manager = open_counting();
  std::filesystem::create_directory(settings_path());
  auto refused = run(manager->add_connection(connection));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cannot save router settings: ")) << refused.error();
  EXPECT_EQ(counting->sets, 1);
  EXPECT_EQ(counting->removals, 1);
  EXPECT_TRUE(run(manager->status()).connections.empty());
  std::filesystem::remove(settings_path());

  // The key cannot be deleted: the connection is gone all the same.
  auto added = run(manager->add_connection(connection));
  ASSERT_TRUE(added) << added.error();
  const auto id = added->connections.at(0).id;
  counting->fail_removals = true;
  auto removed = run(manager->remove_connection(id));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(),
            "the connection was removed but its key could not be deleted from the Keychain: the keyring is locked");
  EXPECT_TRUE(run(manager->status()).connections.empty());
  EXPECT_TRUE(load_settings(settings_path())->connections.empty());
  EXPECT_EQ(*keychain->get(keys::kKeychainService, keys::keychain_account_for(id)), "sk-cloud-123456");
}

TEST_F(RouterManagerTest, DisableWhileStoppedStillWritesAndClearsTheError) {
  auto manager = open();
  ASSERT_TRUE(run(manager->disable()));
  EXPECT_FALSE(load_settings(settings_path())->enabled);
  EXPECT_TRUE(std::filesystem::exists(settings_path()));
  EXPECT_EQ(run(manager->reveal_key()).error(), "there is no key yet; switch the router on first");
  EXPECT_FALSE(run(manager->autostart()));
}

// A request log whose writes wait until the test lets them through, so that
// records pile up in the writer's queue.
class HeldLog final : public RequestLog {
 public:
  Status record(const RequestRecord& record) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    records_.push_back(record);
    return {};
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return records_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
  std::vector<RequestRecord> records_;
};

// The application quits with records still waiting for their writer: they
// are all written by the time the manager is gone, in the order the shell
// tears down (the tasks stopped first, the manager next).
TEST_F(RouterManagerTest, RecordsStillQueuedAtQuitAreWrittenBeforeTheManagerGoes) {
  write_settings(R"({"port": 0, "ollamaUrl": "http://127.0.0.1:1"})");
  auto held = std::make_shared<HeldLog>();
  auto manager = *RouterManager::open(settings_path(), store, held, {runtime.executor(), &blocking});
  ASSERT_TRUE(run(manager->enable()));
  const auto port = *run(manager->listening_port());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(port, local_key(), "/v1/chat/completions", "[]").first, 400);
  // On the same kept connection: the last chat request is over, its record
  // handed to the writer.
  EXPECT_EQ(get(port, local_key()).first, 200);
  held->wait_entered();  // the first record is being written, the others wait
  runtime.stop();

  std::atomic<bool> quitting{false};
  std::thread writer_release([&] {
    while (!quitting) std::this_thread::yield();
    held->release();
  });
  quitting = true;
  manager.reset();
  const auto written = held->count();
  writer_release.join();
  EXPECT_EQ(written, 3u);
}

// Switching the router off while records still wait for the log: disable
// returns only once they are written, as the server's state (with the
// record writer) goes with the server.
TEST_F(RouterManagerTest, RecordsQueuedAtDisableAreWrittenBeforeItReturns) {
  write_settings(R"({"port": 0, "ollamaUrl": "http://127.0.0.1:1"})");
  auto held = std::make_shared<HeldLog>();
  auto manager = *RouterManager::open(settings_path(), store, held, {runtime.executor(), &blocking, 2});
  ASSERT_TRUE(run(manager->enable()));
  const auto port = *run(manager->listening_port());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(port, local_key(), "/v1/chat/completions", "[]").first, 400);
  EXPECT_EQ(get(port, local_key()).first, 200);
  held->wait_entered();  // the first record is being written, the others wait
  auto disabled = test::start_async(runtime, manager->disable());
  held->release();
  ASSERT_TRUE(test::get_within(disabled));
  EXPECT_EQ(held->count(), 3u);
}

}  // namespace
}  // namespace tessik::local_router
