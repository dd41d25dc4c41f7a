/*
 * Checks listing, reading and writing on a real file system, where links, modes and races behave
 * as they do in use. FileToolsTest supplies an allowed folder, a forbidden one beside it and the
 * policy; each test lays out files, calls a tool with JSON arguments and compares the exact text
 * or error. Size limits are met exactly and passed by one. The tests that point outside compare
 * more than the message: they look at the forbidden folder afterwards, since a refusal could still
 * have left something behind.
 */
#include "tools/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support/entry_swapper.h"
#include "tools/file_tools_fixture.h"

namespace tessik::tools::files {
namespace {

using nlohmann::json;
using test::FileToolsTest;

// The object form of the arguments; the array form is spelled out where a test needs it.
json path_args(const std::filesystem::path& path) { return {{"path", path.string()}}; }

TEST_F(FileToolsTest, ListingSortsByBytesAndMarksFolders) {
  write(allowed / "b", "");
  write(allowed / "a.txt", "");
  write(allowed / "a" / "inner.txt", "");
  write(allowed / "B", "");
  write(allowed / ".hidden", "");
  // Both links lead to folders, one inside and one outside, yet both are listed by bare name: only
  // a real folder gets the slash.
  std::filesystem::create_directory_symlink(allowed / "a", allowed / "link-to-folder");
  std::filesystem::create_symlink(outside, allowed / "link-outside");
  write(allowed / std::string("bad-\xff-name"), "");

  const auto listed = list_directory(path_args(allowed), *policy);
  ASSERT_TRUE(listed.ok()) << listed.error();
  // The order is that of the finished lines, slash included. By name alone "a" would come before
  // "a.txt", but "a/" comes after it because '.' is 0x2E and '/' is 0x2F. Capital B sorts before
  // the small letters for the same reason, and the 0xFF byte is shown as U+FFFD.
  EXPECT_EQ(*listed, ".hidden\nB\na.txt\na/\nb\nbad-\uFFFD-name\nlink-outside\nlink-to-folder");
  // The array form.
  EXPECT_EQ(*list_directory(json::array({(allowed / "a").string()}), *policy), "inner.txt");
}

TEST_F(FileToolsTest, ListingBoundaries) {
  std::filesystem::create_directories(allowed / "empty");
  EXPECT_EQ(*list_directory(path_args(allowed / "empty"), *policy), "(empty folder)");

  // Names run from f000 to f500. Padding to three digits makes byte order equal number order, so
  // the 500 lines shown end at f499 and one entry is left over.
  for (int i = 0; i < 501; ++i) write(allowed / "many" / fmt::format("f{:03}", i), "");
  const auto listed = list_directory(path_args(allowed / "many"), *policy);
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->starts_with("f000\nf001\n"));
  EXPECT_TRUE(listed->ends_with("\nf499\n\u2026 and 1 more")) << listed->substr(listed->size() - 40);

