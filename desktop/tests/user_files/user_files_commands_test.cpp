/*
 * Drives the user_files commands through the shell's invoke and checks both the reply and what is
 * left on disk. Files live in a folder below the test's temporary directory, and opening one goes
 * to a recording launcher, so a test can count the programs that would have been started. Each
 * refusal is checked by its exact sentence, and several tests then confirm that no folder, file or
 * launch came of it. The kill switch test reaches past the commands to the tool runtime, which has
 * to be set up first.
 */
#include "desktop/user_files/user_files_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/tools/init.h"
#include "test_app.h"

namespace tessik::desktop::user_files {
namespace {

namespace fs = std::filesystem;
using test::TestApp;

// Turns success into text as well, so a command that should have failed shows up as "(no error)"
// in the comparison instead of having a missing error read.
std::string error_of(const commands::Outcome& outcome) { return outcome ? "(no error)" : outcome.error(); }

class UserFilesCommandsTest : public ::testing::Test {
 protected:
  // The tool runtime holds the kill switch.
  void SetUp() override { ASSERT_TRUE(tools::init(t.app)); }
  // Only builds the path and creates nothing, so a test can use it to check that the folder does
  // not exist yet.
  fs::path folder() const { return t.dir.path() / "Documents" / "Tessik"; }
  TestApp t;
};

TEST_F(UserFilesCommandsTest, ArgumentsAreReadBeforeTheFolderIsTouched) {
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string error;
  };
  // The save cases carry a good path, so the error has to fall on content. A null path is refused
  // here, while a null folder is accepted by the listing in the next test.
  const Case cases[] = {
      {"user_files_read", nlohmann::json::object(),
       "invalid args `path` for command `user_files_read`: command user_files_read missing required key path"},
      {"user_files_read",
       {{"path", 3}},
       "invalid args `path` for command `user_files_read`: invalid type: integer `3`, expected a string"},
      {"user_files_open",
       {{"path", nullptr}},
       "invalid args `path` for command `user_files_open`: invalid type: null, expected a string"},
      {"user_files_save",
       {{"path", "site/index.html"}},
       "invalid args `content` for command `user_files_save`: command user_files_save missing required key content"},
      {"user_files_save",
       {{"path", "site/index.html"}, {"content", {{"html", "x"}}}},
       "invalid args `content` for command `user_files_save`: invalid type: map, expected a string"},
      {"user_files_list",
       {{"folder", false}},
       "invalid args `folder` for command `user_files_list`: invalid type: boolean `false`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(t.invoke("main", c.command, c.args)), c.error) << c.args.dump();
  // A listing with good arguments creates this folder, so its absence shows that the bad ones were
  // turned away earlier.
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_TRUE(t.launcher.recorded.calls().empty());
}

TEST_F(UserFilesCommandsTest, SaveReadListAndOpen) {
  // The listing makes the folder; there is nothing in it yet.
  EXPECT_EQ(*t.invoke("main", "user_files_list"), nlohmann::ordered_json::array());
  EXPECT_TRUE(fs::is_directory(folder()));

  // fs::canonical needs a path that exists, so this has to come after the listing that made the
  // folder. Save replies with the resolved path, which differs from folder() if the temporary
  // directory is reached through a symbolic link.
  const std::string canonical = fs::canonical(folder()).string();
  // Neither site nor site/css exists yet: the save creates the folders on the way to the file.
  EXPECT_EQ(*t.invoke("main", "user_files_save", {{"path", "site/css/main.css"}, {"content", "body {}"}}),
            canonical + "/site/css/main.css");
  EXPECT_EQ(*t.invoke("main", "user_files_save", {{"path", "site/index.html"}, {"content", "<p>héllo</p>"}}),
            canonical + "/site/index.html");
  EXPECT_EQ(*t.invoke("main", "user_files_read", {{"path", "site/index.html"}}), "<p>héllo</p>");

  // Sizes are bytes, not characters: "body {}" is 7, and "<p>héllo</p>" has 12 characters but 13
  // bytes, because é takes two in UTF-8. Arrays compare in order, so the css file must be listed
  // first.
  const auto all = nlohmann::ordered_json::parse(
      R"([{"path":"site/css/main.css","sizeBytes":7},{"path":"site/index.html","sizeBytes":13}])");
  EXPECT_EQ(*t.invoke("main", "user_files_list"), all);
  EXPECT_EQ(*t.invoke("main", "user_files_list", {{"folder", nullptr}}), all);
  // The listing of a subfolder still gives paths from the top, "site/css/main.css" and not
  // "main.css", so the entry equals the one in the full list.
  EXPECT_EQ(*t.invoke("main", "user_files_list", {{"folder", "site/css"}}), nlohmann::ordered_json{all[0]});
  // A folder that does not exist is an empty list, not an error.
  EXPECT_EQ(*t.invoke("main", "user_files_list", {{"folder", "other"}}), nlohmann::ordered_json::array());

  EXPECT_EQ(*t.invoke("main", "user_files_open", {{"path", "site/index.html"}}), nullptr);
  const auto calls = t.launcher.recorded.calls();
  // An assertion that stops the test, since calls[0] below would be out of range on an empty list.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "/usr/bin/xdg-open");
  // The launcher gets the full resolved path as its single argument, although the command was
  // given a relative one.
  EXPECT_EQ(calls[0].arguments, std::vector<std::string>{canonical + "/site/index.html"});
}

TEST_F(UserFilesCommandsTest, EachFailureIsOneSentence) {
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string error;
  };
  // "index.html" fails for want of a project folder in front of it. The last case uses nothing but
  // plain letters, so it is the four levels that are refused; two levels, as in site/css, are
  // accepted above.
  const Case cases[] = {
      {"user_files_read", {{"path", "site/none.html"}}, "No file at site/none.html."},
      {"user_files_open", {{"path", "nowhere/index.html"}}, "No file at nowhere/index.html."},
      {"user_files_read",
       {{"path", "index.html"}},
       "Use a path like \"project-name/index.html\": a project folder, then a file name of letters, digits, dots, "
       "dashes or underscores"},
      {"user_files_save",
       {{"path", "site/app.py"}, {"content", "x"}},
       "Allowed file types: html, css, js, md, txt, json, csv, svg"},
      {"user_files_save", {{"path", "site/a.txt"}, {"content", ""}}, "A file must have content and be at most 1 MB"},
      {"user_files_list", {{"folder", "a/b/c/d"}}, "Folder names use letters, digits, dots, dashes or underscores"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(t.invoke("main", c.command, c.args)), c.error) << c.args.dump();

  // The launcher's sentence is the reply.
  ASSERT_TRUE(t.invoke("main", "user_files_save", {{"path", "site/a.txt"}, {"content", "x"}}));
  // The file saved just before has to exist: otherwise open would answer "No file at site/a.txt."
  // and never get as far as the launcher.
  t.launcher.recorded.answer(fail("could not start /usr/bin/xdg-open: No such file or directory (os error 2)"));
  EXPECT_EQ(error_of(t.invoke("main", "user_files_open", {{"path", "site/a.txt"}})),
            "could not start /usr/bin/xdg-open: No such file or directory (os error 2)");
}

TEST_F(UserFilesCommandsTest, WithoutADocumentsFolderNothingIsTouched) {
  // Replaced after SetUp, so the commands must ask for the folder at the time of the call to see
  // this failure.
  t.app.files_folder = []() -> Result<fs::path> {
    return fail("cannot find the Documents folder: HOME is not set to an absolute path");
  };
  // The arguments are all well formed, so the error each command returns is the folder's own,
  // passed on unchanged.
  for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"user_files_list", nlohmann::json::object()},
           {"user_files_read", {{"path", "site/index.html"}}},
           {"user_files_save", {{"path", "site/index.html"}, {"content", "x"}}},
           {"user_files_open", {{"path", "site/index.html"}}}})
    EXPECT_EQ(error_of(t.invoke("main", command, args)),
              "cannot find the Documents folder: HOME is not set to an absolute path")
        << command;
  EXPECT_TRUE(t.launcher.recorded.calls().empty());
}

