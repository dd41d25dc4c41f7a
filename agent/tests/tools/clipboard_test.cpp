#include "tools/clipboard.h"

#include <gtest/gtest.h>

#include "support/async.h"
#include "test_support/fake_clipboard.h"
#include "test_support/run_async.h"

namespace tessik::tools::clipboard {
namespace {

using nlohmann::json;

class ClipboardToolsTest : public ::testing::Test {
 protected:
  Result<std::string> read(const json& args = json::object()) {
    return test::run_async(async, read_clipboard(args, clipboard));
  }
  Result<std::string> write(const json& args) { return test::run_async(async, write_clipboard(args, clipboard)); }

  support::Runtime async{1};
  test::FakeClipboard clipboard;
};

TEST_F(ClipboardToolsTest, Reading) {
  EXPECT_EQ(*read(), "(clipboard has no text)");
  clipboard.set("");
  EXPECT_EQ(*read(), "(clipboard has no text)");
  clipboard.set("  spaced\n");
  EXPECT_EQ(*read(), "  spaced\n");
  EXPECT_EQ(*read(json::array()), "  spaced\n");
  clipboard.set(std::string("bad \xff byte"));
  EXPECT_EQ(*read(), "bad \uFFFD byte");

  clipboard.set(std::string(100'000, 'a'));
  EXPECT_EQ(read()->size(), 100'000u);
  clipboard.set(std::string(100'001, 'a'));
  EXPECT_EQ(*read(), std::string(100'000, 'a') + "\n\u2026 [truncated 1 characters]");

  EXPECT_EQ(read({{"format", "text"}}).error(), "invalid arguments: unknown field `format`, there are no fields");
  EXPECT_EQ(read(json(nullptr)).error(), "invalid arguments: invalid type: null, expected struct NoArgs");
  clipboard.fail_with("xclip timed out");
  EXPECT_EQ(read().error(), "xclip timed out");
}

TEST_F(ClipboardToolsTest, Writing) {
  EXPECT_EQ(*write({{"text", ""}}), "Copied 0 characters to the clipboard");
  EXPECT_EQ(clipboard.text(), "");
  EXPECT_EQ(*write({{"text", "é"}}), "Copied 1 characters to the clipboard");
  EXPECT_EQ(*write(json::array({"  as given  "})), "Copied 12 characters to the clipboard");
  EXPECT_EQ(clipboard.text(), "  as given  ");

  std::string limit;
  for (int i = 0; i < 100'000; ++i) limit += "é";
  EXPECT_EQ(*write({{"text", limit}}), "Copied 100000 characters to the clipboard");
  EXPECT_EQ(write({{"text", limit + "x"}}).error(), "invalid arguments: text is longer than 100000 characters");
  EXPECT_EQ(write({{"text", std::string("a\0b", 3)}}).error(), "invalid arguments: text contains a NUL byte");
  EXPECT_EQ(write(json::object()).error(), "invalid arguments: missing field `text`");
  EXPECT_EQ(clipboard.text(), limit);

  clipboard.fail_with("could not start xclip: No such file or directory (os error 2)");
  EXPECT_EQ(write({{"text", "x"}}).error(), "could not start xclip: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tessik::tools::clipboard
