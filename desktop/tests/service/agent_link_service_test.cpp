// The cloud link end to end, on real services: the pairing command stores
// the credentials in a real Secret Service, the real application started
// afterwards finds them, claims a call from the fake cloud, writes a file in
// the allowed folder and audits it, and Ctrl+Shift+Escape, pressed through
// XTest, stops its polling.
//
// Runs inside scripts/with-keyring and xvfb-run (see the CMake test); skips
// anywhere else, so it never touches the user's own keyring or display.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "credentials/device_credentials.h"
#include "desktop/settings/settings_file.h"
#include "desktop/tools/init.h"
#include "platform/linux/secret_service_keychain.h"
#include "service/running_app.h"
#include "test_app.h"
#include "test_support/child_process.h"
#include "test_support/fake_cloud.h"

// Last: Xlib's macros (Bool, Status, None...) would rename what the headers
// above declare.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tessik::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tessik::test::FakeReply;

const std::string kClaims = "/api/v1/device/tool-calls";
const std::string kResult = "/api/v1/device/tool-calls/c1/result";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string secret_tool_lookup() {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      ::popen("/usr/bin/secret-tool lookup service com.tessik.agent account device", "r"), ::pclose);
  std::string out;
  char buf[256];
  while (pipe && std::fgets(buf, sizeof buf, pipe.get())) out += buf;
  return out;
}

// Presses a key combination on the display, as a person would.
bool press(const std::vector<KeySym>& keys) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  for (KeySym key : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

TEST(AgentLinkService, PairClaimWriteAuditAndStopWithTheKillSwitch) {
  if (!std::getenv("TESSIK_REQUIRE_KEYRING") || !std::getenv("DISPLAY"))
    GTEST_SKIP()
        << "runs only inside scripts/with-keyring and xvfb-run, which provide a throw-away keyring and display";

  tessik::test::FakeCloud cloud;
  tessik::test::TempDir home;
  const fs::path allowed = home.path() / "Allowed";
  const fs::path config = home.path() / ".config" / "com.tessik.desktop";
  fs::create_directories(allowed);

  // Pairing, through the shell's own command and the real keyring.
  tessik::platform::SecretServiceKeychain keychain;
  ASSERT_TRUE(credentials::clear(keychain));
  cloud.always(
      "POST", "/api/v1/pairing/start",
      FakeReply::json(200, R"({"userCode":"WXYZ-0001","pairingId":"p-1","pollSecret":"s","expiresAt":"soon"})"));
  cloud.always(
      "POST", "/api/v1/pairing/p-1/poll",
      FakeReply::json(200, R"({"status":"approved","deviceId":"d-1","workspaceId":"w-1","deviceToken":"tok-1"})"));
  {
    test::TestApp t(keychain);
    t.manage_state();
    ASSERT_TRUE(tools::init(t.app));
    t.listen_everywhere({"paired", "status-changed"});
    auto code = t.invoke("main", "start_pairing", {{"apiUrl", cloud.url()}, {"deviceName", "Service test"}});
    ASSERT_TRUE(code) << code.error();
    ASSERT_TRUE(t.sleeper.wait_for_sleepers(1));
    t.sleeper.advance(2s);
    bool changed = false;
    while (!changed && t.main_thread.run_when_posted())
      for (const auto& d : t.delivered_to("main")) changed = changed || d.event == "status-changed";
    ASSERT_TRUE(changed);
  }
  EXPECT_EQ(secret_tool_lookup(),
            R"({"apiUrl":")" + cloud.url() + R"(","deviceId":"d-1","workspaceId":"w-1","token":"tok-1"})");

  // The application finds the pairing and the folder, and claims.
  ASSERT_TRUE(settings::save(config / "settings.json", {{allowed.string()}}));
  nlohmann::json call = {
      {"id", "c1"},
      {"tool", "write_text_file"},
      {"risk", "destructive"},
      {"args", {{"path", (allowed / "from-cloud.txt").string()}, {"content", "hello from the cloud"}}}};
  cloud.reply("GET", kClaims, FakeReply::json(200, nlohmann::json::array({call}).dump()));
  cloud.always("GET", kClaims, FakeReply::held(FakeReply::json(200, "[]")));
  cloud.always("POST", kResult, FakeReply::json(200, "{}"));
  cloud.always("GET", "/api/v1/device/approvals", FakeReply::json(200, "[]"));

  test::RunningApp app(home.path());
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(cloud.wait_for("POST", kResult, 1, 60s)) << app.output();
  EXPECT_EQ(read_text(allowed / "from-cloud.txt"), "hello from the cloud");
  EXPECT_EQ(cloud.requests_to("GET", kClaims)[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(nlohmann::json::parse(cloud.requests_to("POST", kResult)[0].body)["ok"], true);
  std::vector<std::string> audited;
  std::istringstream audit(read_text(config / "audit.jsonl"));
  for (std::string line; std::getline(audit, line);) {
    auto record = nlohmann::json::parse(line);
    if (record["callId"] == "c1")
      audited.push_back(record["source"].get<std::string>() + " " + record["phase"].get<std::string>());
  }
  EXPECT_EQ(audited, (std::vector<std::string>{"cloud start", "cloud done"}));

  // The next claim is held open when Ctrl+Shift+Escape is pressed.
  ASSERT_TRUE(cloud.wait_for("GET", kClaims, 2, 30s));
  ASSERT_TRUE(press({XK_Control_L, XK_Shift_L, XK_Escape}));
  ASSERT_TRUE(tessik::test::eventually(
      [&] { return read_text(config / "policy.json").find("\"killSwitch\": true") != std::string::npos; }, 20s))
      << app.output();
  // Its answer comes back, and no claim follows while the switch is on.
  cloud.release();
  EXPECT_FALSE(cloud.wait_for("GET", kClaims, 3, 3s));
  EXPECT_TRUE(read_text(config / "audit.jsonl").find(R"("tool":"kill_switch")") != std::string::npos);
}

}  // namespace
}  // namespace tessik::desktop
