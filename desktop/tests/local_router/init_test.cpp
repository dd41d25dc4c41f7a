/*
 * Opens the local router as start-up does and checks what the windows are told. A bad settings
 * file fails init at once, whereas the result of starting arrives later as one
 * local-router:changed event on the main thread's queue. Each test therefore prepares the file,
 * keychain or port first, calls init, then collects events with announced().
 */
#include "desktop/local_router/init.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <string>

#include "desktop/tools/init.h"
#include "local_router/keys/key_store.h"
#include "support/files.h"
#include "test_support/loopback_ports.h"
#include "test_app.h"

namespace tessik::desktop::local_router {
namespace {

namespace keys = tessik::local_router::keys;

// An application whose tool runtime is open and whose windows listen for the
// router's event, with the router settings file as given (none when empty).
struct Shell {
  test::TestApp t;
  // Built from t.dir, so t has to be declared before it.
  std::filesystem::path settings = t.dir.path() / "config" / "local-router.json";

  // The tool runtime opens first because init is handed it, and the windows listen before init so
  // that no announcement is missed. The checks are EXPECT since ASSERT cannot be used in a
  // constructor.
  explicit Shell(const std::string& settings_text = "") {
    EXPECT_TRUE(tools::init(t.app));
    if (!settings_text.empty()) std::ofstream(settings) << settings_text;
    t.listen_everywhere({"local-router:changed"});
  }

  Status init() { return local_router::init(t.app, t.app.managed.tool_runtime); }

  // What the start-up task announced to the main window; waits for the first
  // announcement and a moment more for any second one.
  std::vector<nlohmann::json> announced() {
    // Gives up after 100 waits of up to 100 ms, about ten seconds; the list then comes back empty
    // and the caller's size check fails.
    for (int i = 0; i < 100 && t.delivered_to("main").empty(); ++i)
      t.main_thread.run_when_posted(std::chrono::milliseconds(100));
    t.main_thread.run_when_posted(std::chrono::milliseconds(200));
    std::vector<nlohmann::json> out;
    for (auto& d : t.delivered_to("main")) out.push_back(d.payload);
    return out;
  }
};

TEST(RouterInit, AnInvalidSettingsFileEndsStartUpAndStaysAsItWas) {
  // The unknown field "colour" is what makes the file invalid.
  const std::string text = R"({"enabled": true, "colour": "blue"})";
  Shell shell(text);
  auto done = shell.init();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("router settings file is invalid: ")) << done.error();
  EXPECT_FALSE(shell.t.app.managed.local_router);
  EXPECT_EQ(**support::read_file_if_exists(shell.settings), text);
}

TEST(RouterInit, ADisabledRouterIsAnnouncedOnceWithTheStoredKeysEnd) {
  Shell shell;
  const std::string key = "sk-tsk-local-" + std::string(60, 'a') + "b0c1";
  ASSERT_TRUE(shell.t.keychain.set(keys::kKeychainService, keys::kLocalKeyAccount, key));
  ASSERT_TRUE(shell.init());
  ASSERT_TRUE(shell.t.app.managed.local_router);
  const auto events = shell.announced();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["running"], false);
  EXPECT_EQ(events[0]["enabled"], false);
  // The key's end is read from the keychain even though the router is not running.
  EXPECT_EQ(events[0]["keyLastFour"], "b0c1");
  EXPECT_EQ(events[0]["lastError"], nullptr);
  EXPECT_FALSE(std::filesystem::exists(shell.settings)) << "opening writes nothing";
}

TEST(RouterInit, AnEnabledRouterStartsOrTellsWhyNot) {
  boost::asio::io_context io;
  // Port 0 lets the system choose a port. The acceptor listens on it for the whole test, so a
  // router told to use it cannot bind.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::loopback(), 0});
  const tessik::test::ReservedPort free_port;
  struct Case {
    std::uint16_t port;
    bool starts;
  };
  for (const Case c : {Case{free_port.number(), true}, Case{taken.local_endpoint().port(), false}}) {
    SCOPED_TRACE(c.port);
    Shell shell(R"({"enabled": true, "port": )" + std::to_string(c.port) + "}");
    // Capturing spans init and the wait, because the start-up task may write its message after
    // init has returned.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(shell.init());
    const auto events = shell.announced();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["enabled"], true);
    EXPECT_EQ(events[0]["port"], c.port);
    EXPECT_EQ(events[0]["running"], c.starts);
    // Holds in the failing row too: the key exists before the port is tried.
    EXPECT_TRUE(events[0]["keyLastFour"].is_string()) << "a start makes the key first";
    if (c.starts) {
      EXPECT_EQ(said, "");
      EXPECT_EQ(events[0]["lastError"], nullptr);
    } else {
      ASSERT_TRUE(events[0]["lastError"].is_string());
      EXPECT_EQ(said, "local router did not start: " + events[0]["lastError"].get<std::string>() + "\n");
    }
  }
}

}  // namespace
}  // namespace tessik::desktop::local_router
