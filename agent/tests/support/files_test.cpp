#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_dir.h"

namespace tessik::support {
namespace {

TEST(Files, ReplaceWritesOwnerOnlyAndLeavesNoTemporary) {
  test::TempDir dir;
  const auto target = dir.path() / "sub" / "policy.json";
  ASSERT_FALSE(replace_file(target, "one", {.temp_prefix = ".policy-"}));
  ASSERT_FALSE(replace_file(target, "two", {.temp_prefix = ".policy-"}));
  auto read = read_file_if_exists(target);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(**read, "two");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.entries(target.parent_path()), std::vector<std::string>{"policy.json"});
}

TEST(Files, FailedRenameRemovesTheTemporary) {
  test::TempDir dir;
  const auto target = dir.path() / "taken";
  std::filesystem::create_directories(target / "inside");  // renaming over a non-empty folder fails
  auto error = replace_file(target, "x");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->stage, ReplaceStage::Rename);
  EXPECT_EQ(dir.entries(dir.path()), std::vector<std::string>{"taken"});
}

TEST(Files, ReplaceNeedsAParentFolder) {
  auto error = replace_file("policy.json", "x");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->stage, ReplaceStage::NoParent);
}

// Only this program's own leftovers go: regular files with one of the given
// prefixes and exactly the random suffix, in the folder itself.
TEST(Files, StaleTemporaryFilesAreRemovedAndNothingElse) {
  test::TempDir dir;
  const auto folder = dir.path() / "config";
  std::filesystem::create_directories(folder / "below");
  const struct {
    const char* name;
    bool removed;
  } files[] = {
      {".policy-Ab3dE9", true},
      {".local-router.json.tmp-Zz0000", true},
      {".tmp-abcdef", true},
      {".policy-Ab3dE", false},    // too short
      {".policy-Ab3dE9x", false},  // too long
      {".policy-Ab3d-9", false},   // not a letter or digit
      {".other-abcdef", false},
      {"policy.json", false},
      {"below/.tmp-abcdef", false},
  };
  for (const auto& f : files) std::ofstream(folder / f.name) << "x";
  std::filesystem::create_directory(folder / ".tmp-Folder");
  std::ofstream(dir.path() / "target") << "kept";
  std::filesystem::create_symlink(dir.path() / "target", folder / ".tmp-Linked");

  const std::string_view prefixes[] = {".policy-", ".local-router.json.tmp-", ".tmp-"};
  remove_stale_temp_files(folder, prefixes);
  for (const auto& f : files) EXPECT_EQ(std::filesystem::exists(folder / f.name), !f.removed) << f.name;
  EXPECT_TRUE(std::filesystem::is_directory(folder / ".tmp-Folder"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / ".tmp-Linked"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "target"));
  remove_stale_temp_files(dir.path() / "missing", prefixes);  // nothing to do, no failure
}

TEST(Files, MissingFileIsNoError) {
  test::TempDir dir;
  auto read = read_file_if_exists(dir.path() / "nothing");
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->has_value());
  auto folder = read_file_if_exists(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), dir.path().string() + " is a folder, not a file");
}

