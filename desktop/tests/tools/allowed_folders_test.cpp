/*
 * Sends set_allowed_folders through the dispatcher and compares the saved list, the reply and the
 * fate of the runner loop. The fixture's start hook counts starts and fills the runner slot, while
 * a listener on the old loop's signal shows whether that loop was stopped. A test that needs a
 * running loop calls run_loop before the command.
 */
#include "desktop/tools/allowed_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "desktop/commands/dispatcher.h"
#include "desktop/composition/command_table.h"
#include "desktop/settings/settings_file.h"
#include "desktop/state/app_state.h"
#include "test_app.h"

namespace tessik::desktop::tools {
namespace {

namespace fs = std::filesystem;
using test::TestApp;

// The order of the members matters: `state`, `docs` and `music` are initialised from `t`. The hook
// captures `this`, so a fixture has to stay where it was built.
struct Fixture {
  TestApp t;
  state::AppState& state = t.manage_state();
  int starts = 0;
  std::optional<std::string> start_error;
  fs::path docs = t.dir.path() / "Docs";
  fs::path music = t.dir.path() / "Music";

  Fixture() {
    fs::create_directories(docs);
    fs::create_directories(music);
    t.app.hooks.start_runner = [this](App&) -> Status {
      // Counted before the error check, so a failed start counts too, yet it leaves the slot as it
      // found it.
      ++starts;
      if (start_error) return fail("{}", *start_error);
      // A started loop holds the runner slot.
      std::lock_guard lock(state.mutex);
      state.shared.runner.emplace();
      return {};
    };
  }

  // Nothing here waits or runs queued tasks, so the command must reply before dispatch returns;
  // otherwise `outcome` is still empty when it is read.
  commands::Outcome set(nlohmann::json folders) {
    std::optional<commands::Outcome> outcome;
    commands::dispatch(
        t.app, composition::command_table(),
        commands::Invocation{
            .command = "set_allowed_folders", .window = "main", .args = {{"folders", std::move(folders)}}},
        [&](commands::Outcome o) { outcome = std::move(o); });
    return std::move(*outcome);
  }

  // Reads the file again each time, so a test sees what reached the disk.
  std::vector<std::string> stored() { return settings::load(t.settings_path())->allowed_folders; }

  void run_loop() {
    agent::StopSignal signal;
    // Taken before the signal moves into the slot; the listener still reports the stop after the
    // slot is emptied or refilled.
    loop = signal.listener();
    state.shared.runner.emplace(std::move(signal));
  }
  std::optional<agent::StopListener> loop;
};

TEST(SetAllowedFolders, StoresTheFoldersAsGivenWhileTheLoopIsStopped) {
  Fixture f;
  fs::create_directory_symlink(f.docs, f.t.dir.path() / "link");
  // All three entries lead to Docs, by a trailing slash, a link and the plain path. Getting three
  // back shows that the list is neither resolved nor stripped of duplicates.
  const std::vector<std::string> given{f.docs.string() + "/", (f.t.dir.path() / "link").string(), f.docs.string()};
  auto reply = f.set(given);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(f.stored(), given);
  EXPECT_EQ((*reply)["allowedFolders"], nlohmann::ordered_json(given));
  EXPECT_EQ((*reply)["running"], false);
  EXPECT_EQ(f.starts, 0);
}

TEST(SetAllowedFolders, ABadFolderChangesNothing) {
  Fixture f;
  ASSERT_TRUE(f.set({f.docs.string()}));
  std::ofstream(f.t.dir.path() / "file.txt") << "x";
  struct Case {
    std::vector<std::string> folders;
    std::string error;
  };
  const Case cases[] = {
      {{f.music.string(), (f.t.dir.path() / "gone").string()},
       "allowed folder " + (f.t.dir.path() / "gone").string() +
           " is not accessible: No such file or directory (os error 2)"},
      {{(f.t.dir.path() / "file.txt").string()},
       "allowed folder " + (f.t.dir.path() / "file.txt").string() + " is not a directory"},
  };
  for (const auto& c : cases) {
    auto reply = f.set(c.folders);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.error);
    // In the first case Music is a good folder, but it is not saved either: one bad entry rejects
    // the whole list.
    EXPECT_EQ(f.stored(), std::vector<std::string>{f.docs.string()});
  }
  // The braces build a JSON object, which fails while the arguments are read.
  EXPECT_EQ(f.set({{"a", 1}}).error(),
            "invalid args `folders` for command `set_allowed_folders`: invalid type: map, expected a sequence");
}

TEST(SetAllowedFolders, RestartsARunningLoopWithANewList) {
  Fixture f;
  f.run_loop();
  auto reply = f.set({f.music.string()});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(f.starts, 1);
  EXPECT_EQ((*reply)["running"], true);
  EXPECT_TRUE(f.loop->stopped());  // the old loop was replaced
}

TEST(SetAllowedFolders, AnEmptyListStopsARunningLoop) {
  Fixture f;
  f.run_loop();
  auto reply = f.set(nlohmann::json::array());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(f.stored(), std::vector<std::string>{});
  EXPECT_EQ((*reply)["running"], false);
  EXPECT_TRUE(f.loop->stopped());
  EXPECT_EQ(f.starts, 0);
}

TEST(SetAllowedFolders, AFailedRestartIsTheReplyAndStopsTheOldLoopAllTheSame) {
  Fixture f;
  ASSERT_TRUE(f.set({f.docs.string(), f.music.string()}));
  f.run_loop();
  f.start_error = "this Mac is not paired";
  auto reply = f.set({f.docs.string()});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "this Mac is not paired");
  // The new list stays saved although the reply is an error, so saving does not depend on the
  // restart.
  EXPECT_EQ(f.stored(), std::vector<std::string>{f.docs.string()});
  // The loop that could still reach Music is gone.
  EXPECT_TRUE(f.loop->stopped());
  EXPECT_FALSE(state::runner_running(f.state));
}

TEST(SetAllowedFolders, AFailedSaveLeavesTheLoopAlone) {
  Fixture f;
  f.run_loop();
  fs::create_directories(f.t.settings_path());  // a folder in the file's place
  // Docs itself passes the folder checks, which leaves the save as the step that fails.
  auto reply = f.set({f.docs.string()});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "cannot save settings: Is a directory (os error 21)");
  EXPECT_FALSE(f.loop->stopped());
  EXPECT_EQ(f.starts, 0);
}

}  // namespace
}  // namespace tessik::desktop::tools
