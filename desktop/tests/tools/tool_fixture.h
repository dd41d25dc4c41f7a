// The shell with its state and a real tool runtime over temporary files,
// one allowed folder, and every window listening for the tool events.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/settings/settings_file.h"
#include "desktop/tools/init.h"
#include "test_app.h"

namespace tessik::desktop::test {

class ToolShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.manage_state();
    std::filesystem::create_directories(allowed);
    ASSERT_TRUE(settings::save(t.settings_path(), {{allowed.string()}}));
    ASSERT_TRUE(tools::init(t.app));
    t.listen_everywhere({"tools:executed", "activity", "kill-switch"});
  }

  tessik::runtime::ToolRuntime& runtime() { return *t.app.managed.tool_runtime; }
  std::filesystem::path config() const { return t.dir.path() / "config"; }

  // The events of one name that reached the main window so far.
  std::vector<Delivered> events(const std::string& name) {
    std::vector<Delivered> out;
    for (auto& d : t.delivered_to("main"))
      if (d.event == name) out.push_back(std::move(d));
    return out;
  }

  // A folder where "policy.json" should be: the policy cannot be saved.
  void break_policy_file() {
    std::filesystem::remove(config() / "policy.json");
    std::filesystem::create_directories(config() / "policy.json" / "inside");
  }

  TestApp t;
  std::filesystem::path allowed = t.dir.path() / "allowed";
};

inline std::string error_of(const commands::Outcome& outcome) { return outcome ? "(no error)" : outcome.error(); }

}  // namespace tessik::desktop::test
