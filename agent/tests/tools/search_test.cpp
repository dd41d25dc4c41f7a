/*
 * Checks the file search on real files in temporary folders. Most tests call spotlight_search with
 * a folder policy and compare the answer text: which paths match, in what order, how many, and
 * that none leads outside the allowed folders. The FolderSearch tests go one layer down, to the
 * splitting of a query into words and to the budget that stops a walk early.
 */
#include "tools/search.h"

#include <gtest/gtest.h>

#include "platform/folder_search.h"
#include "support/async.h"
#include "test_support/run_async.h"
#include "tools/file_tools_fixture.h"

namespace tessik::tools::files {
namespace {

using nlohmann::json;

class SearchTest : public test::FileToolsTest {
 protected:
  // Takes the policy as a parameter for tests that need other folders; the overload below uses the
  // one from the fixture.
  Result<std::string> search(const json& args, const policy::Policy& folders) {
    return test::run_async(async, spotlight_search(args, folders, pool));
  }
  Result<std::string> search(const json& args) { return search(args, *policy); }

  support::Runtime async{2};
  support::BlockingPool pool{2};
};

// Matches directly in the folder come before deeper ones, and by name within a level. Hidden
// folders are skipped, a link leading outside is left out although its name matches, and
// budgets/plan.txt is missing because a parent's name does not count for the files in it.
TEST_F(SearchTest, MatchesNamesAndTextsNearestFirst) {
  write(allowed / "deep" / "er" / "Budget-2024.md", "");
  write(allowed / "budget.txt", "");
  write(allowed / "notes.txt", "The BUDGET for next year");
  write(allowed / "picture.png", std::string("budget\xff\xfe", 8));  // not text: names only
  write(allowed / "other.txt", "nothing here");
  write(allowed / ".hidden" / "budget.txt", "");
  write(allowed / "budgets" / "plan.txt", "");
  std::filesystem::create_symlink(outside / "secret.txt", allowed / "budget-link-outside");

  const auto found = search({{"query", "budget"}});
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found,
            fmt::format("{0}/budget.txt\n{0}/budgets\n{0}/notes.txt\n{0}/deep/er/Budget-2024.md", allowed.string()));

