/*
 * Checks the store that keeps a user's project files under one folder: which paths it accepts, how
 * it saves, reads, locates and lists, and that symbolic links do not lead it outside. Most tests
 * lay out a temporary folder on disk, go around the store where it would refuse to create
 * something, and then compare its answers and the resulting directory entries. A path passes the
 * naming rules first and touches the disk afterwards, so a badly formed path gets the same
 * sentence whatever the disk holds. The last tests cover handing a file to the desktop opener,
 * turning a thrown exception into an error, and finding the folder from the environment.
 */
#include "user_files/user_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "support/async.h"
#include "test_support/entry_swapper.h"
#include "test_support/fake_launcher.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"
#include "user_files/file_task.h"
#include "user_files/open_file.h"

namespace tessik::user_files {
namespace {

namespace fs = std::filesystem;

const std::string kShape =
    "Use a path like \"project-name/index.html\": a project folder, then a file name of letters, digits, dots, "
    "dashes or underscores";
const std::string kTypes = "Allowed file types: html, css, js, md, txt, json, csv, svg";
const std::string kFolderNames = "Folder names use letters, digits, dots, dashes or underscores";

TEST(UserFilePaths, Rules) {
  // A path has two to four segments of at most 64 bytes: 60 letters plus .txt make 64 and pass, 61
  // make 65 and fail. A segment may not begin with a dot or a dash or contain two dots in a row.
  // The file type is looked at after the shape, which is why site/.env gets the shape sentence,
  // and its case does not matter.
  const struct {
    std::string path;
    std::string error;  // empty: accepted
  } cases[] = {
      {"site/index.html", ""},
      {"site/css/main.css", ""},
      {"a/b/c/d.txt", ""},
      {"site/INDEX.HTML", ""},
      {"p/data.v2.json", ""},
      {"p/" + std::string(60, 'f') + ".txt", ""},  // 64 bytes
      {"p/" + std::string(61, 'f') + ".txt", kShape},
      {std::string(64, 'p') + "/a.md", ""},
      {std::string(65, 'p') + "/a.md", kShape},
      {"index.html", kShape},
      {"a/b/c/d/e.txt", kShape},
      {"/site/index.html", kShape},
      {"site//index.html", kShape},
      {"site/index.html/", kShape},
      {".hidden/x.txt", kShape},
      {"site/.env", kShape},
      {"-site/index.html", kShape},
      {"site/a..b.txt", kShape},
      {"site/../x.txt", kShape},
      {"site/in dex.html", kShape},
      {"site/indéx.html", kShape},
      {"", kShape},
      {"site/readme", kTypes},
      {"site/app.py", kTypes},
      {"site/file.", kTypes},
      {"site/archive.tar", kTypes},
  };
  for (const auto& c : cases) {
    const auto result = validate_file_path(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << c.path << ": " << result.error();
    } else {
      ASSERT_FALSE(result.ok()) << c.path;
      EXPECT_EQ(result.error(), c.error) << c.path;
    }
  }
  // Success yields the segments in order, not merely a yes.
  EXPECT_EQ(*validate_file_path("site/css/main.css"), (std::vector<std::string>{"site", "css", "main.css"}));
}

class UserFilesTest : public ::testing::Test {
 protected:
  // Writes to the disk without the store, to set up files that save() would refuse, such as
  // oversized, empty or wrongly typed ones.
  static void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The store answers with resolved paths, and the temporary folder may itself lie behind a link,
  // so expectations are built from the resolved form. canonical() throws when the folder does not
  // exist, so something must have created it first.
  fs::path root() const { return fs::canonical(folder); }

  // The order of these members matters: folder is built from dir, and files from folder.
  test::TempDir dir;
  const fs::path folder = dir.path() / "Documents" / "Tessik";
  UserFiles files{folder};
};

TEST_F(UserFilesTest, SaveCreatesFoldersAndReplacesWhole) {
  const auto saved = files.save("newproject/notes/plan.md", "# Plan");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, root() / "newproject" / "notes" / "plan.md");
  EXPECT_EQ(*files.read("newproject/notes/plan.md"), "# Plan");