  // With exactly 500 entries the closing note must disappear, not say "0 more".
  std::filesystem::remove(allowed / "many" / "f500");
  EXPECT_TRUE(list_directory(path_args(allowed / "many"), *policy)->ends_with("\nf499"));
}

TEST_F(FileToolsTest, ListingRefusals) {
  write(allowed / "file.txt", "x");
  std::filesystem::create_directory_symlink(outside, allowed / "escape");
  // A link is judged by where it leads, so escape is refused like the outside folder itself. A
  // path with ".." is refused for that alone, whatever it would resolve to.
  const struct {
    json args;
    std::string error;
  } cases[] = {
      {path_args(allowed / "file.txt"), "cannot list folder: Not a directory (os error 20)"},
      {path_args(outside), "path is outside the folders allowed on this Mac"},
      {path_args(allowed / "escape"), "path is outside the folders allowed on this Mac"},
      {path_args(allowed / ".." / "outside"), "path must not contain '..'"},
      {path_args("relative/path"), "path must be absolute"},
      {path_args(allowed / "missing"), "path does not exist or is not accessible"},
      {json::object(), "invalid arguments: missing field `path`"},
      {json(nullptr), "invalid arguments: invalid type: null, expected struct PathArgs"},
      {{{"path", allowed.string()}, {"depth", 1}}, "invalid arguments: unknown field `depth`, expected `path`"},
      {{{"path", 7}}, "invalid arguments: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_directory(c.args, *policy).error(), c.error) << c.args.dump();
}

TEST_F(FileToolsTest, ReadingReturnsTheTextUnchanged) {
  // Mixed line endings, a tab and trailing spaces show that nothing is trimmed or converted.
  const std::string text = "line one\r\nline two  \n\ttrailing   ";
  write(allowed / "notes.txt", text);
  EXPECT_EQ(*read_text_file(path_args(allowed / "notes.txt"), *policy), text);
  // An empty file reads as empty text, without a placeholder such as the listing's "(empty
  // folder)".
  write(allowed / "empty.txt", "");
  EXPECT_EQ(*read_text_file(path_args(allowed / "empty.txt"), *policy), "");
  // A link inside the allowed folder to a file inside it is read.
  std::filesystem::create_symlink(allowed / "notes.txt", allowed / "link.txt");
  EXPECT_EQ(*read_text_file(path_args(allowed / "link.txt"), *policy), text);
}

TEST_F(FileToolsTest, ReadingLimitsAndRefusals) {
  write(allowed / "exact.txt", std::string(1'000'000, 'a'));
  write(allowed / "over.txt", std::string(1'000'001, 'a'));
  // The length is given so that the string is exactly three bytes, the last of which is not valid
  // UTF-8. Unlike a listing, which replaces such a byte, a read refuses the file.
  write(allowed / "binary.bin", std::string("ok\xff", 3));
  std::filesystem::create_directories(allowed / "folder");
  std::filesystem::create_symlink(outside / "secret.txt", allowed / "secret-link.txt");
  ::mkfifo((allowed / "fifo").c_str(), 0600);

  EXPECT_EQ(read_text_file(path_args(allowed / "exact.txt"), *policy)->size(), 1'000'000u);
  // The fifo has no writer, so an ordinary blocking open for reading would wait here without end;
  // the tool has to answer "path is not a file" instead. The link to secret.txt is refused just
  // like the path it leads to.
  const struct {
    std::filesystem::path path;
    std::string error;
  } cases[] = {
      {allowed / "over.txt", "file is larger than 1000000 bytes"},
      {allowed / "binary.bin", "file is not UTF-8 text"},
      {allowed / "folder", "path is not a file"},
      {allowed / "fifo", "path is not a file"},
      {allowed / "secret-link.txt", "path is outside the folders allowed on this Mac"},
      {outside / "secret.txt", "path is outside the folders allowed on this Mac"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_text_file(path_args(c.path), *policy).error(), c.error) << c.path;
}

TEST_F(FileToolsTest, WritingReplacesWholeWithOwnerOnlyFile) {
  const auto target = allowed / "out.txt";
  // Longer than the new content, so bytes left over from the old file would show, and given mode
  // 0644 next, so an inherited mode would show too.
  write(target, "old content that is longer");
  ::chmod(target.c_str(), 0644);
  const auto wrote = write_text_file({{"path", target.string()}, {"content", "new"}}, *policy);
  ASSERT_TRUE(wrote.ok()) << wrote.error();
  EXPECT_EQ(*wrote, fmt::format("Wrote 3 bytes to {}", target.string()));
  EXPECT_EQ(read(target), "new");
  struct stat info {};
  ::stat(target.c_str(), &info);
  // The mask keeps the permission bits and drops the file type. The mode is 0600 although the old
  // file had 0644, so it is not carried over.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(test::TempDir::entries(allowed), std::vector<std::string>{"out.txt"});  // no temporary file left

  // Exactly the limit, through the array form; the message counts bytes.
  const std::string big(1'000'000, 'x');
  EXPECT_EQ(*write_text_file(json::array({(allowed / "big.txt").string(), big}), *policy),
            fmt::format("Wrote 1000000 bytes to {}", (allowed / "big.txt").string()));
  // One character but two bytes in UTF-8, so the message says 2.
  EXPECT_EQ(*write_text_file({{"path", (allowed / "e.txt").string()}, {"content", "é"}}, *policy),
            fmt::format("Wrote 2 bytes to {}", (allowed / "e.txt").string()));
}

TEST_F(FileToolsTest, WritingNeverLeavesTheAllowedFolders) {
  std::filesystem::create_symlink(outside / "secret.txt", allowed / "secret-link.txt");
  std::filesystem::create_directory_symlink(outside, allowed / "outside-link");
  std::filesystem::create_directories(allowed / "folder");
  // A link as the last part of the path has its own refusal, while a link among the parent folders
  // is reported as outside. A missing parent folder is an error; it is not created.
  const struct {
    json args;
    std::string error;
  } cases[] = {
      // The size is checked first, wherever the path points.
      {{{"path", (outside / "big.txt").string()}, {"content", std::string(1'000'001, 'x')}},
       "content is larger than 1000000 bytes"},
      {{{"path", (outside / "new.txt").string()}, {"content", "x"}}, "path is outside the folders allowed on this Mac"},
      {{{"path", (allowed / "secret-link.txt").string()}, {"content", "x"}},
       "refusing to write through a symbolic link"},
      {{{"path", (allowed / "outside-link" / "new.txt").string()}, {"content", "x"}},
       "path is outside the folders allowed on this Mac"},
      {{{"path", (allowed / "folder").string()}, {"content", "x"}}, "path is a folder"},
      {{{"path", (allowed / "missing" / "new.txt").string()}, {"content", "x"}},
       "parent folder does not exist or is not accessible"},
      {{{"path", (allowed / ".." / "outside" / "x.txt").string()}, {"content", "x"}}, "path must not contain '..'"},
      {{{"path", (allowed / "x.txt").string()}}, "invalid arguments: missing field `content`"},
      {json::array({(allowed / "x.txt").string()}),
       "invalid arguments: invalid length 1, expected struct WriteArgs with 2 elements"},
  };
  // The dump is cut to 200 characters because one case carries a million characters of content.
  for (const auto& c : cases)
    EXPECT_EQ(write_text_file(c.args, *policy).error(), c.error) << c.args.dump().substr(0, 200);
  expect_outside_untouched();
  EXPECT_FALSE(std::filesystem::exists(allowed / "folder" / "x.txt"));
}

// Another program swaps an entry inside the allowed folder with a link to
// the outside, back and forth, while the tools work on it: between the
// folder check and the opening, the entry may have become the link. Whatever
// the timing, nothing outside is read, listed or written.
// Rounds per case. Without the fix, 10,000 rounds let every case reach the
// outside here, from a few times to hundreds. The sanitizer build looks for
// memory faults, not for this race.
#ifdef __SANITIZE_ADDRESS__
constexpr int kSwapRounds = 2'000;
#else
constexpr int kSwapRounds = 10'000;
#endif

TEST_F(FileToolsTest, ALinkSwappedInAfterTheCheckIsNeverFollowed) {
  // The word "outside" and the name secret.txt mark what must not come back; the files inside say
  // "inside" and are named differently, so a leak can be told from a proper answer.
  write(outside / "folder" / "secret.txt", "outside");
  write(allowed / "file.txt", "inside");
  write(allowed / "folder" / "inside.txt", "inside");
  std::filesystem::create_symlink(outside / "secret.txt", allowed / "file-link");
  std::filesystem::create_directory_symlink(outside / "folder", allowed / "folder-link");
  enum class Tool { Read, List, Write };
  const struct {
    const char* label;
    Tool tool;
    const char* swapped;  // the entry that trades places with its link
  } cases[] = {
      {"read, the file swapped", Tool::Read, "file"},
      {"read, its folder swapped", Tool::Read, "folder"},
      {"list, the folder swapped", Tool::List, "folder"},
      {"write, its folder swapped", Tool::Write, "folder"},
  };
  for (const auto& c : cases) {
    // "file" stands for file.txt and file-link, "folder" for folder and folder-link.
    const auto entry = allowed / (std::string(c.swapped) == "file" ? "file.txt" : "folder");
    const auto link = allowed / (std::string(c.swapped) + "-link");
    // Made anew for each case, so that only this case's entry is being swapped while its rounds
    // run.
    test::EntrySwapper swapper(entry, link);
    int leaks = 0;
    for (int i = 0; i < kSwapRounds; ++i) {
      if (c.tool == Tool::Read) {
        // The inner folder holds no secret.txt, so with the folder swapped a read can succeed only
        // through the link.
        const auto target = std::string(c.swapped) == "file" ? entry : entry / "secret.txt";
        const auto text = read_text_file(path_args(target), *policy);
        // A refusal or an "inside" is a fair result, depending on the moment; only the outside
        // text counts as a leak.
        if (text && *text == "outside") ++leaks;
      } else if (c.tool == Tool::List) {
        const auto listed = list_directory(path_args(entry), *policy);
        if (listed && listed->find("secret.txt") != std::string::npos) ++leaks;
      } else {
        (void)write_text_file({{"path", (entry / "new.txt").string()}, {"content", "x"}}, *policy);
      }
    }
    // Stops the swapping before the folders are examined. Zero swaps would mean that the rounds
    // ran without any race, and the checks below would prove nothing.
    EXPECT_GT(swapper.stop(), 0) << c.label;
    EXPECT_EQ(leaks, 0) << c.label;
    // The write case is judged here, as its result is ignored in the loop: a new.txt that went
    // through the link would be a second entry.
    EXPECT_EQ(test::TempDir::entries(outside / "folder"), std::vector<std::string>{"secret.txt"}) << c.label;
    EXPECT_EQ(read(outside / "secret.txt"), "outside") << c.label;
  }
}

TEST_F(FileToolsTest, EmptyPolicyAllowsNothing) {
  // An empty list of folders means that nothing is allowed, not that there is no limit.
  const auto none = *policy::Policy::create({});
  write(allowed / "a.txt", "a");
  EXPECT_EQ(list_directory(path_args(allowed), none).error(), "path is outside the folders allowed on this Mac");
  EXPECT_EQ(read_text_file(path_args(allowed / "a.txt"), none).error(),
            "path is outside the folders allowed on this Mac");
  EXPECT_EQ(write_text_file({{"path", (allowed / "a.txt").string()}, {"content", "b"}}, none).error(),
            "path is outside the folders allowed on this Mac");
  // Still "a" and not "b": the refused write did not touch the file.
  EXPECT_EQ(read(allowed / "a.txt"), "a");
}

}  // namespace
}  // namespace tessik::tools::files