TEST_F(UserFilesCommandsTest, TheKillSwitchRefusesASaveAndAnOpen) {
  // Saved while the switch is still off, so there is a file to overwrite and to open: the refusals
  // below cannot be due to a missing file.
  ASSERT_TRUE(t.invoke("main", "user_files_save", {{"path", "site/index.html"}, {"content", "<p>first</p>"}}));
  ASSERT_TRUE(t.app.managed.tool_runtime->set_kill_switch(true));

  // One save would replace an existing file and the next would create one; both must be refused.
  EXPECT_EQ(error_of(t.invoke("main", "user_files_save", {{"path", "site/index.html"}, {"content", "<p>new</p>"}})),
            "kill switch active");
  EXPECT_EQ(error_of(t.invoke("main", "user_files_save", {{"path", "site/other.html"}, {"content", "<p>x</p>"}})),
            "kill switch active");
  EXPECT_EQ(error_of(t.invoke("main", "user_files_open", {{"path", "site/index.html"}})), "kill switch active");
  EXPECT_TRUE(t.launcher.recorded.calls().empty());
  EXPECT_FALSE(fs::exists(folder() / "site" / "other.html"));
  // Reading the folder is no action: it still answers.
  EXPECT_EQ(*t.invoke("main", "user_files_read", {{"path", "site/index.html"}}), "<p>first</p>");
  // Still one entry: the refused save of other.html added nothing.
  EXPECT_EQ(t.invoke("main", "user_files_list")->size(), 1u);

  ASSERT_TRUE(t.app.managed.tool_runtime->set_kill_switch(false));
  EXPECT_EQ(*t.invoke("main", "user_files_open", {{"path", "site/index.html"}}), nullptr);
  // One launch in total: the open refused earlier was dropped, not kept to run once the switch
  // went off.
  EXPECT_EQ(t.launcher.recorded.calls().size(), 1u);
}

TEST_F(UserFilesCommandsTest, OnlyTheMainWindowUsesTheFolder) {
  // The main window saves these same arguments successfully in an earlier test, so only the
  // calling window can be the reason for the refusal.
  for (const auto* window : {"assistant", "hud", "pointer", "walkthrough"})
    EXPECT_EQ(error_of(t.invoke(window, "user_files_save", {{"path", "site/a.txt"}, {"content", "x"}})),
              "Command user_files_save not allowed by ACL");
  // A save that got through would have created the folder.
  EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace tessik::desktop::user_files