  ASSERT_TRUE(files.save("newproject/notes/plan.md", "v2").ok());
  EXPECT_EQ(*files.read("newproject/notes/plan.md"), "v2");
  // The file must be alone in its folder: replacing it may not leave a temporary file behind.
  EXPECT_EQ(test::TempDir::entries(root() / "newproject" / "notes"), std::vector<std::string>{"plan.md"});
  struct stat info {};
  ::stat(saved->c_str(), &info);
  // Read and write for the owner, nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Exactly 1,000,000 bytes still pass and one more does not, so 1 MB here is the decimal
  // megabyte.
  const std::string limit(1'000'000, 'x');
  EXPECT_TRUE(files.save("p/big.txt", limit).ok());
  EXPECT_EQ(files.save("p/over.txt", limit + "x").error(), "A file must have content and be at most 1 MB");
  EXPECT_EQ(files.save("p/empty.txt", "").error(), "A file must have content and be at most 1 MB");
  EXPECT_EQ(files.save("over.txt", "x").error(), kShape);  // the path is checked first
}

TEST_F(UserFilesTest, ReadAndLocate) {
  write(folder / "site" / "index.html", "<h1>hi</h1>");
  write(folder / "site" / "big.txt", std::string(1'000'001, 'b'));
  // This byte cannot occur in UTF-8 at all, so one of them is enough to make the file unreadable
  // as text.
  write(folder / "site" / "bad.txt", std::string("\xff", 1));
  // A folder with the name of an allowed file: the name passes the path rules, so the kind of
  // entry has to be checked on disk.
  fs::create_directories(folder / "site" / "dir.txt");
  EXPECT_EQ(*files.read("site/index.html"), "<h1>hi</h1>");
  EXPECT_EQ(*files.locate("site/index.html"), root() / "site" / "index.html");

  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"site/missing.html", "No file at site/missing.html."},
      {"nothing/index.html", "No file at nothing/index.html."},  // "not found" never leaves
      {"site/dir.txt", "No file at site/dir.txt."},
      {"site/big.txt", "The file is larger than 1 MB."},
      {"site/bad.txt", "cannot read file: stream did not contain valid UTF-8"},
      {"site/index.py", kTypes},
  };
  for (const auto& c : cases) EXPECT_EQ(files.read(c.path).error(), c.error) << c.path;
  EXPECT_EQ(files.locate("nothing/index.html").error(), "No file at nothing/index.html.");
  EXPECT_TRUE(files.locate("site/big.txt").ok());  // locating does not read
}

TEST_F(UserFilesTest, SymbolicLinksAreNeverFollowed) {
  // Links are placed at both positions where one can matter, as a project folder and as the file
  // itself. The messages name the segment that is the link, not the whole path.
  const fs::path outside = dir.path() / "outside";
  write(outside / "secret.txt", "secret");
  fs::create_directories(folder);
  fs::create_directory_symlink(outside, folder / "linked");
  write(folder / "site" / "real.txt", "real");
  fs::create_symlink(outside / "secret.txt", folder / "site" / "link.txt");
  write(folder / "plain.txt", "x");

  EXPECT_EQ(files.read("linked/secret.txt").error(), "linked is a symlink, which Tessik does not follow");
  EXPECT_EQ(files.save("linked/new.txt", "x").error(), "linked is a symlink, which Tessik does not follow");
  EXPECT_EQ(files.read("site/link.txt").error(), "link.txt is a symlink, which Tessik does not follow");
  EXPECT_EQ(files.save("site/link.txt", "x").error(), "link.txt is a symlink, which Tessik does not follow");
  EXPECT_EQ(files.save("plain.txt/x.txt", "x").error(), "plain.txt is not a folder");
  // The listing leaves links out, and a linked project lists as empty.
  EXPECT_EQ(*files.list(std::nullopt), (std::vector<UserFileEntry>{{"site/real.txt", 4}}));
  // A listing treats a linked project as having nothing to show, while reading through it is an
  // error.
  EXPECT_TRUE(files.list("linked")->empty());
  // The refused save must not have created new.txt behind the link.
  EXPECT_EQ(test::TempDir::entries(outside), std::vector<std::string>{"secret.txt"});
}

TEST_F(UserFilesTest, LinkedProjectFolderDoesNotLeadTheListingOut) {
  const fs::path outside = dir.path() / "outside";
  write(outside / "sub" / "leak.txt", "x");
  fs::create_directories(folder);
  fs::create_directory_symlink(outside, folder / "proj");
  // The link is the first segment and sub behind it is a real folder, so checking the last segment
  // alone would let leak.txt through.
  EXPECT_TRUE(files.list("proj/sub")->empty());
}

