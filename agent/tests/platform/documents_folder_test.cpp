/*
 * Checks how the documents folder is found from the user-dirs.dirs file and the environment. The
 * first test feeds file contents straight to the parser; the second goes through documents_folder
 * with a fake environment and real files in a temporary directory, adding files step by step, so
 * later expectations depend on the writes before them.
 */
#include "platform/documents_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "test_support/fake_environment.h"
#include "test_support/temp_dir.h"

namespace tessik::platform {
namespace {

TEST(DocumentsFolder, ReadsTheUserDirsEntry) {
  const std::filesystem::path home = "/home/ada";
  struct Case {
    std::string file;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/ada/Documents"},
      {"# a comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       "/home/ada/Dokumente"},
      {"  XDG_DOCUMENTS_DIR = \"/srv/docs\"", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"", "/home/ada"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"", "/home/ada/My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"", "/home/ada/b"},  // the last one wins
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOMEdocs\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/Documents", std::nullopt},  // not quoted
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents", std::nullopt},
      {"#XDG_DOCUMENTS_DIR=\"$HOME/x\"", std::nullopt},
      {"XDG_DOCUMENTS_DIRS=\"$HOME/x\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto entry = documents_entry(c.file, home);
    // No entry is a plain result here, not an error: broken quoting, a relative path or $HOME run
    // together with other letters all give nullopt, which leaves room for a fallback.
    if (c.expected)
      EXPECT_EQ(entry, std::filesystem::path(*c.expected)) << c.file;
    else
      EXPECT_EQ(entry, std::nullopt) << c.file;
  }
}

TEST(DocumentsFolder, FindsTheFileOrFallsBack) {
  test::TempDir dir;
  const auto home = dir.path() / "home";
  const auto config = dir.path() / "config";
  std::filesystem::create_directories(home / ".config");
  std::filesystem::create_directories(config);

  EXPECT_EQ(*documents_folder(test::fake_environment({{"HOME", home}})), home / "Documents");

  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  EXPECT_EQ(*documents_folder(test::fake_environment({{"HOME", home}})), home / "Papers");

  // XDG_CONFIG_HOME, when absolute, is where the file is looked for.
  EXPECT_EQ(*documents_folder(test::fake_environment({{"HOME", home}, {"XDG_CONFIG_HOME", config}})),
            home / "Documents");
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/elsewhere\"\n";
  EXPECT_EQ(*documents_folder(test::fake_environment({{"HOME", home}, {"XDG_CONFIG_HOME", config}})),
            std::filesystem::path("/elsewhere"));
  // A relative XDG_CONFIG_HOME is ignored, not resolved, so the file under .config in the home
  // folder, written above, is the one read.
  EXPECT_EQ(*documents_folder(test::fake_environment({{"HOME", home}, {"XDG_CONFIG_HOME", "relative"}})),
            home / "Papers");

  for (const auto& env : {test::fake_environment({{"XDG_CONFIG_HOME", config}}), test::fake_environment({{"HOME", ""}}),
                          test::fake_environment({{"HOME", "home"}, {"XDG_CONFIG_HOME", config}})}) {
    // HOME is unset, empty and relative in turn. The first and last point at a config file with an
    // absolute entry, which shows that HOME is required even when the entry would not use it.
    const auto result = documents_folder(env);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "HOME is not set to an absolute path");
  }
}

}  // namespace
}  // namespace tessik::platform