  // Every word must appear, in the name or the text; a quoted phrase is one word.
  EXPECT_EQ(*search({{"query", "next budget"}}), (allowed / "notes.txt").string());
  // The text has both words, but not next to each other in this order, so the phrase fails where
  // the separate words above succeed.
  EXPECT_EQ(*search({{"query", "\"year budget\""}}), "(no matches)");
  EXPECT_EQ(*search({{"query", "\"for next\""}}), (allowed / "notes.txt").string());
  EXPECT_EQ(*search({{"query", "unheard-of"}}), "(no matches)");
  expect_outside_untouched();
}

TEST_F(SearchTest, LimitsAndArguments) {
  for (int i = 0; i < 25; ++i) write(allowed / fmt::format("match-{:02}.txt", i), "");
  // The answer has no newline after its last path, so the lines are one more than the newlines.
  const auto count_lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n') + 1; };
  EXPECT_EQ(count_lines(*search({{"query", "match"}})), 20);
  EXPECT_EQ(count_lines(*search({{"query", "match"}, {"limit", 50}})), 25);
  // The two-digit numbers make name order the same as number order, so the first match is certain.
  EXPECT_EQ(*search({{"query", "match"}, {"limit", 1}}), (allowed / "match-00.txt").string());
  EXPECT_EQ(count_lines(*search(json::array({"match"}))), 20);
  EXPECT_EQ(count_lines(*search(json::array({"match", 2}))), 2);

  const struct {
    json args;
    std::string error;
  } cases[] = {
      {{{"query", "match"}, {"limit", 0}}, "invalid arguments: limit must be between 1 and 50"},
      {{{"query", "match"}, {"limit", 51}}, "invalid arguments: limit must be between 1 and 50"},
      {{{"query", "match"}, {"limit", nullptr}}, "invalid arguments: invalid type: null, expected u64"},
      {{{"query", "match"}, {"limit", -1}}, "invalid arguments: invalid value: integer `-1`, expected u64"},
      {{{"query", "match"}, {"limit", 1.5}}, "invalid arguments: invalid type: floating point `1.5`, expected u64"},
      {{{"query", " -rf now"}}, "invalid arguments: query must not start with '-'"},
      {{{"query", "   "}}, "invalid arguments: query must not be empty"},
      {{{"query", std::string(201, 'q')}}, "invalid arguments: query is longer than 200 characters"},
      {{{"query", std::string("a\0b", 3)}}, "invalid arguments: query contains a NUL byte"},
      {json::object(), "invalid arguments: missing field `query`"},
      {{{"query", "x"}, {"max", 1}}, "invalid arguments: unknown field `max`, expected `query` or `limit`"},
  };
  for (const auto& c : cases) EXPECT_EQ(search(c.args).error(), c.error) << c.args.dump();
  // The longest query accepted. It matches nothing, and finding nothing is still a success.
  EXPECT_TRUE(search({{"query", std::string(200, 'q')}}).ok());

  // A policy without folders is an error with advice, not an empty result.
  EXPECT_EQ(search({{"query", "match"}}, *policy::Policy::create({})).error(),
            "no folders are allowed on this Mac; add one in Tessik first");
}

TEST_F(SearchTest, EachPathOnceAndOnlyInsideTheAllowedFolders) {
  write(allowed / "sub" / "report.txt", "");
  write(outside / "report-outside.txt", "");
  std::filesystem::create_symlink(allowed / "sub" / "report.txt", allowed / "sub" / "z-report-link");
  std::filesystem::create_symlink(outside / "report-outside.txt", allowed / "report-escape");
  // The first folder lies inside the second, so a walk of both meets report.txt twice, and the
  // link in sub leads to it once more. Still, one line is expected.
  const auto nested = policy::Policy::create({allowed / "sub", allowed});
  ASSERT_TRUE(nested.ok());
  // The link names the file already found, and the escape leaves the folders.
  EXPECT_EQ(*search({{"query", "report"}}, *nested), (allowed / "sub" / "report.txt").string());
}

// Words are lowercased, accented letters included. Quotes keep the spaces inside a phrase as they
// are, here two of them, and a quote that is never closed runs to the end of the query.
TEST(FolderSearch, QueryWords) {
  EXPECT_EQ(platform::SearchQuery::parse("  Foo \t\"Bar  Baz\" ÉTÉ ").terms,
            (std::vector<std::string>{"foo", "bar  baz", "été"}));
  EXPECT_EQ(platform::SearchQuery::parse("\"unclosed phrase").terms, std::vector<std::string>{"unclosed phrase"});
}

TEST(FolderSearch, StopsWhenToldOrWhenTheBudgetIsSpent) {
  test::TempDir dir;
  // Each stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the search starts. The word is only in the text and hit only in the name, so a query
  // selects one way of matching.
  for (int i = 0; i < 10; ++i) std::ofstream(dir.path() / fmt::format("hit-{}.txt", i)) << "word";
  const auto query = platform::SearchQuery::parse("hit");
  std::vector<std::filesystem::path> found;
  const auto collect = [&](const std::filesystem::path& p) {
    found.push_back(p);
    return true;
  };

  // The flag is set before the walk begins, so not even the first entry may be reported.
  platform::SearchBudget stopped;
  stopped.stop = true;
  platform::search_folder(dir.path(), query, stopped, collect);
  EXPECT_TRUE(found.empty());

  platform::SearchBudget three;
  // Ten files match by name, but the walk may look at only three entries.
  three.entries_left = 3;
  platform::search_folder(dir.path(), query, three, collect);
  EXPECT_EQ(found.size(), 3u);

  // Texts are read only while the byte budget lasts.
  found.clear();
  platform::SearchBudget bytes;
  // Each text is 4 bytes long, so 8 bytes pay for reading two files; the other eight can no longer
  // match by content.
  bytes.content_bytes_left = 8;
  platform::search_folder(dir.path(), platform::SearchQuery::parse("word"), bytes, collect);
  EXPECT_EQ(found.size(), 2u);
}

}  // namespace
}  // namespace tessik::tools::files
