/*
 * Tests keyboard and mouse tools through a recorder that notes each event as text, so a test can
 * compare the exact order of presses and releases. Shortcut parsing is checked by itself first.
 * The fixture then puts the recorder into Services, runs press_keys and ui_type and looks at both
 * the reply and the events, also when the recorder is told to fail at a given step. The last test
 * calls the helpers click_at and command_chord directly on a recorder, without Services.
 */
#include "tools/input.h"

#include <gtest/gtest.h>

#include "test_support/fake_clipboard.h"
#include "test_support/fake_screen.h"
#include "test_support/recording_input.h"
#include "test_support/run_async.h"

namespace tessik::tools::input {
namespace {

using nlohmann::json;
using test::RecordingInput;

// The shortcut as the recording handle names its keys: "cmd+shift+t".
std::string shown(const Shortcut& s) {
  // Indexed by the modifier's numeric value, so the order here must follow the order of the
  // enumerators.
  static const char* const names[] = {"cmd", "ctrl", "alt", "shift"};
  std::string out;
  for (const auto m : s.modifiers) out += std::string(names[static_cast<int>(m)]) + "+";
  return out + test::key_name(s.key);
}

TEST(InputTest, ShortcutGrammar) {
  // Modifiers keep the order they were written in, and a repeated one counts once, also under
  // another name: opt+option+alt+1 is alt+1. Space is trimmed at the ends only, so "cmd " is an
  // unknown modifier. The length is taken after trimming, which is why three spaces are too short.
  // With "+f12" added, 56 letters make 60 characters and fail on the modifier; 57 make 61 and fail
  // on the length.
  const struct {
    std::string text;
    std::string parsed;  // or the error
  } cases[] = {
      {"Cmd+Shift+T", "cmd+shift+t"},
      {"  cmd+shift+t ", "cmd+shift+t"},
      {"command+shift+t", "cmd+shift+t"},
      {"meta+s", "cmd+s"},
      {"super+s", "cmd+s"},
      {"cmd+cmd+s", "cmd+s"},
      {"shift+ctrl+a", "shift+ctrl+a"},
      {"opt+option+alt+1", "alt+1"},
      {"s", "s"},
      {"return", "return"},
      {"enter", "return"},
      {"delete", "delete"},
      {"backspace", "delete"},
      {"del", "fwddelete"},
      {"f12", "f12"},
      {"f01", "f1"},
      {"ctrl+pagedown", "ctrl+pagedown"},
      {"uparrow", "up"},
      {"cmd + s", "unknown modifier \"cmd \" (use cmd, ctrl, alt or shift)"},
      {"cmd", "shortcut needs a key after the modifiers, for example cmd+s"},
      {"ctrl+shift", "shortcut needs a key after the modifiers, for example cmd+s"},
      {"f13", "unknown key \"f13\""},
      {"f0", "unknown key \"f0\""},
      {"cmd+,", "unknown key \",\""},
      {"ab", "unknown key \"ab\""},
      {"page up", "unknown key \"page up\""},
      {"cmd++", "invalid arguments: shortcut has an empty part"},
      {"+s", "invalid arguments: shortcut has an empty part"},
      {"cmd+", "invalid arguments: shortcut has an empty part"},
      {"hyper+s", "unknown modifier \"hyper\" (use cmd, ctrl, alt or shift)"},
      {"   ", "invalid arguments: shortcut must be 1-60 characters"},
      {std::string(56, 'x') + "+f12",
       "unknown modifier \"" + std::string(56, 'x') + "\" (use cmd, ctrl, alt or shift)"},
      {std::string(57, 'x') + "+f12", "invalid arguments: shortcut must be 1-60 characters"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_shortcut(c.text);
    // The second column holds either the parsed shortcut or the error, so one comparison covers
    // both kinds of case.
    EXPECT_EQ(parsed ? shown(*parsed) : parsed.error(), c.parsed) << c.text;
  }
}

class InputToolsTest : public ::testing::Test {
 protected:
  Result<std::string> run(support::awaitable<Result<std::string>> call) {
    return test::run_async(async, std::move(call));
  }
  support::Runtime async{2};
  support::BlockingPool pool{2};
  std::shared_ptr<RecordingInput> input = std::make_shared<RecordingInput>();
  // Shares the recorder with the member input, so a test can read the events after a call. Both
  // pool and input must stay declared above it.
  Services services{.pool = pool, .clipboard = std::make_shared<test::FakeClipboard>(), .input = input};
};

TEST_F(InputToolsTest, PressKeysReleasesModifiersInReverseOnEveryPath) {
  EXPECT_EQ(*run(press_keys({{"shortcut", "Shift+Ctrl+A"}}, services)), "Pressed Shift+Ctrl+A");
  // Pressed in the order written and released in reverse. The reply above repeats the shortcut as
  // the caller spelled it.
  EXPECT_EQ(input->events(), (std::vector<std::string>{"down:shift", "down:ctrl", "click:a", "up:ctrl", "up:shift"}));

  // A step that fails is not recorded. Modifiers already down must still come up, or they would
  // stay held for whatever is typed next; one that failed to go down gets no release, so after
  // down:shift fails only cmd is released.
  const struct {
    std::string failing;
    std::string error;
    std::vector<std::string> events;
  } failures[] = {
      {"click:t", "cannot press the key: refused", {"down:cmd", "down:shift", "up:shift", "up:cmd"}},
      {"down:shift", "cannot press a modifier key: refused", {"down:cmd", "up:cmd"}},
  };
  for (const auto& f : failures) {
    // A new recorder for each case, so its events start out empty.
    auto failing = std::make_shared<RecordingInput>();
    failing->failing = f.failing;
    services.input = failing;
    EXPECT_EQ(run(press_keys(json::array({"cmd+shift+t"}), services)).error(), f.error);
    EXPECT_EQ(failing->events(), f.events) << f.failing;
  }
  EXPECT_EQ(run(press_keys({{"shortcut", "cmd+x"}, {"extra", 1}}, services)).error(),
            "invalid arguments: unknown field `extra`, expected `shortcut`");
  // Here the handle itself cannot be opened, which is reported before any key is touched.
  auto unavailable = std::make_shared<RecordingInput>();
  unavailable->open_error = "cannot open the X display :9";
  services.input = unavailable;
  EXPECT_EQ(run(press_keys({{"shortcut", "s"}}, services)).error(),
            "cannot start keyboard and mouse control: cannot open the X display :9");
  EXPECT_TRUE(unavailable->events().empty());
}

TEST_F(InputToolsTest, UiTypeCountsCharactersAndLimitsTheText) {
  // The é is two bytes but one character, so the reply says 5.
  EXPECT_EQ(*run(ui_type({{"text", "h\u00e9llo"}}, services)), "Typed 5 characters");
  EXPECT_EQ(*run(ui_type({{"text", ""}, {"pressEnter", true}}, services)), "Typed 0 characters and pressed Return");
  // Empty text still reaches the keyboard as an empty "type:" event before Return is pressed.
  EXPECT_EQ(input->events(), (std::vector<std::string>{"type:h\u00e9llo", "type:", "click:return"}));
  EXPECT_TRUE(run(ui_type({{"text", std::string(10'000, 'a')}}, services)));
  EXPECT_EQ(run(ui_type({{"text", std::string(10'001, 'a')}}, services)).error(),
            "invalid arguments: text is longer than 10000 characters");
  EXPECT_EQ(run(ui_type({{"text", std::string("a\0b", 3)}}, services)).error(),
            "invalid arguments: text contains a NUL byte");
  // Leaving pressEnter out is fine, but an explicit null is not taken for false.
  EXPECT_EQ(run(ui_type({{"text", "a"}, {"pressEnter", nullptr}}, services)).error(),
            "invalid arguments: invalid type: null, expected a boolean");
  input->failing = "type";
  EXPECT_EQ(run(ui_type({{"text", "a"}}, services)).error(), "cannot type: the keyboard is gone");
  // The text went in and only Return failed. The error says how far typing got, so the caller can
  // tell that the text is already there.
  input->failing = "click:return";
  EXPECT_EQ(run(ui_type({{"text", "a"}, {"pressEnter", true}}, services)).error(),
            "cannot type: typing stopped after 1 of 1 characters, before Return: refused");
  // Cleared first, since otherwise the Return failure set above would still be in force when the
  // missing focus is tested.
  input->failing.reset();
  input->focus = 0;
  EXPECT_EQ(run(ui_type({{"text", "a"}, {"pressEnter", true}}, services)).error(),
            "cannot type: no window has the keyboard focus");
}

// A typed line break runs a terminal's command line and a control
// character is a shortcut: a text holding any of them is refused whole,
// with a sentence that says what to do instead, and nothing is typed.
TEST_F(InputToolsTest, UiTypeRefusesEveryControlCharacterAndLineBreak) {
  // Starts at 1 because NUL has an error of its own, checked in the test above. The second range
  // runs from DEL through the C1 controls, and the last two are Unicode's line and paragraph
  // separators.
  std::vector<char32_t> refused;
  for (char32_t c = 1; c < 0x20; ++c) refused.push_back(c);
  for (char32_t c = 0x7F; c <= 0x9F; ++c) refused.push_back(c);
  refused.insert(refused.end(), {0x2028, 0x2029});
  for (const char32_t c : refused) {
    // These are 15 characters, so the one appended next is character 16 in the message, counted
    // from one.
    std::string text = "echo first line";
    support::append_utf8(text, c);
    text += "rm -i notes.txt";
    // Asking for Return as well does not change the refusal.
    for (const bool enter : {false, true}) {
      const auto typed = run(ui_type({{"text", text}, {"pressEnter", enter}}, services));
      EXPECT_EQ(typed ? *typed : typed.error(),
                fmt::format("invalid arguments: text contains a line break or control character (U+{:04X}, character "
                            "16); ui_type types one line of text per call: press Return with \"pressEnter\": true, "
                            "and other keys with press_keys",
                            static_cast<unsigned>(c)));
    }
  }
  // A text ending in one, as a model asked for "multiline" writes it.
  EXPECT_FALSE(run(ui_type({{"text", "ls\n"}}, services)));
  EXPECT_FALSE(run(ui_type({{"text", "ls\r"}}, services)));
  // Covers all the refused calls above: not even the harmless start of a text was typed.
  EXPECT_TRUE(input->events().empty());
  // Characters that only look alike are typed.
  EXPECT_TRUE(run(ui_type({{"text", "a\u00a0b\u2027c\u202fd"}}, services)));
}

// Into a terminal, ui_type types plain ASCII only: a shell without a UTF-8
// locale reads the bytes of other characters as Meta keys, which edit or
// even run its command line. Other windows take any text.
TEST_F(InputToolsTest, UiTypeGivesATerminalPlainAsciiOnly) {
  auto workspace = std::make_shared<test::FakeWorkspace>();
  services.workspace = workspace;
  // The two windows differ in the application they belong to, and that decides whether the ASCII
  // rule applies.
  const platform::WindowOfApp terminal{7, {"XTerm", "xterm", 4242}, "bash", 4242};
  const platform::WindowOfApp editor{8, {"Text Editor", "org.gnome.TextEditor", 4343}, "notes.txt", 4343};
  struct Case {
    platform::WindowOfApp window;
    std::string text;
    std::string outcome;
  };
  // "#touch " is seven characters, so U+1C63 is the eighth. The same character goes into the
  // editor without complaint, where "café", a space and it make 6.
  const std::vector<Case> cases = {
      {terminal, "#touch \u1c63",
       "refusing to type into a terminal (XTerm (\"bash\")): U+1C63 (character 8) is beyond plain ASCII, which is all a "
       "terminal gets typed into it: a shell that does not run in a UTF-8 locale reads the keys of such a character "
       "as other commands; leave such characters out"},
      {terminal, "echo ~/notes && ls", "Typed 18 characters"},
      {editor, "caf\u00e9 \u1c63", "Typed 6 characters"},
  };
  for (const auto& c : cases) {
    // The window list and the focused process are set together, so that the window in the list is
    // also the one with the keyboard.
    workspace->stacking = {c.window};
    workspace->focus_pid = c.window.app.pid;
    const auto typed = run(ui_type({{"text", c.text}}, services));
    EXPECT_EQ(typed ? *typed : typed.error(), c.outcome) << c.text;
  }
  // Two events for three cases: the refused text left no trace, not even its ASCII part.
  EXPECT_EQ(input->events(), (std::vector<std::string>{"type:echo ~/notes && ls", "type:caf\u00e9 \u1c63"}));
}

TEST_F(InputToolsTest, ClickAtAndCommandChord) {
  // Negative coordinates are passed on as they are.
  ASSERT_TRUE(click_at(*input, 10, -20, {}));
  ASSERT_TRUE(command_chord(*input, U'v'));
  EXPECT_EQ(input->events(), (std::vector<std::string>{"move:10,-20", "click", "down:cmd", "click:v", "up:cmd"}));

  RecordingInput off;
  off.failing = "move";
  EXPECT_EQ(click_at(off, 1, 1, {}).error(), "cannot move the mouse: off screen");
  EXPECT_TRUE(off.events().empty()) << "no click without the move";
  RecordingInput chord;
  // The key fails while Command is down, so Command must still be released.
  chord.failing = "click:c";
  EXPECT_EQ(command_chord(chord, U'c').error(), "cannot press c: refused");
  EXPECT_EQ(chord.events(), (std::vector<std::string>{"down:cmd", "up:cmd"}));
  RecordingInput no_command;
  // Command itself did not go down, so there is neither a key press nor a release to record.
  no_command.failing = "down:cmd";
  EXPECT_EQ(command_chord(no_command, U'v').error(), "cannot press Command: refused");
  EXPECT_TRUE(no_command.events().empty());
}

}  // namespace
}  // namespace tessik::tools::input