// Another program swaps a project folder with a link to the outside, back
// and forth, while the files folder is read, written and listed: between a
// check and the opening after it, the folder may have become the link.
// Whatever the timing, nothing outside is read, listed or created. The
// sanitizer build looks for memory faults, not for this race.
#ifdef __SANITIZE_ADDRESS__
constexpr int kUserFilesSwapRounds = 2'000;
#else
constexpr int kUserFilesSwapRounds = 10'000;
#endif

TEST_F(UserFilesTest, AFolderSwappedForALinkIsNeverFollowed) {
  const fs::path outside = dir.path() / "outside";
  write(outside / "secret.txt", "outside");
  // Inside and outside differ on purpose: deep/secret.txt exists outside, while the project's own
  // deep folder holds inside.txt. If that path is ever read or listed under proj, it was reached
  // through the link.
  write(folder / "proj" / "secret.txt", "inside");
  write(folder / "proj" / "deep" / "inside.txt", "inside");
  write(outside / "deep" / "secret.txt", "outside");
  fs::create_directory_symlink(outside, folder / "proj-link");
  const fs::path entry = root() / "proj";
  const fs::path link = root() / "proj-link";
  enum class Use { Read, Save, ListAll, ListProject };
  const struct {
    const char* label;
    Use use;
  } cases[] = {
      {"read", Use::Read},
      {"save into a new folder", Use::Save},
      {"list the whole folder", Use::ListAll},
      {"list the project", Use::ListProject},
  };
  // A listing that fails is not a leak: the swap may catch the store halfway, and an error is a
  // proper answer then.
  const auto listed_outside = [](const Result<std::vector<UserFileEntry>>& listed) {
    if (!listed) return false;
    for (const auto& e : *listed)
      if (e.path == "proj/deep/secret.txt") return true;
    return false;
  };
  for (const auto& c : cases) {
    // Each case gets its own swapper, so the count checked after the loop belongs to that case
    // alone.
    test::EntrySwapper swapper(entry, link);
    int leaks = 0;
    for (int i = 0; i < kUserFilesSwapRounds; ++i) {
      switch (c.use) {
        case Use::Read: {
          // Failure is the normal outcome here, since the project itself has no such file; a text
          // that reads outside is the one result that counts.
          const auto text = files.read("proj/deep/secret.txt");
          if (text && *text == "outside") ++leaks;
          break;
        }
        // Eight folder names take turns, so the rounds mix making a folder with finding it there.
        // The result is ignored because either outcome is fine; a save that went astray shows in
        // the outside entries checked below.
        case Use::Save:
          (void)files.save("proj/new" + std::to_string(i % 8) + "/x.txt", "x");
          break;
        case Use::ListAll:
          if (listed_outside(files.list(std::nullopt))) ++leaks;
          break;
        case Use::ListProject:
          if (listed_outside(files.list("proj"))) ++leaks;
          break;
      }
    }
    // Without at least one swap the case would prove nothing. Stopping comes first, so the outside
    // folder is inspected with no swapping under way.
    EXPECT_GT(swapper.stop(), 0) << c.label;
    EXPECT_EQ(leaks, 0) << c.label;
    EXPECT_EQ(test::TempDir::entries(outside), (std::vector<std::string>{"deep", "secret.txt"})) << c.label;
    EXPECT_EQ(test::TempDir::entries(outside / "deep"), std::vector<std::string>{"secret.txt"}) << c.label;
  }
}

