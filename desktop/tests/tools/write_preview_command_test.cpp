#include "desktop/tools/write_preview_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/tool_fixture.h"

namespace tessik::desktop::tools {
namespace {

using test::error_of;

class WritePreviewCommandTest : public test::ToolShellTest {
 protected:
  commands::Outcome preview(const std::filesystem::path& path) {
    return t.invoke("main", "tool_write_preview", {{"args", {{"path", path.string()}, {"content", "hello"}}}});
  }
};

// The card asks as the call waits: the folders allowed then are the ones
// checked, as they will be when the call runs.
TEST_F(WritePreviewCommandTest, ChecksTheFoldersAllowedNow) {
  std::ofstream(allowed / "out.txt") << "old text";
  const auto file = allowed / "out.txt";
  auto shown = preview(file);
  ASSERT_TRUE(shown) << error_of(shown);
  EXPECT_EQ(shown->dump(), fmt::format(R"({{"path":"{}","contentBytes":5,"replacesBytes":8,"refusal":null}})",
                                       file.string()));

  const auto elsewhere = t.dir.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  ASSERT_TRUE(settings::save(t.settings_path(), {{elsewhere.string()}}));
  shown = preview(file);
  ASSERT_TRUE(shown) << error_of(shown);
  EXPECT_EQ((*shown)["refusal"], "path is outside the folders allowed on this Mac");
  EXPECT_EQ((*shown)["replacesBytes"], nullptr);
}

// Settings that do not read stop the call before the tool: the card says
// the call's own sentence.
TEST_F(WritePreviewCommandTest, FoldersThatCannotBeReadAreTheRefusal) {
  std::ofstream(t.settings_path()) << "{ not json";
  const auto shown = preview(allowed / "out.txt");
  ASSERT_TRUE(shown) << error_of(shown);
  const auto executed = t.invoke(
      "main", "tool_execute",
      {{"id", "c1"}, {"tool", "write_text_file"}, {"args", {{"path", (allowed / "out.txt").string()}, {"content", "hello"}}}});
  ASSERT_TRUE(executed) << error_of(executed);
  ASSERT_TRUE((*shown)["refusal"].is_string());
  EXPECT_EQ((*shown)["refusal"], (*executed)["error"]);
  EXPECT_EQ((*shown)["path"], (allowed / "out.txt").string());
}

}  // namespace
}  // namespace tessik::desktop::tools
