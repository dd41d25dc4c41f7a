/*
 * Tests the rules that keep file access inside a set of allowed folders, using real files and
 * links in a temporary directory. Policy::create resolves the folders once; each request is then
 * checked as text, resolved on disk and compared with them. Reading resolves the whole path.
 * Writing resolves only the parent, because the file may not exist yet, and looks at the last name
 * separately. Most tests are tables of a path with its resolved form or its refusal.
 */
#include "policy/folder_policy.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_dir.h"

namespace tessik::policy {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// root/
//   Docs/            allowed
//     a.txt
//     sub/
//     link_in        -> a.txt
//     link_out       -> ../Outside/secret.txt
//     dir_out        -> ../Outside
//   Docs2/b.txt      a look-alike beside the allowed folder
//   Outside/secret.txt
//   DocsLink         -> Docs
class FolderPolicyTest : public ::testing::Test {
 protected:
  // The temporary directory may itself be reached through a link. The expected paths are compared
  // with resolved ones, so the root must be resolved first.
  FolderPolicyTest() : root(fs::canonical(temp.path())) {
    fs::create_directories(root / "Docs" / "sub");
    fs::create_directories(root / "Docs2");
    fs::create_directories(root / "Outside");
    touch(root / "Docs" / "a.txt");
    touch(root / "Docs2" / "b.txt");
    touch(root / "Outside" / "secret.txt");
    // A relative link target is read from the folder that holds the link, so "../Outside" in Docs
    // leads to root/Outside.
    fs::create_symlink("a.txt", root / "Docs" / "link_in");
    fs::create_symlink("../Outside/secret.txt", root / "Docs" / "link_out");
    fs::create_symlink("../Outside", root / "Docs" / "dir_out");
    fs::create_directory_symlink(root / "Docs", root / "DocsLink");
  }

  // The stream is a temporary, so the file is written and closed by the end of the statement.
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  // For folder lists that must be accepted; tests of refused lists call Policy::create directly.
  Policy make(std::vector<fs::path> folders) {
    auto policy = Policy::create(folders);
    EXPECT_TRUE(policy.ok()) << policy.error();
    return std::move(policy).value();
  }

  // Takes a string_view so that a NUL in the path survives. The callers add the s suffix for this,
  // since a plain literal would end at the NUL.
  std::string at(std::string_view relative) const { return (root / relative).string(); }

  struct Case {
    std::string path;
    std::string expected;  // the resolved path, or the refusal
    bool ok;
  };

  static void expect(const Policy& policy, bool for_write, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      auto r = for_write ? policy.resolve_for_write(c.path) : policy.resolve_existing(c.path);
      // Stops at a wrong outcome, because the next line reads a value or an error that would not
      // be there.
      ASSERT_EQ(r.ok(), c.ok) << c.path << ": " << (r.ok() ? r->string() : r.error());
      EXPECT_EQ(c.ok ? r->string() : r.error(), c.expected) << c.path;
    }
  }

  // Must stay before root, which is initialised from it.
  test::TempDir temp;
  fs::path root;
};

constexpr const char* outside = "path is outside the folders allowed on this Mac";

// Only the resolved path decides. Docs/link_out is spelled inside but leads to Outside and is
// refused; DocsLink/a.txt is spelled outside but leads into Docs and passes. Any '..' is refused
// by its text alone, even in Docs/../Docs/a.txt, which would end up inside.
TEST_F(FolderPolicyTest, ResolveExisting) {
  const auto policy = make({root / "Docs"});
  expect(policy, false,
         {
             {at("Docs/a.txt"), at("Docs/a.txt"), true},
             {at("Docs"), at("Docs"), true},  // the allowed folder itself is inside
             {at("Docs/./sub//"), at("Docs/sub"), true},
             {at("Docs/link_in"), at("Docs/a.txt"), true},
             {at("DocsLink/a.txt"), at("Docs/a.txt"), true},  // a way in through a link
             {at("Docs/link_out"), outside, false},
             {at("Docs/dir_out/secret.txt"), outside, false},
             {at("Docs2/b.txt"), outside, false},  // "Docs2" only begins like "Docs"
             {at("Docs2"), outside, false},
             {at("Outside/secret.txt"), outside, false},
             {at("Docs/missing.txt"), "path does not exist or is not accessible", false},
             {at("Docs/../Docs/a.txt"), "path must not contain '..'", false},
             {at("Docs/sub/.."), "path must not contain '..'", false},
             {"Docs/a.txt", "path must be absolute", false},
             {"", "path must be absolute", false},
             {"./a", "path must be absolute", false},
             {at("Docs/a.txt\0"s), "path contains a NUL byte", false},
             {"rel/\0/../x"s, "path contains a NUL byte", false},  // reported before anything else
         });
}

