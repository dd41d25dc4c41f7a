#include "desktop/startup/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "credentials/device_credentials.h"
#include "desktop/app/fixed_shortcuts.h"
#include "desktop/settings/settings_file.h"
#include "desktop/startup/shortcuts.h"
#include "desktop/startup/tray_menu.h"
#include "desktop/state/app_state.h"
#include "runtime/tool_runtime.h"
#include "startup/without_file_override.h"
#include "support/files.h"
#include "test_app.h"
#include "tool_policy/tool_policy.h"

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

// Rows of a table name the configuration folder by this stand-in.
const std::filesystem::path kConfig = "/CONFIG";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void ledger_of_mode(const std::filesystem::path& config, std::filesystem::perms mode) {
  std::filesystem::create_directories(config);
  std::ofstream(config / "calls.jsonl") << R"({"source":"cloud","callId":"c1","argsSha256":"ab"})" << "\n";
  std::filesystem::permissions(config / "calls.jsonl", mode);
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

// A rules file that does not read whole is named with why and where, and
// never lost: neither the kill switch's shortcut nor Resume writes over it.
// A rule for a tool this version does not know costs only that rule; any
// other fault holds every action until the file reads, and the Resume after
// that puts the file's rules in force, its denial among them.
TEST(Setup, ARulesFileThatDoesNotReadIsNamedKeptAndNeverLost) {
  namespace fs = std::filesystem;
  using tool_policy::Decision;
  const std::string good = R"({"rules": {"read_clipboard": "deny", "open_app": "ask"}, "killSwitch": false})";
  const struct {
    std::string name;
    std::string text;  // what the file holds
    fs::perms mode;
    bool held;           // every action held until the file reads
    std::string reason;  // how the pages' reason begins
  } cases[] = {
      {"a trailing comma, as a hand edit leaves it",
       "{\n  \"rules\": {\n    \"read_clipboard\": \"deny\",\n    \"open_app\": \"ask\",\n  },\n  \"killSwitch\": "
       "false\n}",
       fs::perms::owner_read | fs::perms::owner_write, true, "policy file is invalid: "},
      {"a tool this version does not know",
       R"({"rules": {"read_clipboard": "deny", "open_app": "ask", "read_clipbaord": "allow"}})",
       fs::perms::owner_read | fs::perms::owner_write, false,
       "unknown tool \"read_clipbaord\" in policy at line 1 column 72"},
      {"a file that may not be read", good, fs::perms::none, true,
       "cannot read policy: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    std::vector<std::string> steps;
    trace(t, steps);
    const auto file = t.dir.path() / "config" / "policy.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << c.text;
    fs::permissions(file, c.mode);
    test::WithoutFileOverride as_a_person;
    if (!as_a_person.modes_hold()) GTEST_SKIP() << "file modes cannot be made to hold for root here";
    const auto bytes = [&] { return support::read_file_if_exists(file)->value_or("(none)"); };

    ASSERT_TRUE(setup(t.app));
    auto& runtime = *t.app.managed.tool_runtime;
    EXPECT_EQ(runtime.kill_switch_active(), c.held);
    const auto shown = tool_policy::to_json(runtime.policy());
    ASSERT_TRUE(shown.contains("policyFile")) << shown.dump();
    EXPECT_EQ(shown["policyFile"]["path"], file.string());
    const auto& why = c.held ? shown["policyFile"]["unread"] : shown["policyFile"]["unknownTools"][0];
    EXPECT_TRUE(why.get<std::string>().starts_with(c.reason)) << why;

    startup::on_shortcut(t.app, kKillShortcut, platform::KeyState::Pressed);
    EXPECT_TRUE(runtime.kill_switch_active());
    startup::on_tray_item(t.app, "resume");
    if (c.held) {
      // Still held, and the file as the person left it.
      EXPECT_TRUE(runtime.kill_switch_active());
      const auto entries = state::activity_list(*t.app.managed.app_state);
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries[0].ok, false);
      EXPECT_TRUE(entries[0].detail.starts_with("Actions stay paused: " + file.string() + " could not be read ("))
          << entries[0].detail;
      // The person mends the file.
      if (c.mode == fs::perms::none) fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(bytes(), c.text);
      std::ofstream(file) << good;
      startup::on_tray_item(t.app, "resume");
    }
    EXPECT_FALSE(runtime.kill_switch_active());
    EXPECT_EQ(runtime.policy().rules, (std::unordered_map<std::string, Decision>{{"read_clipboard", Decision::Deny},
                                                                                  {"open_app", Decision::Ask}}));
    // The file holds them for the next start, and the rule this version
    // does not know stays in it.
    const auto saved = tool_policy::ToolPolicy::load(file);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved->rules, runtime.policy().rules);
    EXPECT_FALSE(saved->kill_switch);
    EXPECT_EQ(bytes().find("read_clipbaord") != std::string::npos, !c.held);
  }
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
      // The call ledger: checked at start, not at the first call that
      // changes something, after the audit log has its start line.
      {"a link at the call ledger's name",
       [](const fs::path& config) {
         fs::create_directories(config);
         std::ofstream(config / "notes.txt") << "mine\n";
         fs::create_symlink(config / "notes.txt", config / "calls.jsonl");
       },
       "calls.jsonl", "cannot use the call ledger: " + (kConfig / "calls.jsonl").string() + " is a symbolic link",
       "Move the link elsewhere, then start Tessik again"},
      {"a folder at the call ledger's name", [](const fs::path& config) { fs::create_directories(config / "calls.jsonl"); },
       "calls.jsonl", "cannot use the call ledger: " + (kConfig / "calls.jsonl").string() + " is a folder, not a file",
       "Move it elsewhere, then start Tessik again"},
      {"a pipe at the call ledger's name",
       [](const fs::path& config) {
         fs::create_directories(config);
         ASSERT_EQ(::mkfifo((config / "calls.jsonl").c_str(), 0600), 0);
       },
       "calls.jsonl", "cannot use the call ledger: " + (kConfig / "calls.jsonl").string() + " is not a regular file",
       "Move it elsewhere, then start Tessik again"},
      {"a call ledger that may not be read", [](const fs::path& config) { ledger_of_mode(config, fs::perms::none); },
       "calls.jsonl", "cannot use the call ledger: " + (kConfig / "calls.jsonl").string() + ": Permission denied",
       "Tessik may not read and write " + (kConfig / "calls.jsonl").string()},
      {"a call ledger that may only be written", [](const fs::path& config) { ledger_of_mode(config, fs::perms::owner_write); },
       "calls.jsonl", "cannot use the call ledger: " + (kConfig / "calls.jsonl").string() + ": Permission denied",
       "Give your user read and write access to it"},
      {"a call ledger that may only be read", [](const fs::path& config) { ledger_of_mode(config, fs::perms::owner_read); },
       "calls.jsonl", "cannot use the call ledger: " + (kConfig / "calls.jsonl").string() + ": Permission denied",
       "Give your user read and write access to it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    const auto config = t.dir.path() / "config";
    c.arrange(config);
    test::WithoutFileOverride as_a_person;
    if (!as_a_person.modes_hold()) GTEST_SKIP() << "file modes cannot be made to hold for root here";
    EXPECT_FALSE(start(t.app));
    ASSERT_EQ(t.dialogs.errors.size(), 1u);
    const auto& notice = t.dialogs.errors[0];
    const auto file = config / c.file;
    EXPECT_EQ(notice.title, "Tessik cannot start");
    EXPECT_EQ(notice.text, "Tessik could not open " + file.string() + ".");
    // The rows name files under a stand-in for the test's own folder.
    const std::string error = replaced(c.error, kConfig.string(), config.string());
    EXPECT_TRUE(notice.detail.starts_with(error)) << notice.detail;
    EXPECT_NE(notice.detail.find(replaced(c.advice, kConfig.string(), config.string())), std::string::npos)
        << notice.detail;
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
