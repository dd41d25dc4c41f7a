/*
 * Runs the clipboard code against a shell script that plays xclip, so that answers, errors and
 * delays can be chosen freely. A read first asks for the list of targets and fetches the text only
 * if UTF8_STRING is among them. A write feeds the text to standard input, then asks for the
 * targets until the text is on offer and reads it back. The script logs its arguments, which lets
 * the tests check the calls and their order.
 */
#include "platform/linux/xclip_clipboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/async.h"
#include "support/process.h"
#include "test_support/child_process.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"

namespace tessik::platform {
namespace {

// A file that cannot be opened gives an empty string, so a log that was never written reads as no
// calls.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class XclipTest : public ::testing::Test {
 protected:
  // A stand-in for xclip that logs its arguments and answers from a script.
  XclipClipboard fake(const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    // The log line comes before the body, so a call is recorded even if the body fails or hangs.
    // Each fake is written under the same name and shares one log, so use one up before making the
    // next.
    const auto program =
        test::write_script(dir.path(), "xclip", "echo \"$@\" >> " + (dir.path() / "args").string() + "\n" + body);
    return XclipClipboard({.program = program.string(), .time_limit = limit});
  }
  std::string args() { return read_all(dir.path() / "args"); }

  test::TempDir dir;
  support::Runtime async{1};
};

TEST_F(XclipTest, ReadsTheTextTarget) {
  // The arguments are "-selection clipboard -o -target NAME", which makes $3 the direction and $5
  // the target. The octal bytes \303\251 are é in UTF-8.
  auto clipboard = fake(R"(case "$5" in
  TARGETS) printf 'TARGETS\nimage/png\nUTF8_STRING\n' ;;
  UTF8_STRING) printf 'h\303\251llo' ;;
esac)");
  const auto text = test::run_async(async, clipboard.read_text());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, std::optional<std::string>("h\u00e9llo"));
  EXPECT_EQ(args(), "-selection clipboard -o -target TARGETS\n-selection clipboard -o -target UTF8_STRING\n");
}

TEST_F(XclipTest, NoTextIsNotAnError) {
  // In the third script the text is listed but refused when fetched, as when the clipboard changes
  // hands between the two calls. That too means no text.
  const char* scripts[] = {
      "printf 'TARGETS\\nimage/png\\n'",                         // a picture only
      "echo 'Error: target TARGETS not available' >&2; exit 1",  // nobody owns the clipboard
      R"(case "$5" in TARGETS) echo UTF8_STRING ;; *) echo 'Error: target UTF8_STRING not available' >&2; exit 1 ;; esac)",
  };
  for (const char* script : scripts) {
    auto clipboard = fake(script);
    const auto text = test::run_async(async, clipboard.read_text());
    ASSERT_TRUE(text.ok()) << script << ": " << text.error();
    EXPECT_EQ(*text, std::nullopt) << script;
  }
}

TEST_F(XclipTest, Failures) {
  // Reading all input first lets the write finish, so the exit status is reported and not a broken
  // pipe. The blanks around the message must be trimmed.
  auto no_display = fake("cat > /dev/null; echo \"  Error: Can't open display: (null)  \" >&2; exit 1");
  EXPECT_EQ(test::run_async(async, no_display.read_text()).error(),
            "xclip exited with exit status: 1: Error: Can't open display: (null)");
  EXPECT_EQ(test::run_async(async, no_display.write_text("x")).error(),
            "xclip exited with exit status: 1: Error: Can't open display: (null)");
  // With nothing on standard error the message ends after the status.
  auto silent = fake("cat > /dev/null; exit 3");
  EXPECT_EQ(test::run_async(async, silent.write_text("x")).error(), "xclip exited with exit status: 3");
  // Ending before it takes the text: the reason comes from asking again.
  auto refusing = fake(R"(case "$3" in
  -i) exec 0<&-; sleep 0.2; exit 1 ;;
  *) echo "Error: Can't open display: :9" >&2; exit 1 ;;
esac)");
  // 1 MiB is more than a pipe holds by default, so the write is still under way when the script
  // closes its input. A short text would fit in the pipe and the write would succeed.
  EXPECT_EQ(test::run_async(async, refusing.write_text(std::string(1 << 20, 'x'))).error(),
            "xclip exited with exit status: 1: Error: Can't open display: :9");
  // Here asking again succeeds and gives no reason, so the pipe error itself is reported.
  auto gone = fake(R"(case "$3" in -i) exec 0<&-; sleep 0.2; exit 1 ;; *) exit 0 ;; esac)");
  EXPECT_EQ(test::run_async(async, gone.write_text(std::string(1 << 20, 'x'))).error(),
            "could not write to xclip: Broken pipe (os error 32)");

  XclipClipboard missing({.program = (dir.path() / "missing").string()});
  EXPECT_EQ(test::run_async(async, missing.read_text()).error(),
            "could not start xclip: No such file or directory (os error 2)");

  auto hanging = fake("sleep 30", std::chrono::milliseconds(200));
  EXPECT_EQ(test::run_async(async, hanging.read_text()).error(), "xclip timed out");
}

TEST_F(XclipTest, WritesTheTextOnStandardInput) {
  // It keeps the text in a file and gives it back once asked for the third
  // time, as a new owner that takes the clipboard a moment late.
  const auto written = (dir.path() / "written").string();
  const auto asked = (dir.path() / "asked").string();
  // The pattern joins direction and target. Each TARGETS call adds a line to the second file, and
  // only from the third line on is UTF8_STRING printed. The final exit 0 is needed because the
  // failed count test would otherwise end the first two calls with status 1.
  auto clipboard = fake(fmt::format(R"(case "$3$5" in
  -iUTF8_STRING) cat > {0} ;;
  -oTARGETS) echo x >> {1}; [ $(wc -l < {1}) -ge 3 ] && echo UTF8_STRING ;;
  -oUTF8_STRING) cat {0} ;;
esac
exit 0)",
                                    written, asked));
  ASSERT_TRUE(test::run_async(async, clipboard.write_text("line 1\nline 2")).ok());
  EXPECT_EQ(read_all(written), "line 1\nline 2");
  EXPECT_EQ(args(),
            "-selection clipboard -i -target UTF8_STRING\n"
            "-selection clipboard -o -target TARGETS\n"
            "-selection clipboard -o -target TARGETS\n"
            "-selection clipboard -o -target TARGETS\n"
            "-selection clipboard -o -target UTF8_STRING\n");
}

}  // namespace
}  // namespace tessik::platform