// The last name is not followed: link_in is refused although its target is allowed. A trailing
// "/./" does not hide that Docs/sub is a folder, and "//.//" has no last name at all. For Docs
// itself the parent is root, which is not allowed here.
TEST_F(FolderPolicyTest, ResolveForWrite) {
  const auto policy = make({root / "Docs"});
  expect(policy, true,
         {
             {at("Docs/new.txt"), at("Docs/new.txt"), true},
             {at("Docs/a.txt"), at("Docs/a.txt"), true},
             {at("Docs/sub/new.txt"), at("Docs/sub/new.txt"), true},
             {at("DocsLink/new.txt"), at("Docs/new.txt"), true},  // the parent is resolved
             {at("Docs/sub"), "path is a folder", false},
             {at("Docs/sub/./"), "path is a folder", false},
             {at("Docs/link_out"), "refusing to write through a symbolic link", false},
             {at("Docs/link_in"), "refusing to write through a symbolic link", false},
             {at("Docs/dir_out/new.txt"), outside, false},
             {at("Docs/missing/new.txt"), "parent folder does not exist or is not accessible", false},
             {at("Docs2/new.txt"), outside, false},
             {at("Docs"), outside, false},  // its parent is not allowed
             {"/", "path must name a file", false},
             {"//.//", "path must name a file", false},
             {at("Docs/../x"), "path must not contain '..'", false},
             {"new.txt", "path must be absolute", false},
             {at("Docs/x\0"s), "path contains a NUL byte", false},
         });
  // With the parent allowed too, the allowed folder is a folder to write over.
  expect(make({root, root / "Docs"}), true, {{at("Docs"), "path is a folder", false}});
}

TEST_F(FolderPolicyTest, CreateResolvesFoldersAndRefusesTheFirstBadOne) {
  // Unlike requested paths, the configured folders may contain '..' and links.
  const auto policy = make({root / "DocsLink", root / "Docs", root / "Outside" / ".." / "Docs2"});
  // Order and duplicates are kept: DocsLink and Docs both resolve to Docs, which is listed twice.
  EXPECT_EQ(policy.folders(), (std::vector<fs::path>{root / "Docs", root / "Docs", root / "Docs2"}));
  EXPECT_TRUE(policy.resolve_existing(at("Docs2/b.txt")).ok());

  struct BadCase {
    std::vector<fs::path> folders;
    std::string error;
  };
  // The first two cases hold the same two bad folders in opposite order, and the error names
  // whichever comes first. The third goes through a file as if it were a folder, which the system
  // reports as error 20.
  const BadCase cases[] = {
      {{root / "Docs", root / "Missing", root / "Docs" / "a.txt"},
       "allowed folder " + at("Missing") + " is not accessible: No such file or directory (os error 2)"},
      {{root / "Docs" / "a.txt", root / "Missing"}, "allowed folder " + at("Docs/a.txt") + " is not a directory"},
      {{root / "Docs" / "a.txt" / "x"},
       "allowed folder " + at("Docs/a.txt/x") + " is not accessible: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto r = Policy::create(c.folders);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(FolderPolicyTest, NoFoldersAllowNothing) {
  const auto policy = make({});
  EXPECT_TRUE(policy.folders().empty());
  // These paths exist, so the refusal comes from the empty list and not from a failed lookup.
  for (const auto* p : {"Docs/a.txt", "Docs", "Outside/secret.txt"}) {
    EXPECT_EQ(policy.resolve_existing(at(p)).error(), outside) << p;
    EXPECT_EQ(policy.resolve_for_write(at(p)).error(), outside) << p;
  }
  EXPECT_EQ(policy.resolve_existing("/").error(), outside);
}

TEST_F(FolderPolicyTest, AFolderThatVanishesAfterwardsIsNotThere) {
  const auto policy = make({root / "Docs2"});
  // The policy still holds the folder it resolved at creation. Resolving the path fails before it
  // can be compared, so the error is about existence and not about being outside.
  fs::remove_all(root / "Docs2");
  EXPECT_EQ(policy.resolve_existing(at("Docs2/b.txt")).error(), "path does not exist or is not accessible");
  EXPECT_EQ(policy.resolve_for_write(at("Docs2/b.txt")).error(), "parent folder does not exist or is not accessible");
}

// Only the text is checked, and doubled slashes, "." and a trailing slash come back unchanged. Two
// dots count only as a whole component, so "..b" and "c.." are ordinary names.
TEST(FolderPolicy, RequireAbsoluteKeepsThePathAsGiven) {
  EXPECT_EQ(require_absolute("/a//./b/")->string(), "/a//./b/");
  EXPECT_EQ(require_absolute("/a/..b/c..")->string(), "/a/..b/c..");
  EXPECT_EQ(require_absolute("/..").error(), "path must not contain '..'");
}

// A plain prefix test would take Docs2 for a part of Docs. Comparing component by component avoids
// that, and a trailing slash on the folder makes no difference. A folder is within itself, but its
// parent is not within it.
TEST(FolderPolicy, WithinComparesWholeComponents) {
  EXPECT_TRUE(is_within("/home/u/Docs", "/home/u/Docs"));
  EXPECT_TRUE(is_within("/home/u/Docs/x", "/home/u/Docs"));
  EXPECT_TRUE(is_within("/home/u/Docs/x", "/home/u/Docs/"));
  EXPECT_TRUE(is_within("/anything", "/"));
  EXPECT_FALSE(is_within("/home/u/Docs2", "/home/u/Docs"));
  EXPECT_FALSE(is_within("/home/u", "/home/u/Docs"));
}

}  // namespace
}  // namespace tessik::policy
