#include "desktop/storage/store_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_app.h"

namespace tessik::desktop::storage {
namespace {

namespace fs = std::filesystem;
using test::TestApp;

// The expected JSON below spells this sentence out again, so the two have to change together.
constexpr const char* kFull = "No space left on device (os error 28)";

// A disk with no room left in the folders named, as the real write finds it.
TryWrite refusing(std::vector<fs::path> full) {
  // The list moves into the closure, which then owns it and can outlive the argument.
  return [full = std::move(full)](const fs::path& folder) -> Status {
    for (const auto& f : full)
      if (f == folder) return Error{kFull};
    return {};
  };
}

TEST(StoreCheck, NamesEachStoreThatTakesNoWrite) {
  const std::vector<Folder> folders{{Store::Settings, "/c"}, {Store::Pages, "/w"}};
  struct Case {
    std::vector<fs::path> full;
    const char* reply;
  };
  // Stores that accept the write are left out: with /w full, the reply has one entry, for pages.
  const Case cases[] = {
      {{}, "[]"},
      {{"/w"}, R"j([{"store":"pages","folder":"/w","error":"No space left on device (os error 28)"}])j"},
      {{"/c", "/w"},
       R"j([{"store":"settings","folder":"/c","error":"No space left on device (os error 28)"},)j"
       R"j({"store":"pages","folder":"/w","error":"No space left on device (os error 28)"}])j"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(check_stores(folders, refusing(c.full))).dump(), c.reply);
}

TEST(StoreCheck, TheRealWriteLeavesNothingBehindAndFailsWhereNoFolderCanBe) {
  TestApp t;
  const fs::path fine = t.dir.path() / "config";
  const fs::path blocked = t.dir.path() / "blocked";
  std::ofstream(blocked) << "a file where the folder should be";
  EXPECT_TRUE(try_write(fine));  // the folder is made when missing
  EXPECT_TRUE(fs::is_empty(fine));
  const auto refused = try_write(blocked);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Not a directory"), std::string::npos) << refused.error();
}

// What the page is told: the folder of its store refuses the write.
TEST(StoreCheck, ThePageHearsWhichStoreCannotBeWritten) {
  TestApp t;
  t.manage_state();
  auto fine = t.invoke("main", "storage_check");
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ(fine->dump(), "[]");

  const fs::path webview = t.dir.path() / "webview";
  // A stream cannot open a path that is a folder, so the folder goes first; a missing one is no
  // error here.
  fs::remove_all(webview);
  std::ofstream(webview) << "in the way";
  auto told = t.invoke("main", "storage_check");
  // A store that refuses is part of a successful reply, not a failure of the command.
  ASSERT_TRUE(told) << told.error();
  ASSERT_EQ(told->size(), 1u) << told->dump();
  EXPECT_EQ((*told)[0]["store"], "pages");
  EXPECT_EQ((*told)[0]["folder"], webview.string());
  EXPECT_NE((*told)[0]["error"].get<std::string>().find("Not a directory"), std::string::npos);
}

}  // namespace
}  // namespace tessik::desktop::storage
