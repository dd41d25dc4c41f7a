// The shell paired with a fake cloud on loopback, with a real tool runtime,
// one allowed folder, the agent loop on the test's clock, and every window
// listening for what the runner and the kill switch tell the pages.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "credentials/device_credentials.h"
#include "desktop/settings/settings_file.h"
#include "desktop/state/app_state.h"
#include "desktop/tools/init.h"
#include "runtime/tool_runtime.h"
#include "test_app.h"
#include "test_support/child_process.h"
#include "test_support/fake_cloud.h"

namespace tessik::desktop::test {

inline constexpr const char* kClaimPath = "/api/v1/device/tool-calls";
inline constexpr const char* kApprovalsPath = "/api/v1/device/approvals";

struct PairedShell {
  PairedShell() {
    t.manage_state();
    std::filesystem::create_directories(docs);
    std::filesystem::create_directories(music);
    EXPECT_TRUE(settings::save(t.settings_path(), {{docs.string()}}));
    EXPECT_TRUE(tools::init(t.app));
    pair();
    // The approval loop lists nothing and then waits on the test's clock;
    // each claim is held open, as the cloud holds a long poll.
    cloud.always("GET", kApprovalsPath, tessik::test::FakeReply::json(200, "[]"));
    cloud.always("GET", kClaimPath, tessik::test::FakeReply::held(tessik::test::FakeReply::json(200, "[]")));
    t.listen_everywhere({"activity", "status-changed", "kill-switch", "screen:captured"});
  }

  void pair(const std::string& token = "token-1") {
    EXPECT_TRUE(credentials::save(t.keychain, {cloud.url(), "device-1", "workspace-1", token}));
  }

  state::AppState& state() { return *t.app.managed.app_state; }
  tessik::runtime::ToolRuntime& runtime() { return *t.app.managed.tool_runtime; }
  bool running() { return state::runner_running(state()); }

  // Claims made so far, and a wait until `count` were made.
  std::size_t claims() const { return cloud.requests_to("GET", kClaimPath).size(); }
  bool claimed(std::size_t count) const { return cloud.wait_for("GET", kClaimPath, count); }
  // A long poll that the client gave up on shows as a connection it closed.
  bool closed_by_client(std::size_t count) const {
    return tessik::test::eventually([&] { return cloud.connections_closed_by_client() >= count; });
  }

  // The names of the events that reached the main window, in order.
  std::vector<std::string> events() {
    std::vector<std::string> names;
    for (const auto& d : t.delivered_to("main")) names.push_back(d.event);
    return names;
  }
  // Runs what background tasks hand the main thread until `name` arrived.
  bool wait_for_event(const std::string& name) {
    for (;;) {
      for (const auto& e : events())
        if (e == name) return true;
      if (!t.main_thread.run_when_posted()) return false;
    }
  }
  std::vector<std::string> activity_kinds() {
    std::vector<std::string> kinds;
    for (const auto& a : state::activity_list(state())) kinds.push_back(a.kind);
    return kinds;
  }

  // Declared first: it outlives the application whose loops talk to it.
  tessik::test::FakeCloud cloud;
  TestApp t;
  std::filesystem::path docs = t.dir.path() / "Docs";
  std::filesystem::path music = t.dir.path() / "Music";
};

class RunnerTest : public ::testing::Test, public PairedShell {};

}  // namespace tessik::desktop::test
