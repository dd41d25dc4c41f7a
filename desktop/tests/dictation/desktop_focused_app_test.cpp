#include "desktop/dictation/desktop_focused_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "test_support/fake_clipboard.h"
#include "test_support/fake_screen.h"
#include "support/text.h"
#include "test_support/recording_input.h"

namespace tessik::desktop::dictation {
namespace desktop_focused_app_test {

using Strings = std::vector<std::string>;
using tessik::platform::ClipboardFormat;

struct FocusedAppFixture : ::testing::Test {
  std::shared_ptr<tessik::test::FakeWorkspace> workspace = std::make_shared<tessik::test::FakeWorkspace>();
  std::shared_ptr<tessik::test::RecordingInput> input = std::make_shared<tessik::test::RecordingInput>();
  std::shared_ptr<tessik::test::FakeClipboard> clipboard = std::make_shared<tessik::test::FakeClipboard>();
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(0);
  // Runs during each wait, after the clock has moved.
  std::function<void(std::chrono::milliseconds)> during_wait;
  // Whether a modifier is held; none: never asked.
  std::function<bool()> modifiers_held;
  std::unique_ptr<DesktopFocusedApp> apps;

  static constexpr std::int32_t kEditor = 10;
  static constexpr std::int32_t kTerminal = 20;

  FocusedAppFixture() {
    workspace->apps = {{"Text Editor", "org.gnome.TextEditor", kEditor}, {"Terminal", "org.gnome.Terminal", kTerminal}};
    workspace->front = kEditor;
    FocusedAppParts parts;
    parts.workspace = workspace;
    parts.input = input;
    parts.clipboard = clipboard;
    parts.clock = clock;
    parts.sleep = [this](std::chrono::milliseconds d) {
      clock->advance(static_cast<std::uint64_t>(d.count()));
      if (during_wait) during_wait(d);
    };
    parts.modifiers_held = [this] { return modifiers_held && modifiers_held(); };
    apps = std::make_unique<DesktopFocusedApp>(std::move(parts));
  }
};

TEST_F(FocusedAppFixture, NotesTheApplicationInFront) {
  auto front = apps->frontmost_app();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->name, "Text Editor");
  EXPECT_EQ(front->key, "org.gnome.texteditor");
  EXPECT_EQ(front->pid, kEditor);
  EXPECT_FALSE(is_terminal(*front));
  workspace->front = kTerminal;
  EXPECT_TRUE(is_terminal(*apps->frontmost_app()));
  workspace->front.reset();
  EXPECT_EQ(apps->frontmost_app(), std::nullopt);
}

TEST_F(FocusedAppFixture, PasteOffersTheTextThenPutsEveryFormatBack) {
  const std::vector<ClipboardFormat> before{
      {"image/png", "image/png", 8, std::string("\x89PNG\r\n", 6)},
      {"UTF8_STRING", "UTF8_STRING", 8, "caption"},
      {"x-special/gnome-copied-files", "x-special/gnome-copied-files", 8, "copy"}};
  clipboard->set_formats(before);
  std::optional<std::string> offered;
  during_wait = [&](std::chrono::milliseconds) {
    if (!offered) offered = clipboard->text();
  };
  ASSERT_TRUE(apps->paste_text("dictated", {}).ok());
  EXPECT_EQ(offered, "dictated");  // what the application read during the pause
  EXPECT_EQ(input->events(), (Strings{"down:ctrl", "click:v", "up:ctrl"}));
  EXPECT_EQ(clipboard->formats(), before);
  EXPECT_EQ(clock->now_ms(), 250u);
}

TEST_F(FocusedAppFixture, PasteLeavesTheClipboardAsOthersLeftIt) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> written_meanwhile;  // by another program, during the pause
    std::optional<std::string> after;
  };
  for (const auto& c : {Case{"restored while still ours", "before", std::nullopt, "before"},
                        Case{"empty stays empty", std::nullopt, std::nullopt, std::nullopt},
                        Case{"another program's text stays", "before", "theirs", "theirs"},
                        Case{"another program's text stays over an empty one", std::nullopt, "theirs", "theirs"}}) {
    SCOPED_TRACE(c.name);
    clipboard->set(c.before);
    during_wait = [&](std::chrono::milliseconds) {
      if (c.written_meanwhile) clipboard->set(c.written_meanwhile);
    };
    ASSERT_TRUE(apps->paste_text("dictated", {}).ok());
    EXPECT_EQ(clipboard->text(), c.after);
    if (!c.after) {
      EXPECT_TRUE(clipboard->formats().empty());
    }
  }
}

