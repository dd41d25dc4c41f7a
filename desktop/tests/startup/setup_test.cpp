#include "desktop/startup/setup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "credentials/device_credentials.h"
#include "desktop/settings/settings_file.h"
#include "desktop/state/app_state.h"
#include "runtime/tool_runtime.h"
#include "test_app.h"

namespace tessik::desktop::startup {
namespace {

using test::TestApp;

// Notes each step as it runs; `failing` names the one that fails.
void trace(TestApp& t, std::vector<std::string>& steps, const std::string& failing = "") {
  auto& n = t.app.hooks;
  auto step = [&steps, failing](const std::string& name) -> Status {
    steps.push_back(name);
    if (name == failing) return fail("{} broke", name);
    return {};
  };
  // The tool runtime is open by the time the screen indicator attaches to it.
  n.attach_looking = [step](App& app) { (void)step(app.managed.tool_runtime ? "tools, looking" : "looking"); };
  n.attach_pointer = [step](App&) { (void)step("pointer"); };
  n.open_local_router = [step](App&) { return step("router"); };
  n.start_dictation = [step](App&) { return step("dictation"); };
  n.start_runner = [step](App&) { return step("runner"); };
  t.tray.order = &steps;
  t.shortcuts.order = &steps;
}

void pair(TestApp& t) { ASSERT_TRUE(credentials::save(t.keychain, {"https://api.tessik.app", "d", "w", "token"})); }

TEST(Setup, BuildsEverythingInOrder) {
  TestApp t;
  std::vector<std::string> steps;
  trace(t, steps);
  ASSERT_TRUE(setup(t.app));
  EXPECT_EQ(steps, (std::vector<std::string>{"tools, looking", "pointer", "router", "dictation", "tray",
                                             "shortcut shift+control+Space", "shortcut shift+control+Escape",
                                             "shortcut control+alt+Space"}));
  ASSERT_TRUE(t.app.managed.app_state);
  EXPECT_EQ(t.app.managed.app_state->settings_path, t.settings_path());
  // The runtime is open, its log written in the configuration folder.
  ASSERT_TRUE(t.app.managed.tool_runtime);
  EXPECT_FALSE(t.app.managed.tool_runtime->kill_switch_active());
  ASSERT_TRUE(t.app.managed.tool_runtime->record_dictation("d1", true, "pasted"));
  EXPECT_TRUE(std::filesystem::is_regular_file(t.dir.path() / "config" / "audit.jsonl"));
  ASSERT_TRUE(t.tray.spec);
  EXPECT_EQ(t.tray.spec->items.size(), 9u);
  // The menu reaches its actions.
  t.tray.on_item("quit");
  EXPECT_EQ(t.quits, std::vector<int>{0});
}

TEST(Setup, StopsAtTheFirstFailingStep) {
  for (const std::string failing : {"router", "dictation"}) {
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

TEST(Setup, AnAuditLogThatCannotBeOpenedEndsStartUpWithItsText) {
  TestApp t;
  std::vector<std::string> steps;
  trace(t, steps);
  // A folder where the log should be: it can be neither read nor created.
  std::filesystem::create_directories(t.dir.path() / "config" / "audit.jsonl");
  auto done = setup(t.app);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().rfind("cannot read the audit log: ", 0), 0u) << done.error();
  EXPECT_TRUE(steps.empty());
  EXPECT_FALSE(t.app.managed.tool_runtime);
}

TEST(Setup, AnUnreadablePolicyStartsWithTheKillSwitchOn) {
  TestApp t;
  std::vector<std::string> steps;
  trace(t, steps);
  std::filesystem::create_directories(t.dir.path() / "config");
  std::ofstream(t.dir.path() / "config" / "policy.json") << "{not json";
  ASSERT_TRUE(setup(t.app));
  EXPECT_TRUE(t.app.managed.tool_runtime->kill_switch_active());
}

// Saves cut short by a crash leave their temporary files in the
// configuration folder; start-up clears them and nothing else.
TEST(Setup, ClearsTheTemporaryFilesOfSavesCutShort) {
  TestApp t;
  std::vector<std::string> steps;
  trace(t, steps);
  const auto config = t.dir.path() / "config";
  std::filesystem::create_directories(config);
  for (const char* name :
       {".policy-x1Y2z3", ".local-router.json.tmp-AAAAAA", ".tmp-q9w8e7", ".policy-keep", "notes.txt"})
    std::ofstream(config / name) << "{}";
  ASSERT_TRUE(setup(t.app));
  EXPECT_FALSE(std::filesystem::exists(config / ".policy-x1Y2z3"));
  EXPECT_FALSE(std::filesystem::exists(config / ".local-router.json.tmp-AAAAAA"));
  EXPECT_FALSE(std::filesystem::exists(config / ".tmp-q9w8e7"));
  EXPECT_TRUE(std::filesystem::exists(config / ".policy-keep"));
  EXPECT_TRUE(std::filesystem::exists(config / "notes.txt"));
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

// A start-up that fails is told to the person, not only to standard error:
// a dialog names the file in the way and what to do, and the application
// ends once it is closed. What to do follows from what stands at the name.
TEST(Setup, AFailedStartShowsADialogThatNamesTheFileAndWhatToDo) {
  namespace fs = std::filesystem;
  const struct {
    std::string name;
    std::function<void(const fs::path& config)> arrange;
    std::string file;    // in the configuration folder; empty: the folder itself
    std::string error;   // how the error begins
    std::string advice;  // part of what the dialog says to do
  } cases[] = {
      {"a link at the log's name",
       [](const fs::path& config) {
         fs::create_directories(config);
         std::ofstream(config / "notes.txt") << "mine\n";
         fs::create_symlink(config / "notes.txt", config / "audit.jsonl");
       },
       "audit.jsonl", "cannot read the audit log: ", "Move the link elsewhere, then start Tessik again"},
      {"a folder at the log's name", [](const fs::path& config) { fs::create_directories(config / "audit.jsonl"); },
       "audit.jsonl", "cannot read the audit log: ", "Move it elsewhere, then start Tessik again"},
      {"a file where the configuration folder should be",
       [](const fs::path& config) {
         fs::create_directories(config.parent_path());
         std::ofstream(config) << "x";
       },
       "audit.jsonl", "cannot create audit folder: ", "which cannot be made there"},
      {"router settings that are not valid",
       [](const fs::path& config) {
         fs::create_directories(config);
         std::ofstream(config / "local-router.json") << "{";
       },
       "local-router.json", "", "Correct "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    const auto config = t.dir.path() / "config";
    c.arrange(config);
    EXPECT_FALSE(start(t.app));
    ASSERT_EQ(t.dialogs.errors.size(), 1u);
    const auto& notice = t.dialogs.errors[0];
    const auto file = config / c.file;
    EXPECT_EQ(notice.title, "Tessik cannot start");
    EXPECT_EQ(notice.text, "Tessik could not open " + file.string() + ".");
    EXPECT_TRUE(notice.detail.starts_with(c.error)) << notice.detail;
    EXPECT_NE(notice.detail.find(c.advice), std::string::npos) << notice.detail;
    // Nothing was built past the failing step, and the end waits for the
    // person to close the dialog.
    EXPECT_FALSE(t.tray.spec);
    EXPECT_TRUE(t.windows.visible.empty()) << "only the dialog is shown";
    EXPECT_TRUE(t.quits.empty());
    t.dialogs.close_error();
    EXPECT_EQ(t.quits, std::vector<int>{1});
  }

  TestApp homeless;
  homeless.app.config_folder = []() -> Result<std::filesystem::path> { return fail("HOME is not set"); };
  start(homeless.app);
  ASSERT_EQ(homeless.dialogs.errors.size(), 1u);
  EXPECT_EQ(homeless.dialogs.errors[0].text, "Tessik could not start.");
  EXPECT_EQ(homeless.dialogs.errors[0].detail, "HOME is not set");
}

// A log whose first line is no record (a record torn by a crash in the very
// first write, NUL bytes) no longer keeps the application from starting.
TEST(Setup, ALogWhoseFirstLineIsNoRecordStartsAndShowsNoDialog) {
  for (const std::string& text : {std::string("{\"seq\":0,\"atMs\":17"), std::string(300, '\0'), std::string("\n")}) {
    TestApp t;
    std::vector<std::string> steps;
    trace(t, steps);
    std::filesystem::create_directories(t.dir.path() / "config");
    std::ofstream(t.dir.path() / "config" / "audit.jsonl", std::ios::binary) << text;
    EXPECT_TRUE(start(t.app));
    EXPECT_TRUE(t.dialogs.errors.empty());
    EXPECT_TRUE(t.quits.empty());
    EXPECT_TRUE(t.windows.visible.contains("main"));
    ASSERT_TRUE(t.tray.spec);
    const auto status = t.app.managed.tool_runtime->audit_status();
    ASSERT_TRUE(status.tamper);
    EXPECT_EQ(status.tamper->line, 1u);
  }
}

}  // namespace
}  // namespace tessik::desktop::startup
