/*
 * Checks how JSON arguments for notes, mail and messages become the argument vectors of
 * AppleScript programs, and what the tools answer once a script has run. The table tests call the
 * functions that build a vector, check an address or make a note's HTML, and need no process. The
 * fixture at the end runs the whole tools against a fake osascript, then reads back the script and
 * arguments it received and compares the reply built from its output.
 */
#include "tools/notes_mail_messages.h"

#include <gtest/gtest.h>

#include "support/async.h"
#include "test_support/fake_program.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"

namespace tessik::tools::personal {
namespace {

using nlohmann::json;
using Argv = std::vector<std::string>;

// Flattens a result into one string, so a table can hold either outcome. The items "Hi" and ""
// give [Hi][], which keeps empty items and the borders between items visible; a failure gives its
// error text.
std::string joined(const Result<Argv>& argv) {
  if (!argv) return argv.error();
  std::string out;
  for (const auto& item : *argv) out += "[" + item + "]";
  return out;
}

// A line becomes one div, and an empty line holds a br. A line break at the end opens one more
// empty line, so "x\n" gives a div for x and one with a br. CRLF counts as one break, while a lone
// CR stays in the text. Two spaces are not an empty line and are kept.
TEST(NoteHtmlTest, LinesBecomeDivsAndMarkupIsEscaped) {
  const struct {
    std::string title, body, html;
  } cases[] = {
      {"Plan", "a & b\n\nc", "<div><h1>Plan</h1></div><div>a &amp; b</div><div><br></div><div>c</div>"},
      {"T", "", "<div><h1>T</h1></div><div><br></div>"},
      {"T", "x\n", "<div><h1>T</h1></div><div>x</div><div><br></div>"},
      {"T", "x\r\ny\r\n", "<div><h1>T</h1></div><div>x</div><div>y</div><div><br></div>"},
      {"T", "x\ry", "<div><h1>T</h1></div><div>x\ry</div>"},
      {"T", "  ", "<div><h1>T</h1></div><div>  </div>"},
      {"<b>", "\"it's\" <i>", "<div><h1>&lt;b&gt;</h1></div><div>&quot;it&#39;s&quot; &lt;i&gt;</div>"},
  };
  for (const auto& c : cases) EXPECT_EQ(note_html(c.title, c.body), c.html) << c.body;
}

// The vector is the note's HTML and then the folder, which is an empty item when it is absent or
// null. The title is checked before the body: with an empty title and a body of 20001 characters,
// the title is reported. The body limit applies to the text given and not to the longer HTML, so
// 20000 characters still pass once the tags are added.
TEST(NoteArgvTest, ChecksInOrder) {
  const struct {
    json args;
    std::string result;
  } cases[] = {
      {{{"title", " Plan "}, {"body", "a\r\nb"}}, "[<div><h1>Plan</h1></div><div>a</div><div>b</div>][]"},
      {{{"title", "P"}, {"body", ""}, {"folder", " Work "}}, "[<div><h1>P</h1></div><div><br></div>][Work]"},
      {{{"title", "P"}, {"body", std::string(20'000, 'b')}, {"folder", nullptr}},
       "[<div><h1>P</h1></div><div>" + std::string(20'000, 'b') + "</div>][]"},
      {{{"title", "P"}, {"body", std::string(20'001, 'b')}}, "invalid arguments: body is longer than 20000 characters"},
      {{{"title", ""}, {"body", std::string(20'001, 'b')}}, "invalid arguments: title must not be empty"},
      {{{"title", "P"}, {"body", "b"}, {"folder", std::string(101, 'f')}},
       "invalid arguments: folder is longer than 100 characters"},
      {{{"title", "P"}}, "invalid arguments: missing field `body`"},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(note_argv(c.args)), c.result) << c.args.dump();
}

// The cases need exactly one @ with something before it, and a domain that contains a dot but
// neither starts nor ends with one. The part before the @ is treated more loosely and may start
// with a dot. White space and control characters are refused, also at the end, so the address is
// not trimmed first. "@example.com" has 12 characters, so 242 letters before it reach the limit of
// 254.
TEST(EmailAddressTest, TheAddressRule) {
  const struct {
    std::string address;
    bool valid;
  } cases[] = {
      {"ana@example.com", true},
      {".ana@example.com", true},
      {"ana+tag@mail.example.org", true},
      {"ana.example.com", false},
      {"@example.com", false},
      {"ana@localhost", false},
      {"ana@ex@ample.com", false},
      {"ana@.example.com", false},
      {"ana@example.com.", false},
      {"ana @example.com", false},
      {"ana@example.com\t", false},
      {"ana@exa\xc2\xa0mple.com", false},  // a no-break space
      {"ana@example.com\x7f", false},
      {std::string(243, 'a') + "@example.com", false},  // 255 characters
      {std::string(242, 'a') + "@example.com", true},   // 254 characters
  };
  for (const auto& c : cases) EXPECT_EQ(valid_email(c.address), c.valid) << c.address;
}

// The vector is subject, body, number of To addresses, number of Cc addresses, then the addresses
// themselves. The counts mark where To ends: with 2 and 3, the first two of the five addresses are
// To and the rest Cc. The subject is trimmed, the body is not.
TEST(MailArgvTest, CountsThenToThenCc) {
  const json to2 = json::array({"a@x.org", "b@x.org"});
  // Several refusals break more than one rule, which fixes the order of the checks. The counts
  // come first, so 21 Cc entries are reported before the bad To address. The To addresses come
  // before Cc and the subject, so to-bad is named and cc-bad is not. A quoted address is cut to 60
  // characters, as the 80 letters q show.
  const struct {
    json args;
    std::string result;
  } cases[] = {
      {{{"to", to2}, {"subject", " Hi "}, {"body", " body "}, {"cc", json::array({"c@x.org", "d@x.org", "e@x.org"})}},
       "[Hi][ body ][2][3][a@x.org][b@x.org][c@x.org][d@x.org][e@x.org]"},
      {json::array({json::array({"a@x.org"}), "S", ""}), "[S][][1][0][a@x.org]"},
      // An optional key may be null: no Cc, as when it is absent.
      {{{"to", to2}, {"subject", "S"}, {"body", ""}, {"cc", nullptr}}, "[S][][2][0][a@x.org][b@x.org]"},
      {json::array({json::array({"a@x.org"}), "S", "", nullptr}), "[S][][1][0][a@x.org]"},
      {{{"to", json::array()}, {"subject", ""}, {"body", ""}},
       "invalid arguments: to needs 1-20 addresses and cc at most 20"},
      {{{"to", json(std::vector<std::string>(21, "a@x.org"))}, {"subject", "S"}, {"body", ""}},
       "invalid arguments: to needs 1-20 addresses and cc at most 20"},
      {{{"to", json::array({"bad"})}, {"subject", "S"}, {"body", ""}, {"cc", json(std::vector<std::string>(21, "x"))}},
       "invalid arguments: to needs 1-20 addresses and cc at most 20"},
      {{{"to", json::array({"a@x.org", "to-bad"})}, {"subject", ""}, {"body", ""}, {"cc", json::array({"cc-bad"})}},
       "invalid arguments: \"to-bad\" is not an email address"},
      {{{"to", json::array({std::string(80, 'q')})}, {"subject", "S"}, {"body", ""}},
       "invalid arguments: \"" + std::string(60, 'q') + "\" is not an email address"},
      {{{"to", to2}, {"subject", "  "}, {"body", ""}}, "invalid arguments: subject must not be empty"},
      {{{"to", to2}, {"subject", "S"}, {"body", std::string(50'001, 'b')}},
       "invalid arguments: body is longer than 50000 characters"},
      {{{"to", "a@x.org"}, {"subject", "S"}, {"body", ""}},
       "invalid arguments: invalid type: string \"a@x.org\", expected a sequence"},
      {{{"to", to2}, {"subject", "S"}, {"body", ""}, {"bcc", to2}},
       "invalid arguments: unknown field `bcc`, expected one of `to`, `subject`, `body`, `cc`"},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(mail_argv(c.args)), c.result) << c.args.dump();
}

TEST(MessageArgvTest, RecipientAndText) {
  // The recipient is trimmed before its length is checked, so " ab " counts as 2 characters and is
  // too short. The literal with the control character is split in two because b and c are hex
  // digits and would otherwise become part of the \x01 escape. A text of spaces alone is empty
  // after trimming.
  const struct {
    json args;
    std::string result;
  } cases[] = {
      {{{"to", " +15551234567 "}, {"text", " hello "}}, "[+15551234567][hello]"},
      {{{"to", " ab "}, {"text", "t"}}, "invalid arguments: to must be a phone number or Apple ID of 3-100 characters"},
      {{{"to",
         "a\x01"
         "bc"},
        {"text", "t"}},
       "invalid arguments: to must be a phone number or Apple ID of 3-100 characters"},
      {{{"to", std::string(101, '1')}, {"text", "t"}}, "invalid arguments: to is longer than 100 characters"},
      {{{"to", "ana@icloud.com"}, {"text", "   "}}, "invalid arguments: text must not be empty"},
      {{{"to", "ana@icloud.com"}, {"text", std::string(5001, 't')}},
       "invalid arguments: text is longer than 5000 characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(message_argv(c.args)), c.result) << c.args.dump();
}

// Runs the tools with the fake program in place of osascript. The members depend on each other in
// this order: osascript is made in dir, and options takes its path from osascript.
class MessagingToolsTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::FakeProgram osascript{dir.path(), "osascript"};
  script::ScriptOptions options{.program = osascript.program()};
  support::Runtime async{1};
};

TEST_F(MessagingToolsTest, EachToolRunsItsScriptWithItsVector) {
  // The newline at the end of the output must not show up in the id of the reply.
  osascript.answer("x-coredata://note/p1\n");
  EXPECT_EQ(*test::run_async(async, notes_create({{"title", "<b>"}, {"body", "x"}}, options)),
            "Created note (id x-coredata://note/p1)");
  EXPECT_EQ(osascript.input(), kNotesScript);
  // The leading "-" makes osascript read the script from standard input, with the items after it
  // passed to the script. The empty last item is the folder that was not given.
  EXPECT_EQ(osascript.arguments(), (Argv{"-", "<div><h1>&lt;b&gt;</h1></div><div>x</div>", ""}));

  osascript.answer("sent\n");
  const json mail = {{"to", json::array({"a@x.org", "b@x.org"})},
                     {"subject", " Plan "},
                     {"body", "b"},
                     {"cc", json::array({"c@x.org", "d@x.org", "e@x.org"})}};
  // The reply uses the trimmed subject and counts only the To addresses: 2, not the 5 that include
  // Cc.
  EXPECT_EQ(*test::run_async(async, mail_send(mail, options)), "Sent \"Plan\" to 2 recipient(s) from Mail");
  EXPECT_EQ(osascript.input(), kMailScript);
  // The nine are subject, body, two counts and five addresses.
  EXPECT_EQ(osascript.arguments().size(), 10u);  // "-" and nine items

  EXPECT_EQ(*test::run_async(async, messages_send({{"to", " ana@icloud.com "}, {"text", "hi"}}, options)),
            "Sent a message to ana@icloud.com through Messages");
  EXPECT_EQ(osascript.input(), kMessagesScript);
  EXPECT_EQ(osascript.arguments(), (Argv{"-", "ana@icloud.com", "hi"}));

  // The program exits with status 1, and -1743 is the code macOS gives when a program may not
  // control another one. The tool must answer with an explanation of that instead of the raw text.
  osascript.answer("", 1, "Mail got an error: (-1743)");
  EXPECT_TRUE(test::run_async(async, mail_send(mail, options)).error().starts_with("macOS blocked this"));
}

}  // namespace
}  // namespace tessik::tools::personal
