#include "desktop/dictation/desktop_focused_app.h"

#include <gtest/gtest.h>

#include <memory>

#include "test_support/fake_screen.h"
#include "test_support/recording_input.h"

namespace tessik::desktop::dictation {
namespace desktop_focused_app_test {

using Strings = std::vector<std::string>;

struct FocusedAppFixture : ::testing::Test {
  std::shared_ptr<tessik::test::FakeWorkspace> workspace = std::make_shared<tessik::test::FakeWorkspace>();
  std::shared_ptr<tessik::test::RecordingInput> input = std::make_shared<tessik::test::RecordingInput>();
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(0);
  std::optional<std::string> clipboard;  // none: empty
  std::vector<std::string> clipboard_writes;
  // Runs during each wait, after the clock has moved.
  std::function<void(std::chrono::milliseconds)> during_wait;
  std::unique_ptr<DesktopFocusedApp> apps;

  FocusedAppFixture() {
    workspace->apps = {{"Text Editor", "org.gnome.TextEditor", 10}, {"Terminal", "org.gnome.Terminal", 20}};
    workspace->front = 10;
    FocusedAppParts parts;
    parts.workspace = workspace;
    parts.input = input;
    parts.read_clipboard = [this]() -> Result<std::optional<std::string>> { return clipboard; };
    parts.write_clipboard = [this](const std::string& text) -> Status {
      clipboard_writes.push_back(text);
      clipboard = text.empty() ? std::nullopt : std::optional<std::string>(text);
      return {};
    };
    parts.clock = clock;
    parts.sleep = [this](std::chrono::milliseconds d) {
      clock->advance(static_cast<std::uint64_t>(d.count()));
      if (during_wait) during_wait(d);
    };
    apps = std::make_unique<DesktopFocusedApp>(std::move(parts));
  }
};

TEST_F(FocusedAppFixture, NotesTheApplicationInFront) {
  auto front = apps->frontmost_app();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->name, "Text Editor");
  EXPECT_EQ(front->key, "org.gnome.texteditor");
  EXPECT_EQ(front->pid, 10);
  EXPECT_FALSE(is_terminal(*front));
  workspace->front = 20;
  EXPECT_TRUE(is_terminal(*apps->frontmost_app()));
  workspace->front.reset();
  EXPECT_EQ(apps->frontmost_app(), std::nullopt);
}

TEST_F(FocusedAppFixture, PastePutsTheClipboardBackUnlessSomeoneElseWrote) {
  clipboard = "before";
  ASSERT_TRUE(apps->paste_text("dictated").ok());
  EXPECT_EQ(input->events(), (Strings{"down:ctrl", "click:v", "up:ctrl"}));
  EXPECT_EQ(clipboard, "before");
  EXPECT_EQ(clock->now_ms(), 250u);

  // Empty before: empty after.
  clipboard.reset();
  ASSERT_TRUE(apps->paste_text("dictated").ok());
  EXPECT_EQ(clipboard, std::nullopt);

  // Another program wrote during the pause: its text stays.
  clipboard = "before";
  during_wait = [this](std::chrono::milliseconds) { clipboard = "theirs"; };
  ASSERT_TRUE(apps->paste_text("dictated").ok());
  EXPECT_EQ(clipboard, "theirs");
}

TEST_F(FocusedAppFixture, HeldModifiersAreWaitedOutForAtMostOneAndAHalfSeconds) {
  std::uint64_t shift_up_at = 3000;
  std::uint64_t chord_at = 0;
  // Rebuilt with a keyboard whose Shift is held until `shift_up_at`.
  FocusedAppParts parts;
  parts.workspace = workspace;
  parts.input = input;
  parts.read_clipboard = [&]() -> Result<std::optional<std::string>> {
    if (chord_at == 0) chord_at = clock->now_ms();
    return clipboard;
  };
  parts.write_clipboard = [this](const std::string& text) -> Status {
    clipboard = text;
    return {};
  };
  parts.clock = clock;
  parts.sleep = [this](std::chrono::milliseconds d) { clock->advance(static_cast<std::uint64_t>(d.count())); };
  parts.modifiers_held = [&] { return clock->now_ms() < shift_up_at; };
  DesktopFocusedApp held(std::move(parts));
  ASSERT_TRUE(held.paste_text("x").ok());
  EXPECT_GE(chord_at, 1500u);
  EXPECT_LT(chord_at, 1515u);
  shift_up_at = clock->now_ms() + 300;
  chord_at = 0;
  const std::uint64_t start = clock->now_ms();
  ASSERT_TRUE(held.paste_text("y").ok());
  EXPECT_GE(chord_at - start, 300u);
  EXPECT_LT(chord_at - start, 315u);
}

TEST_F(FocusedAppFixture, TerminalsTakeControlShiftV) {
  workspace->front = 20;
  ASSERT_TRUE(apps->paste_text("ls").ok());
  EXPECT_EQ(input->events(), (Strings{"down:ctrl", "down:shift", "click:v", "up:shift", "up:ctrl"}));
  // And are never sent copy keys.
  auto selection = apps->selected_text();
  ASSERT_TRUE(selection.ok());
  EXPECT_EQ(*selection, std::nullopt);
  EXPECT_EQ(input->events().size(), 5u);
}

TEST_F(FocusedAppFixture, RefocusBringsTheTargetBackOrSaysWhy) {
  const tessik::dictation::TargetApp editor{"Text Editor", "org.gnome.texteditor", 10, 0};
  ASSERT_TRUE(apps->refocus(editor).ok());
  EXPECT_TRUE(workspace->actions.empty());  // already in front

  workspace->front = 20;
  during_wait = [this](std::chrono::milliseconds) {
    if (clock->now_ms() >= 100) workspace->front = 10;
  };
  ASSERT_TRUE(apps->refocus(editor).ok());
  EXPECT_EQ(workspace->actions, Strings{"activate:10"});

  workspace->front = 20;
  during_wait = nullptr;
  EXPECT_EQ(apps->refocus(editor).error(), "Text Editor did not come back to the front");
  workspace->activate_error = "refused";
  EXPECT_EQ(apps->refocus(editor).error(), "could not bring Text Editor back to the front");
  const tessik::dictation::TargetApp gone{"Old App", std::nullopt, 99, 0};
  EXPECT_EQ(apps->refocus(gone).error(), "Old App is no longer running");
}

TEST_F(FocusedAppFixture, SelectionByCopyKeysPutsTheClipboardBack) {
  clipboard = "before";
  during_wait = [this](std::chrono::milliseconds) { clipboard = "selected"; };
  auto selection = apps->selected_text();
  ASSERT_TRUE(selection.ok());
  EXPECT_EQ(*selection, "selected");
  EXPECT_EQ(clipboard, "before");
  // Nothing copied within 200 ms: no selection, the clipboard untouched.
  during_wait = nullptr;
  clipboard_writes.clear();
  EXPECT_EQ(*apps->selected_text(), std::nullopt);
  EXPECT_TRUE(clipboard_writes.empty());
}

}  // namespace desktop_focused_app_test
}  // namespace tessik::desktop::dictation