// What stands at a path, opened for reading with the link at its name
// followed or refused, and for appending (never through a link): only a
// regular file is opened, and anything else is refused with a sentence that
// names the path, at once (a pipe without a writer or reader included).
TEST(Files, OpeningARegularFileNamesWhatStandsInstead) {
  test::TempDir dir;
  const auto file = dir.path() / "file";
  std::ofstream(file) << "x";
  const auto folder = dir.path() / "folder";
  std::filesystem::create_directory(folder);
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto missing = dir.path() / "missing";
  const auto to_file = dir.path() / "to-file";
  std::filesystem::create_symlink(file, to_file);
  const auto to_folder = dir.path() / "to-folder";
  std::filesystem::create_symlink(folder, to_folder);
  const auto to_nothing = dir.path() / "to-nothing";
  std::filesystem::create_symlink(dir.path() / "nothing", to_nothing);
  const auto folder_text = [](const std::filesystem::path& p) { return p.string() + " is a folder, not a file"; };
  const auto link_text = [](const std::filesystem::path& p) { return p.string() + " is a symbolic link"; };
  const auto pipe_text = [](const std::filesystem::path& p) { return p.string() + " is not a regular file"; };
  // "": opened; "-": no file and no error.
  const struct {
    std::filesystem::path path;
    std::string following, refusing, appending;
  } cases[] = {
      {file, "", "", ""},
      {missing, "-", "-", ""},  // created when appending
      {folder, folder_text(folder), folder_text(folder), folder_text(folder)},
      {fifo, pipe_text(fifo), pipe_text(fifo), pipe_text(fifo)},
      {to_file, "", link_text(to_file), link_text(to_file)},
      {to_folder, folder_text(to_folder), link_text(to_folder), link_text(to_folder)},
      {to_nothing, "-", link_text(to_nothing), link_text(to_nothing)},
  };
  const auto outcome = [](const Result<std::optional<UniqueFd>>& opened) -> std::string {
    if (!opened) return opened.error();
    return *opened ? "" : "-";
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(open_regular_file(c.path)), c.following) << c.path;
    EXPECT_EQ(outcome(open_regular_file(c.path, FinalLink::Refuse)), c.refusing) << c.path;
    const auto appending = open_regular_file_for_appending(c.path, 0600);
    EXPECT_EQ(appending ? "" : appending.error(), c.appending) << c.path;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(missing));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nothing")) << "nothing is created through a link";
  const auto not_created = open_regular_file_for_appending(dir.path() / "absent", std::nullopt);
  ASSERT_FALSE(not_created);
  EXPECT_EQ(not_created.error(), "No such file or directory (os error 2)");
}

// What may stand where a settings file is expected: only a regular file of
// a sensible size is read, and nothing blocks or grows without bound.
TEST(Files, SettingsReadsOnlyRegularFilesOfASensibleSize) {
  test::TempDir dir;
  const auto fifo = dir.path() / "policy.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto device = dir.path() / "device.json";
  std::filesystem::create_symlink("/dev/zero", device);
  const auto at_limit = dir.path() / "at-limit.json";
  const auto over_limit = dir.path() / "local-router.json";
  for (const auto& [path, size] :
       {std::pair{at_limit, kSettingsFileLimit}, std::pair{over_limit, kSettingsFileLimit + 1}}) {
    std::ofstream(path) << "";
    std::filesystem::resize_file(path, size);  // sparse: costs no disk
  }
  const struct {
    std::filesystem::path path;
    std::string error;  // empty: read
  } cases[] = {
      {fifo, fifo.string() + " is not a regular file"},
      {device, device.string() + " is not a regular file"},
      {over_limit, over_limit.string() + " is larger than 16 MiB, far more than a settings file holds"},
      {at_limit, ""},
  };
  for (const auto& c : cases) {
    const auto read = read_file_if_exists(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << c.path << ": " << read.error();
      EXPECT_EQ((*read)->size(), kSettingsFileLimit);
    } else {
      ASSERT_FALSE(read.ok()) << c.path;
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace tessik::support

namespace tessik::support {
namespace {

TEST(Files, ReadUpToStopsOneBytePastTheLimit) {
  test::TempDir dir;
  const auto path = dir.path() / "f";
  ASSERT_FALSE(replace_file(path, std::string(200000, 'x')));
  for (std::size_t limit : {0u, 5u, 65536u, 199999u, 200000u, 300000u}) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    auto bytes = read_up_to(fd, limit);
    ::close(fd);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->size(), std::min<std::size_t>(limit + 1, 200000)) << limit;
  }
  EXPECT_FALSE(read_up_to(-1, 10).ok());
}

}  // namespace
}  // namespace tessik::support
