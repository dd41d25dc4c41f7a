#include "desktop/startup/setup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/settings/settings_file.h"
#include "desktop/state/app_state.h"
#include "test_app.h"

namespace tessik::desktop::startup {
namespace {

using test::TestApp;

// Notes each step as it runs; `failing` names the one that fails.
void trace(TestApp& t, std::vector<std::string>& steps, const std::string& failing = "") {
  auto& n = t.app.neighbours;
  auto step = [&steps, failing](const std::string& name) -> Status {
    steps.push_back(name);
    if (name == failing) return fail("{} broke", name);
    return {};
  };
  n.open_tool_runtime = [step](App&) { return step("tools"); };
  n.attach_looking = [step](App&) { (void)step("looking"); };
  n.attach_pointer = [step](App&) { (void)step("pointer"); };
  n.open_local_router = [step](App&) { return step("router"); };
  n.start_dictation = [step](App&) { return step("dictation"); };
  n.start_runner = [step](App&) { return step("runner"); };
  t.tray.order = &steps;
  t.shortcuts.order = &steps;
}

void pair(TestApp& t) {
  t.app.neighbours.load_credentials = [](App&) -> Result<std::optional<PairedDevice>> {
    return std::optional<PairedDevice>{PairedDevice{"https://api.tessik.app", "d", "w"}};
  };
}

TEST(Setup, BuildsEverythingInOrder) {
  TestApp t;
  std::vector<std::string> steps;
  trace(t, steps);
  ASSERT_TRUE(setup(t.app));
  EXPECT_EQ(steps, (std::vector<std::string>{"tools", "looking", "pointer", "router", "dictation", "tray",
                                             "shortcut shift+control+Space", "shortcut shift+control+Escape",
                                             "shortcut control+alt+Space"}));
  ASSERT_TRUE(t.app.managed.app_state);
  EXPECT_EQ(t.app.managed.app_state->settings_path, t.settings_path());
  ASSERT_TRUE(t.tray.spec);
  EXPECT_EQ(t.tray.spec->items.size(), 9u);
  // The menu reaches its actions.
  t.tray.on_item("quit");
  EXPECT_EQ(t.quits, std::vector<int>{0});
}

TEST(Setup, StopsAtTheFirstFailingStep) {
  for (const std::string failing : {"tools", "router", "dictation"}) {
    TestApp t;
    std::vector<std::string> steps;
    trace(t, steps, failing);
    auto done = setup(t.app);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), failing + " broke");
    EXPECT_EQ(steps.back(), failing);
  }
  TestApp t;
  std::vector<std::string> steps;
  trace(t, steps);
  t.tray.refuse = true;
  EXPECT_EQ(setup(t.app).error(), "no menu today");
  EXPECT_EQ(steps.back(), "tray");

  TestApp homeless;
  homeless.app.config_folder = []() -> Result<std::filesystem::path> { return fail("HOME is not set"); };
  EXPECT_EQ(setup(homeless.app).error(), "HOME is not set");
}

TEST(Setup, StartsTheAgentLoopOnlyWhenPairedWithFolders) {
  struct Case {
    bool paired;
    std::vector<std::string> folders;
    bool starts;
  };
  const Case cases[] = {
      {true, {"/home/u"}, true},
      {true, {}, false},
      {false, {"/home/u"}, false},
  };
  for (const auto& c : cases) {
    TestApp t;
    std::vector<std::string> steps;
    trace(t, steps);
    if (c.paired) pair(t);
    ASSERT_TRUE(settings::save(t.settings_path(), {c.folders}));
    ASSERT_TRUE(setup(t.app));
    EXPECT_EQ(steps.back() == "runner", c.starts);
    EXPECT_TRUE(state::activity_list(*t.app.managed.app_state).empty());
  }
}

TEST(Setup, AFailedStartIsNotedInTheActivityList) {
  TestApp t;
  std::vector<std::string> steps;
  trace(t, steps, "runner");
  pair(t);
  ASSERT_TRUE(settings::save(t.settings_path(), {{"/home/u"}}));
  ASSERT_TRUE(setup(t.app));
  auto list = state::activity_list(*t.app.managed.app_state);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, "stopped");
  EXPECT_EQ(list[0].tool, std::nullopt);
  EXPECT_EQ(list[0].ok, std::nullopt);
  EXPECT_EQ(list[0].detail, "runner broke");
}

TEST(Setup, UnreadableSettingsStartNothingAndStopNothing) {
  TestApp t;
  std::vector<std::string> steps;
  trace(t, steps);
  pair(t);
  std::filesystem::create_directories(t.settings_path());  // a folder where the file should be
  ASSERT_TRUE(setup(t.app));
  EXPECT_NE(steps.back(), "runner");
  EXPECT_TRUE(state::activity_list(*t.app.managed.app_state).empty());
}

}  // namespace
}  // namespace tessik::desktop::startup
