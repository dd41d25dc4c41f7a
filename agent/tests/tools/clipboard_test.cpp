/*
 * Runs the two clipboard tools against a fake clipboard and checks their replies word for word.
 * The fixture's read and write start the asynchronous tool and wait for its result, so a test sets
 * the fake's state, calls a tool and looks at the reply or at the fake again. Limits are tested on
 * both sides of 100,000 characters: a long read is cut and says so, while a long write is refused.
 */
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
    return test::run_async(async, read_clipboard(args, clipboard, pool));
  }
  Result<std::string> write(const json& args) {
    return test::run_async(async, write_clipboard(args, clipboard, pool));
  }

  support::Runtime async{1};
  support::BlockingPool pool{1};
  test::FakeClipboard clipboard;
};

TEST_F(ClipboardToolsTest, Reading) {
  // A clipboard that was never filled and one that holds an empty string give the same reply.
  EXPECT_EQ(*read(), "(clipboard has no text)");
  clipboard.set("");
  EXPECT_EQ(*read(), "(clipboard has no text)");
  clipboard.set("  spaced\n");
  EXPECT_EQ(*read(), "  spaced\n");
  // An empty array also counts as no arguments, while null is refused further down.
  EXPECT_EQ(*read(json::array()), "  spaced\n");
  // The byte 0xFF cannot occur in UTF-8, so the reply carries U+FFFD in its place instead of
  // failing.
  clipboard.set(std::string("bad \xff byte"));
  EXPECT_EQ(*read(), "bad \uFFFD byte");

  clipboard.set(std::string(100'000, 'a'));
  EXPECT_EQ(read()->size(), 100'000u);
  // One character over the limit: the first 100,000 are kept and the note counts only the one left
  // out.
  clipboard.set(std::string(100'001, 'a'));
  EXPECT_EQ(*read(), std::string(100'000, 'a') + "\n\u2026 [truncated 1 characters]");

  EXPECT_EQ(read({{"format", "text"}}).error(), "invalid arguments: unknown field `format`, there are no fields");
  EXPECT_EQ(read(json(nullptr)).error(), "invalid arguments: invalid type: null, expected struct NoArgs");
}

TEST_F(ClipboardToolsTest, FailuresSpeakAsTheClipboardProgramsDid) {
  using platform::ClipboardFailure;
  struct Case {
    ClipboardFailure failure;
    const char* read;
    const char* write;
  };
  // NotTaken is worded differently by direction: a read reports that the program could not start,
  // a write that it failed. A timeout leaves the detail text out.
  for (const auto& c : {Case{ClipboardFailure::NoDisplay, "could not start pbpaste: cannot open the X display :9",
                             "could not start pbcopy: cannot open the X display :9"},
                        Case{ClipboardFailure::TimedOut, "pbpaste timed out", "pbcopy timed out"},
                        Case{ClipboardFailure::NotTaken, "could not start pbpaste: cannot open the X display :9",
                             "pbcopy failed: cannot open the X display :9"}}) {
    // Set once for both calls, so the fake has to keep failing after the read.
    clipboard.fail_with(c.failure, "cannot open the X display :9");
    EXPECT_EQ(read().error(), c.read);
    EXPECT_EQ(write({{"text", "x"}}).error(), c.write);
  }
}

TEST_F(ClipboardToolsTest, Writing) {
  EXPECT_EQ(*write({{"text", ""}}), "Copied 0 characters to the clipboard");
  EXPECT_EQ(clipboard.text(), "");
  EXPECT_EQ(*write({{"text", "é"}}), "Copied 1 characters to the clipboard");
  // The eight characters of "as given" and four spaces make 12; the spaces are neither trimmed nor
  // left out of the count.
  EXPECT_EQ(*write(json::array({"  as given  "})), "Copied 12 characters to the clipboard");
  EXPECT_EQ(clipboard.text(), "  as given  ");

  // Each é takes two bytes, so this text is 200,000 bytes but 100,000 characters. It is accepted,
  // which shows that the limit counts characters.
  std::string limit;
  for (int i = 0; i < 100'000; ++i) limit += "é";
  EXPECT_EQ(*write({{"text", limit}}), "Copied 100000 characters to the clipboard");
  EXPECT_EQ(write({{"text", limit + "x"}}).error(), "invalid arguments: text is longer than 100000 characters");
  EXPECT_EQ(write({{"text", std::string("a\0b", 3)}}).error(), "invalid arguments: text contains a NUL byte");
  EXPECT_EQ(write(json::object()).error(), "invalid arguments: missing field `text`");
  // The three refused writes left the last accepted text in place.
  EXPECT_EQ(clipboard.text(), limit);
}

}  // namespace
}  // namespace tessik::tools::clipboard