TEST_F(UserFilesTest, TheFolderItselfMustNotBeALink) {
  fs::create_directories(dir.path() / "Documents");
  fs::create_directories(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", folder);
  // The rule covers the top folder too, and every operation refuses with this one sentence, even
  // though the linked folder is real and empty.
  const std::string error = "the Tessik files folder must not be a symlink";
  EXPECT_EQ(files.list(std::nullopt).error(), error);
  EXPECT_EQ(files.read("site/index.html").error(), error);
  EXPECT_EQ(files.save("site/index.html", "x").error(), error);
  EXPECT_EQ(files.locate("site/index.html").error(), error);
  EXPECT_EQ(files.read("bad").error(), kShape);  // the path rules come first
}

TEST_F(UserFilesTest, Listing) {
  write(folder / "top.txt", "x");  // one segment: never listed
  write(folder / "a" / "b.txt", "12");
  write(folder / "a" / "b" / "c.txt", "123");
  write(folder / "a" / "b" / "c" / "d.txt", "1234");    // four segments: the deepest listed
  write(folder / "a" / "b" / "c" / "d" / "e.txt", "");  // five: not listed
  write(folder / "Beta" / "x.md", "");
  write(folder / "a" / "script.py", "");
  write(folder / ".git" / "config.txt", "");
  write(folder / "a" / ".tessik-ab12cd", "");
  write(folder / "big" / "large.txt", std::string(1'000'001, 'x'));

  // Sorted by the bytes of the path: the capital B comes before the small a, and a/b.txt before
  // a/b/c.txt because a dot sorts before a slash. Entries that break the path rules are left out
  // without an error, but large.txt is listed although reading it is refused, since a listing
  // gives just the size.
  const std::vector<UserFileEntry> all = {
      {"Beta/x.md", 0}, {"a/b.txt", 2}, {"a/b/c.txt", 3}, {"a/b/c/d.txt", 4}, {"big/large.txt", 1'000'001}};
  EXPECT_EQ(*files.list(std::nullopt), all);
  // A folder name narrows the listing to what lies beneath it, so a/b.txt beside the folder is
  // left out, and paths still begin at the project.
  EXPECT_EQ(*files.list("a/b"), (std::vector<UserFileEntry>{{"a/b/c.txt", 3}, {"a/b/c/d.txt", 4}}));
  EXPECT_TRUE(files.list("missing")->empty());
  // A folder may have three segments at most, since the file name needs the fourth. An empty name
  // is refused and does not mean the whole folder; that is what nullopt stands for.
  for (const char* bad : {"a/b/c/d", "", "a/", "../x", ".git"}) EXPECT_EQ(files.list(bad).error(), kFolderNames) << bad;
  EXPECT_EQ(files.read("big/large.txt").error(), "The file is larger than 1 MB.");

  EXPECT_EQ(to_json(all[1]).dump(), R"({"path":"a/b.txt","sizeBytes":2})");
}

// Nothing has made the folder at this point, so the listing must both create it and answer with an
// empty list.
TEST_F(UserFilesTest, ListingCreatesTheFolder) {
  EXPECT_TRUE(files.list(std::nullopt)->empty());
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(UserFilesTest, OpenHandsTheFileToXdgOpen) {
  write(folder / "site" / "index.html", "x");
  support::Runtime async{1};
  support::BlockingPool pool{1};
  test::FakeLauncher launcher;
  EXPECT_TRUE(test::run_async(async, open_file(launcher, pool, files, "site/index.html")).ok());
  EXPECT_EQ(test::run_async(async, open_file(launcher, pool, files, "site/none.html")).error(),
            "No file at site/none.html.");
  // The file exists this time, so the error can come from the launcher alone and must arrive
  // unchanged.
  launcher.answer(fail("/usr/bin/xdg-open exited with exit status: 4: no handler"));
  EXPECT_EQ(test::run_async(async, open_file(launcher, pool, files, "site/index.html")).error(),
            "/usr/bin/xdg-open exited with exit status: 4: no handler");
  const auto calls = launcher.calls();
  // Three requests but two launches: the missing file was turned away before the launcher. The
  // failed launch counts, because it was attempted.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].program, "/usr/bin/xdg-open");
  // The opener gets the full resolved path, not the short project path the caller gave.
  EXPECT_EQ(calls[0].arguments, std::vector<std::string>{(root() / "site" / "index.html").string()});
}

TEST(UserFilesTask, ATaskThatFailsItselfIsASentence) {
  support::Runtime async{1};
  support::BlockingPool pool{1};
  auto answers = [] { return Result<int>(7); };
  EXPECT_EQ(*test::run_async(async, file_task(pool, answers)), 7);
  // The exception must not leave the task: its text is put behind a fixed opening and returned as
  // an ordinary error, while a plain result such as the 7 above passes through unchanged.
  auto throws = []() -> Result<int> { throw std::runtime_error("out of memory"); };
  EXPECT_EQ(test::run_async(async, file_task(pool, throws)).error(), "file task failed: out of memory");
}

TEST(UserFilesStore, TessikInTheDocumentsFolder) {
  const auto env = [](const char* home) {
    return [home](const char* name) -> const char* {
      if (std::string_view(name) == "HOME") return home;
      return std::string_view(name) == "XDG_CONFIG_HOME" ? "/nonexistent" : nullptr;
    };
  };
  EXPECT_EQ(*store(env("/home/ada")), fs::path("/home/ada/Documents/Tessik"));
  EXPECT_EQ(store(env(nullptr)).error(), "cannot find the Documents folder: HOME is not set to an absolute path");
}

}  // namespace
}  // namespace tessik::user_files