TEST_F(FocusedAppFixture, PasteFailuresLeaveTheClipboardAlone) {
  clipboard->set("before");
  // Focus moved elsewhere before the keys went: none are sent.
  modifiers_held = [this] { return clock->now_ms() < 30; };
  bool moved = false;
  during_wait = [&](std::chrono::milliseconds) {
    if (!moved) workspace->front = kTerminal;
    moved = true;
  };
  EXPECT_EQ(apps->paste_text("dictated", {}).error(), "Text Editor did not come back to the front");
  EXPECT_TRUE(input->events().empty());
  EXPECT_EQ(clipboard->text(), "before");

  // The display is gone: nothing is taken, nothing pressed.
  workspace->front = kEditor;
  modifiers_held = nullptr;
  clipboard->fail_with(tessik::platform::ClipboardFailure::NoDisplay, "cannot open the X display :9");
  EXPECT_EQ(apps->paste_text("dictated", {}).error(), "could not put the text on the clipboard");
  EXPECT_TRUE(input->events().empty());
}

// What the clipboard holds could not be copied in full, so it could not be
// put back: the clipboard is never taken, and the text is typed where
// typing does no harm, in a time a person waits for.
TEST_F(FocusedAppFixture, AClipboardThatCannotBeCopiedInFullIsNeverTaken) {
  using namespace std::chrono_literals;
  clipboard->set("before");
  const std::string left_out = "image/png is larger than 128 MiB";
  clipboard->leave_out(left_out);
  ASSERT_TRUE(apps->paste_text("dictated", {}).ok());
  EXPECT_EQ(input->events(), Strings{"type:dictated"});

  input->per_key = 10ms;
  EXPECT_EQ(apps->paste_text(std::string(2'001, 'a'), {}).error(),
            "the text was not pasted: pasting would lose what the clipboard holds (" + left_out +
                "), and typing it would take about 21 s, longer than 20 s");
  ASSERT_TRUE(apps->paste_text(std::string(2'000, 'a'), {}).ok());
  // A stop while typing ends it there.
  const tessik::support::MayGoOn stop_at_once = [] { return tessik::fail("the kill switch was turned on"); };
  EXPECT_EQ(apps->paste_text("words", stop_at_once).error(),
            "typing stopped after 0 of 5 characters: the kill switch was turned on");
  // Nor are the copy keys pressed to read a selection.
  EXPECT_EQ(apps->selected_text().error(),
            "the selection could not be copied without losing what the clipboard holds (" + left_out + ")");
  EXPECT_EQ(input->events(), (Strings{"type:dictated", "type:" + std::string(2'000, 'a'), "type:"}));
  EXPECT_EQ(clipboard->writes(), 0);
  EXPECT_EQ(clipboard->text(), "before");
}

// A stock xterm reads Ctrl+Shift+V as ^V and pastes nothing: it gets the
// text typed, the clipboard left alone. Typed into a terminal, a text holds
// plain ASCII only (a shell without a UTF-8 locale reads other characters'
// bytes as Meta keys), whichever way it came to be typed.
TEST_F(FocusedAppFixture, AnXtermGetsTheTextTypedAndATerminalPlainAsciiOnly) {
  constexpr std::int32_t kXTerm = 30;
  workspace->apps.push_back({"XTerm", "xterm", kXTerm});
  workspace->front = kXTerm;
  clipboard->set("before");
  ASSERT_TRUE(apps->paste_text("ls -l", {}).ok());
  EXPECT_EQ(input->events(), Strings{"type:ls -l"});
  EXPECT_EQ(clipboard->writes(), 0);
  const std::string no_key = "the text was not pasted: XTerm takes no key to paste the clipboard";
  EXPECT_EQ(apps->paste_text("ls\nrm -i notes", {}).error(),
            no_key + ", and a text with line breaks is never typed key by key (a line break typed into a terminal "
                     "runs its command)");
  const std::string beyond_ascii =
      " is beyond plain ASCII, which is all a terminal gets typed into it: a shell that does not run in a UTF-8 locale "
      "reads the keys of such a character as other commands; leave such characters out";
  EXPECT_EQ(apps->paste_text("#touch \u1c63", {}).error(),
            no_key + ", and U+1C63 (character 8)" + beyond_ascii);
  // A terminal that pastes with Ctrl+Shift+V keeps the clipboard, any text.
  workspace->front = kTerminal;
  ASSERT_TRUE(apps->paste_text("caf\u00e9", {}).ok());
  // Typed there instead (the clipboard could not be put back): ASCII only.
  const std::string left_out = "image/png is larger than 128 MiB";
  clipboard->leave_out(left_out);
  EXPECT_EQ(apps->paste_text("caf\u00e9", {}).error(),
            "the text was not pasted: pasting would lose what the clipboard holds (" + left_out +
                "), and U+00E9 (character 4)" + beyond_ascii);
  EXPECT_EQ(input->events(), (Strings{"type:ls -l", "down:ctrl", "down:shift", "click:v", "up:shift", "up:ctrl"}));
}

// Typed keys act on whatever program reads them, and the text may come
// from a model. Whatever the application in front, a terminal or not, a
// text with a line break is refused, a tab is typed as a space, and every
// other control character (C0, DEL, C1) is left out.
TEST_F(FocusedAppFixture, TypedTextNeverCarriesAControlCharacter) {
  clipboard->set("before");
  const std::string left_out = "image/png is larger than 128 MiB";
  clipboard->leave_out(left_out);
  const std::string refused = "the text was not pasted: pasting would lose what the clipboard holds (" + left_out +
                              "), and a text with line breaks is never typed key by key (a line break typed into a "
                              "terminal runs its command)";
  std::vector<char32_t> controls;
  for (char32_t c = 0; c < 0x20; ++c) controls.push_back(c);
  for (char32_t c = 0x7F; c <= 0x9F; ++c) controls.push_back(c);
  controls.insert(controls.end(), {0x2028, 0x2029});
  const std::vector<char32_t> line_breaks{U'\n', U'\v', U'\f', U'\r', 0x85, 0x2028, 0x2029};

  for (const std::int32_t front : {kEditor, kTerminal}) {
    workspace->front = front;
    for (const char32_t c : controls) {
      SCOPED_TRACE(fmt::format("U+{:04X} into {}", static_cast<unsigned>(c), front == kEditor ? "an editor" : "a terminal"));
      std::string text = "ls";
      support::append_utf8(text, c);
      text += "x";
      const auto typed_before = input->events().size();
      const auto pasted = apps->paste_text(text, {});
      if (std::find(line_breaks.begin(), line_breaks.end(), c) != line_breaks.end()) {
        EXPECT_EQ(pasted.ok() ? "" : pasted.error(), refused);
        EXPECT_EQ(input->events().size(), typed_before);
      } else {
        ASSERT_TRUE(pasted.ok()) << pasted.error();
        EXPECT_EQ(input->events().back(), c == U'\t' ? "type:ls x" : "type:lsx");
      }
    }
    EXPECT_EQ(apps->paste_text("ls\r\nrm -r x", {}).error(), refused);
  }
  for (const auto& event : input->events())
    support::for_each_char(event, [&](char32_t c) {
      EXPECT_TRUE(c >= 0x20 && (c < 0x7F || c > 0x9F)) << fmt::format("U+{:04X} typed", static_cast<unsigned>(c));
    });
  EXPECT_EQ(clipboard->writes(), 0);
}

TEST_F(FocusedAppFixture, HeldModifiersAreWaitedOutForAtMostOneAndAHalfSeconds) {
  std::uint64_t shift_up_at = 3000;
  modifiers_held = [&] { return clock->now_ms() < shift_up_at; };
  ASSERT_TRUE(apps->paste_text("x", {}).ok());
  // The wait, then the 250 ms pause after the keys.
  EXPECT_GE(clock->now_ms(), 1500u + 250u);
  EXPECT_LT(clock->now_ms(), 1515u + 250u);
  const std::uint64_t start = clock->now_ms();
  shift_up_at = start + 300;
  ASSERT_TRUE(apps->paste_text("y", {}).ok());
  EXPECT_GE(clock->now_ms() - start, 300u + 250u);
  EXPECT_LT(clock->now_ms() - start, 315u + 250u);
}

TEST_F(FocusedAppFixture, TerminalsTakeControlShiftVAndNeverCopyKeys) {
  workspace->front = kTerminal;
  ASSERT_TRUE(apps->paste_text("ls", {}).ok());
  EXPECT_EQ(input->events(), (Strings{"down:ctrl", "down:shift", "click:v", "up:shift", "up:ctrl"}));
  clipboard->set("before");
  auto selection = apps->selected_text();
  ASSERT_TRUE(selection.ok());
  EXPECT_EQ(*selection, std::nullopt);
  EXPECT_EQ(input->events().size(), 5u);
  // A terminal's selection comes from PRIMARY, which it owns.
  clipboard->set_primary("echo hi", kTerminal);
  EXPECT_EQ(*apps->selected_text(), "echo hi");
  EXPECT_EQ(input->events().size(), 5u);
}

TEST_F(FocusedAppFixture, RefocusBringsTheTargetBackOrSaysWhy) {
  const tessik::dictation::TargetApp editor{"Text Editor", "org.gnome.texteditor", kEditor, 0};
  ASSERT_TRUE(apps->refocus(editor).ok());
  EXPECT_TRUE(workspace->actions.empty());  // already in front

  workspace->front = kTerminal;
  during_wait = [this](std::chrono::milliseconds) {
    if (clock->now_ms() >= 100) workspace->front = kEditor;
  };
  ASSERT_TRUE(apps->refocus(editor).ok());
  EXPECT_EQ(workspace->actions, Strings{"activate:10"});

  workspace->front = kTerminal;
  during_wait = nullptr;
  EXPECT_EQ(apps->refocus(editor).error(), "Text Editor did not come back to the front");
  workspace->activate_error = "refused";
  EXPECT_EQ(apps->refocus(editor).error(), "could not bring Text Editor back to the front");
  const tessik::dictation::TargetApp gone{"Old App", std::nullopt, 99, 0};
  EXPECT_EQ(apps->refocus(gone).error(), "Old App is no longer running");
}

TEST_F(FocusedAppFixture, PrimaryCountsOnlyWhenTheApplicationInFrontOwnsIt) {
  struct Case {
    const char* name;
    std::optional<std::int32_t> owner;
    std::optional<std::string> primary;
    bool used;
  };
  for (const auto& c :
       {Case{"owned by the application in front", kEditor, "picked", true},
        Case{"selected last in another application", kTerminal, "elsewhere", false},
        Case{"owner unknown", std::nullopt, "somewhere", false}, Case{"owned but empty", kEditor, "", false}}) {
    SCOPED_TRACE(c.name);
    clipboard->set_primary(c.primary, c.owner);
    const auto before = input->events().size();
    const auto selection = apps->selected_text();
    ASSERT_TRUE(selection.ok());
    if (c.used) {
      EXPECT_EQ(*selection, c.primary);
      EXPECT_EQ(input->events().size(), before);  // no copy keys
    } else {
      EXPECT_EQ(*selection, std::nullopt);  // nothing copied either
      EXPECT_EQ(input->events().size(), before + 3);
    }
  }
}

TEST_F(FocusedAppFixture, SelectionByCopyKeysPutsTheClipboardBack) {
  for (const std::optional<std::string>& before :
       {std::optional<std::string>("before"), std::optional<std::string>()}) {
    SCOPED_TRACE(before.value_or("(empty)"));
    clipboard->set(before);
    during_wait = [this](std::chrono::milliseconds) { clipboard->set("selected"); };
    auto selection = apps->selected_text();
    ASSERT_TRUE(selection.ok());
    EXPECT_EQ(*selection, "selected");
    EXPECT_EQ(clipboard->text(), before);
  }
  EXPECT_EQ(input->events(), (Strings{"down:ctrl", "click:c", "up:ctrl", "down:ctrl", "click:c", "up:ctrl"}));

  // Nothing copied within 200 ms: no selection, the clipboard untouched.
  clipboard->set("before");
  during_wait = nullptr;
  const int writes = clipboard->writes();
  EXPECT_EQ(*apps->selected_text(), std::nullopt);
  EXPECT_EQ(clipboard->writes(), writes);
  // Only white space copied: no selection.
  during_wait = [this](std::chrono::milliseconds) { clipboard->set(" \n"); };
  EXPECT_EQ(*apps->selected_text(), std::nullopt);
  EXPECT_EQ(clipboard->text(), "before");
}

}  // namespace desktop_focused_app_test
}  // namespace tessik::desktop::dictation
