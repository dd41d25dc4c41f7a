/*
 * Fixes the exact text that save writes, what load accepts, and the wording of the errors from
 * both. Each test has a temporary folder of its own. The helpers read and write bypass the
 * settings code, so the tests can compare the file's raw bytes and plant texts that save would not
 * produce.
 */
#include "desktop/settings/settings_file.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace tessik::desktop::settings {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a missing file shows up as a failed comparison.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the caller goes on to load it.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(SettingsFile, AMissingFileMeansNoFolders) {
  tessik::test::TempDir dir;
  // Absence counts as success with an empty list. A file that exists but is empty is an error, as
  // the invalid cases below show.
  auto loaded = load(dir.path() / "settings.json");
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->allowed_folders.empty());
}

TEST(SettingsFile, SavesPrettyJsonExactlyAsGiven) {
  tessik::test::TempDir dir;
  const auto path = dir.path() / "com.tessik.desktop" / "settings.json";  // the folder is made on the way
  // The repeated folder and the trailing slashes must survive: save neither removes duplicates nor
  // tidies paths, and it writes non-ASCII letters as they are instead of escaping them.
  ASSERT_TRUE(save(path, {{"/home/u/Docs/", "/home/u/Docs/", "/tmp/Grüße"}}));
  EXPECT_EQ(read(path),
            "{\n  \"allowedFolders\": [\n    \"/home/u/Docs/\",\n    \"/home/u/Docs/\",\n"
            "    \"/tmp/Grüße\"\n  ]\n}");
  EXPECT_EQ(load(path)->allowed_folders, (std::vector<std::string>{"/home/u/Docs/", "/home/u/Docs/", "/tmp/Grüße"}));

  ASSERT_TRUE(save(path, {}));
  EXPECT_EQ(read(path), "{\n  \"allowedFolders\": []\n}");
  // After two saves the folder holds the settings file alone, so no temporary file may stay
  // behind.
  EXPECT_EQ(tessik::test::TempDir::entries(path.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsFile, OtherKeysAreReadPastAndDroppedOnTheNextSave) {
  tessik::test::TempDir dir;
  const auto path = dir.path() / "settings.json";
  write(path, R"({"theme": "dark", "allowedFolders": ["/a"], "extra": {"x": [1]}})");
  EXPECT_EQ(load(path)->allowed_folders, std::vector<std::string>{"/a"});
  // What load returns carries the folders but not theme or extra, so writing it straight back
  // loses both.
  ASSERT_TRUE(save(path, *load(path)));
  EXPECT_EQ(read(path), "{\n  \"allowedFolders\": [\n    \"/a\"\n  ]\n}");
}

TEST(SettingsFile, InvalidFilesSayWhatAndWhere) {
  tessik::test::TempDir dir;
  const auto path = dir.path() / "settings.json";
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and point at the last character read. In the duplicate case the second
  // key spans columns 24 to 39, so the error names its closing quote; in the trailing case the x
  // stands at column 24. Empty text gives column 0.
  const Case cases[] = {
      {"{}", "settings file is invalid: missing field `allowedFolders` at line 1 column 2"},
      {R"({"allowedFolders": [], "allowedFolders": []})",
       "settings file is invalid: duplicate field `allowedFolders` at line 1 column 39"},
      {R"({"allowedFolders": "/a"})",
       "settings file is invalid: invalid type: string \"/a\", expected a sequence at line 1 column 23"},
      {R"({"allowedFolders": []} x)", "settings file is invalid: trailing characters at line 1 column 24"},
      {"", "settings file is invalid: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    write(path, c.text);
    auto loaded = load(path);
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error(), c.error) << c.text;
  }
}

TEST(SettingsFile, AFolderInTheWayOfTheFile) {
  tessik::test::TempDir dir;
  const auto path = dir.path() / "settings.json";
  fs::create_directories(path);
  // The two operations word this differently: load names the path, while save passes on the
  // system's error text and number.
  EXPECT_EQ(load(path).error(), "cannot read settings: " + path.string() + " is a folder, not a file");
  EXPECT_EQ(save(path, {}).error(), "cannot save settings: Is a directory (os error 21)");
  // A file where the folder should be.
  write(dir.path() / "plain", "x");
  EXPECT_EQ(save(dir.path() / "plain" / "settings.json", {}).error(),
            "cannot create settings folder: Not a directory (os error 20)");
}

}  // namespace
}  // namespace tessik::desktop::settings
