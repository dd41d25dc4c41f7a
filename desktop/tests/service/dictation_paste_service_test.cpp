// Dictation's paste and selection reading on a real desktop of its own: a
// private X server with a window manager, a GTK application with a text
// field to paste into, and another one owning the clipboard before (with a
// text field of its own). When the clipboard cannot be copied in full the
// text is typed key by key instead: only into the window that had the
// focus when typing began, and never past the focus moving, Escape or the
// kill switch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "desktop/dictation/desktop_focused_app.h"
#include "desktop/dictation/typing_stop.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_workspace.h"
#include "platform/linux/xtest_input.h"
#include "runtime/tool_runtime.h"
#include "support/async.h"
#include "support/text.h"
#include "test_support/child_process.h"
#include "test_support/clipboard_window.h"
#include "test_support/desktop_session.h"
#include "test_support/fake_clipboard.h"
#include "test_support/hostile_clipboard_owner.h"
#include "test_support/temp_dir.h"

namespace tessik::desktop::dictation {
namespace {

using namespace std::chrono_literals;

// A loaded machine may take this long to start a program or move the focus.
constexpr auto kPatience = 60s;

class DictationPasteServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"/usr/bin/openbox", "/usr/bin/python3"})
      if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
    if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    const std::map<std::string, std::string> session{{"DISPLAY", server.display()}};
    manager = test::Child({"/usr/bin/openbox", "--sm-disable"}, session);
    ASSERT_TRUE(manager.started());
    const platform::x11::Options options{server.display(), 1.0};
    workspace = std::make_shared<platform::X11Workspace>(options, std::vector<std::filesystem::path>{});
    // The window manager is up once it names the active window.
    ASSERT_TRUE(test::eventually(
        [&] {
          auto x = platform::x11::Connection::open(options);
          return x && x->longs(x->root(), x->atom("_NET_SUPPORTING_WM_CHECK")).has_value();
        },
        kPatience));
    owner = std::make_unique<test::ClipboardWindow>(session, "Owner");
    target = std::make_unique<test::ClipboardWindow>(session, "Target");
    ASSERT_TRUE(owner->ready() && target->ready());
    clipboard = std::make_shared<platform::X11Clipboard>(platform::X11ClipboardOptions{.display = server.display()});
    apps = focused_app(clipboard);
  }

  std::unique_ptr<DesktopFocusedApp> focused_app(std::shared_ptr<platform::Clipboard> with) {
    FocusedAppParts parts;
    parts.workspace = workspace;
    parts.input = std::make_shared<platform::XTestInput>(platform::x11::Options{server.display(), 1.0});
    parts.clipboard = std::move(with);
    parts.clock = std::make_shared<support::MonotonicClock>();
    parts.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return std::make_unique<DesktopFocusedApp>(std::move(parts));
  }

  // The target's text field has the focus, empty, with nothing selected.
  void focus_target() { focus(*target); }

  // The window's text field has the keyboard focus, empty.
  void focus(tessik::test::ClipboardWindow& window) {
    ASSERT_TRUE(window.select(""));
    ASSERT_TRUE(workspace->activate(window.pid()));
    ASSERT_TRUE(tessik::test::eventually(
        [&] { return workspace->frontmost_pid() == window.pid() && focused_pid() == window.pid(); }, kPatience));
  }

  // The process whose window has the keyboard focus, as the server says.
  std::optional<std::int32_t> focused_pid() {
    auto x = tessik::platform::x11::Connection::open({server.display(), 1.0});
    if (!x) return std::nullopt;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(x->display(), &focus, &revert);
    for (Window w = focus; w != None && w != PointerRoot && w != x->root();) {
      if (auto pid = x->longs(w, x->atom("_NET_WM_PID")); pid && !pid->empty())
        return static_cast<std::int32_t>(pid->front());
      auto tree = x->tree(w);
      if (!tree) break;
      w = tree->parent;
    }
    return std::nullopt;
  }

  // Pastes through a clipboard that cannot be copied in full: the text is
  // typed, into the target's field, which has the focus.
  std::unique_ptr<DesktopFocusedApp> typing() {
    auto held = std::make_shared<tessik::test::FakeClipboard>();
    held->set("before");
    held->leave_out("image/png is larger than 128 MiB");
    focus_target();
    return focused_app(held);
  }

  // Presses or lets go of Escape, as the person would.
  // The person presses or lets go of a key.
  void person_key(KeySym key, bool down) {
    auto x = tessik::platform::x11::Connection::open({server.display(), 1.0});
    ASSERT_TRUE(x);
    XTestFakeKeyEvent(x->display(), XKeysymToKeycode(x->display(), key), down ? True : False, CurrentTime);
    XSync(x->display(), False);
  }
  void escape(bool down) { person_key(XK_Escape, down); }

  // The count in "typing stopped after N of M characters: ...".
  static std::size_t typed_count(const std::string& error) {
    const std::string lead = "typing stopped after ";
    if (error.rfind(lead, 0) != 0) return static_cast<std::size_t>(-1);
    return std::stoul(error.substr(lead.size()));
  }

  // The first `n` characters of `text`.
  static std::string first(std::string_view text, std::size_t n) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) support::append_utf8(out, support::next_char(text, pos));
    return out;
  }

  test::XServer server{"1024x768x24"};
  test::Child manager;
  std::shared_ptr<platform::X11Workspace> workspace;
  std::unique_ptr<test::ClipboardWindow> owner, target;
  std::shared_ptr<platform::X11Clipboard> clipboard;
  std::unique_ptr<DesktopFocusedApp> apps;
};

TEST_F(DictationPasteServiceTest, PastedTextArrivesAndTheClipboardComesBack) {
  const std::string picture("\x89PNG\r\n\x1a\n\0\x01", 10);
  ASSERT_TRUE(owner->own({{"UTF8_STRING", "before"}, {"image/png", picture}}));
  focus_target();

  const std::string dictated = "Dictated words \u00e9\u00e8 \u2713";
  ASSERT_TRUE(apps->paste_text(dictated, {}).ok());
  EXPECT_TRUE(test::eventually([&] { return target->entry_text() == dictated; })) << target->entry_text();
  // Every format of the clipboard is back, now offered by us.
  EXPECT_EQ(owner->read("UTF8_STRING"), "before");
  EXPECT_EQ(owner->read("image/png"), picture);
}

TEST_F(DictationPasteServiceTest, AnEmptyClipboardIsEmptyAfterThePaste) {
  focus_target();
  ASSERT_TRUE(apps->paste_text("into the field", {}).ok());
  EXPECT_TRUE(test::eventually([&] { return target->entry_text() == "into the field"; })) << target->entry_text();
  EXPECT_EQ(owner->read("UTF8_STRING"), std::nullopt);
  EXPECT_EQ(owner->read("TARGETS"), std::nullopt);
}

TEST_F(DictationPasteServiceTest, TheTargetsOwnSelectionIsReadFromPrimary) {
  ASSERT_TRUE(owner->own({{"UTF8_STRING", "before"}}));
  focus_target();
  ASSERT_TRUE(target->select("the words to change"));
  ASSERT_TRUE(test::eventually([&] { return clipboard->owner_pid(platform::Selection::Primary) == target->pid(); }));
  auto selected = apps->selected_text();
  ASSERT_TRUE(selected.ok()) << selected.error();
  EXPECT_EQ(*selected, "the words to change");
  EXPECT_EQ(owner->read("UTF8_STRING"), "before");  // the clipboard was never touched
}

// The clipboard's owner makes a full copy impossible, each in its own way;
// the paste then leaves the clipboard alone and types the text.
TEST_F(DictationPasteServiceTest, AClipboardThatCannotBeCopiedInFullIsLeftAsItWas) {
  using namespace std::chrono_literals;
  using Kind = test::HostileClipboardOwner::Kind;
  // Short limits, so that each owner shows its fault soon.
  const platform::X11ClipboardOptions options{.display = server.display(),
                                              .format_time_limit = 300ms,
                                              .snapshot_time_limit = 1500ms,
                                              .format_size_cap = 1u << 20};
  std::string picture(2u << 20, '\0');
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 13);
  const std::map<std::string, std::string> text{{"UTF8_STRING", "before"}};
  const std::map<std::string, std::string> text_and_picture{{"UTF8_STRING", "before"}, {"image/png", picture}};
  // Under the cap, in pieces.
  const std::map<std::string, std::string> text_and_thumbnail{{"UTF8_STRING", "before"},
                                                              {"image/png", picture.substr(0, 512u << 10)}};
  const struct {
    const char* name;
    Kind kind;
    std::map<std::string, std::string> targets;
  } cases[] = {
      {"an owner that answers after twice the time limit", Kind::Slow, text},
      {"an owner that never answers", Kind::Silent, text},
      {"a format over the size cap", Kind::Honest, text_and_picture},
      {"pieces that never end", Kind::EndlessPieces, text_and_thumbnail},
      {"an owner gone in the middle of a transfer", Kind::GoneMidTransfer, text_and_thumbnail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pasting = focused_app(std::make_shared<platform::X11Clipboard>(options));
    test::HostileClipboardOwner hostile(server.display(), c.kind, c.targets, 600ms);
    ASSERT_TRUE(hostile.owns());
    focus_target();
    ASSERT_TRUE(pasting->paste_text("typed words", {}).ok());
    EXPECT_TRUE(test::eventually([&] { return target->entry_text() == "typed words"; })) << target->entry_text();
    // The clipboard is still its owner's, or nobody's once that owner left:
    // nothing of ours and no part of what it held in its place.
    auto x = platform::x11::Connection::open({server.display(), 1.0});
    ASSERT_TRUE(x);
    EXPECT_EQ(XGetSelectionOwner(x->display(), x->atom("CLIPBOARD")),
              c.kind == Kind::GoneMidTransfer ? None : hostile.window());
  }
}

TEST_F(DictationPasteServiceTest, TheWholeTextArrivesWhenNothingStopsIt) {
  // Characters outside the layout, more than there are spare keys: the
  // keys' mappings change under the application while it reads them.
  auto typist = typing();
  std::string text = "plain words, ";
  for (char32_t c = 0x410; c < 0x410 + 60; ++c) support::append_utf8(text, c);
  ASSERT_TRUE(typist->paste_text(text, {}).ok());
  EXPECT_TRUE(tessik::test::eventually([&] { return target->entry_text() == text; }, kPatience)) << target->entry_text();
  EXPECT_EQ(owner->entry_text(), "");
}

// The focus moves to the other application after a few keys (right when
// typing asks whether to go on, so the moment is known): no key reaches the
// other application, and the one typing began in has exactly the keys
// typed before.
TEST_F(DictationPasteServiceTest, TypingStopsWhenTheFocusMoves) {
  auto typist = typing();
  const std::string text = "echo these words would run in a terminal";
  int asked = 0;
  const tessik::support::MayGoOn move_focus = [&]() -> tessik::Status {
    if (++asked == 6) focus(*owner);
    return {};
  };
  const auto typed = typist->paste_text(text, move_focus);
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error(), fmt::format("typing stopped after 5 of {} characters: the keyboard focus moved to another window",
                                       support::count_chars(text)));
  EXPECT_TRUE(tessik::test::eventually([&] { return target->entry_text() == first(text, 5); }, kPatience))
      << target->entry_text();
  EXPECT_EQ(owner->entry_text(), "");
}

TEST_F(DictationPasteServiceTest, EscapeStopsTyping) {
  auto typist = typing();
  const std::string text = "the person changed their mind";
  int asked = 0;
  const tessik::support::MayGoOn press_escape = [&]() -> tessik::Status {
    if (++asked == 4) escape(true);
    return {};
  };
  const auto typed = typist->paste_text(text, press_escape);
  escape(false);
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error(), fmt::format("typing stopped after 3 of {} characters: Esc was pressed", support::count_chars(text)));
  EXPECT_TRUE(tessik::test::eventually([&] { return target->entry_text() == first(text, 3); }, kPatience))
      << target->entry_text();
}

// The person begins the kill switch's chord (Control first, then Shift,
// then Esc) while dictation types into the application: from the moment
// Control is down no key of ours goes, so no typed letter becomes a
// shortcut (Ctrl+M, Ctrl+J and Ctrl+D would run or close a terminal's
// line); the application has exactly the letters typed before.
TEST_F(DictationPasteServiceTest, HeldControlStopsTypingBeforeAnyShortcut) {
  auto typist = typing();
  const std::string text = "make the main menu more jolly and bold";
  int asked = 0;
  const tessik::support::MayGoOn chord_begins = [&]() -> tessik::Status {
    if (++asked == 4) person_key(XK_Control_L, true);
    return {};
  };
  const auto typed = typist->paste_text(text, chord_begins);
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error(),
            fmt::format("typing stopped after 3 of {} characters: Ctrl was held down", support::count_chars(text)));
  person_key(XK_Control_L, false);
  EXPECT_TRUE(tessik::test::eventually([&] { return target->entry_text() == first(text, 3); }, kPatience))
      << target->entry_text();
}

// A Control latched or locked (StickyKeys: pressed once, or twice) is in
// force with no key down: neither the paste chord nor typing sends a key
// (Ctrl+V would be Ctrl+Ctrl+V, a typed "d" Ctrl+D), the paste says which
// modifier, and the person's lock stays as it was.
TEST_F(DictationPasteServiceTest, ALatchedOrLockedControlStopsThePasteAndTheTyping) {
  auto x = tessik::platform::x11::Connection::open({server.display(), 1.0});
  ASSERT_TRUE(x);
  const std::string why = "Ctrl is latched or locked (StickyKeys): release it, then ask again";
  for (const bool latch : {true, false}) {
    for (const bool typed_route : {false, true}) {
      const std::string label = std::string(latch ? "latched" : "locked") + (typed_route ? ", typed" : ", pasted");
      auto route = typed_route ? typing() : focused_app(clipboard);
      if (!typed_route) focus_target();
      if (latch)
        XkbLatchModifiers(x->display(), XkbUseCoreKbd, ControlMask, ControlMask);
      else
        XkbLockModifiers(x->display(), XkbUseCoreKbd, ControlMask, ControlMask);
      XSync(x->display(), False);
      const auto pasted = route->paste_text("date", {});
      EXPECT_EQ(pasted.ok() ? std::string() : pasted.error(),
                typed_route ? "typing stopped after 0 of 4 characters: " + why : "cannot press Command: " + why)
          << label;
      XkbStateRec state{};
      XkbGetState(x->display(), XkbUseCoreKbd, &state);
      EXPECT_EQ(latch ? state.latched_mods : state.locked_mods, static_cast<unsigned>(ControlMask)) << label;
      XkbLatchModifiers(x->display(), XkbUseCoreKbd, ControlMask, 0);
      XkbLockModifiers(x->display(), XkbUseCoreKbd, ControlMask, 0);
      XSync(x->display(), False);
      EXPECT_EQ(target->entry_text(), "") << label;
    }
  }
}

// The kill switch, turned on from another thread while a long text is
// typed, stops it within moments: what arrived is exactly what typing
// reports, and the rest never comes.
TEST_F(DictationPasteServiceTest, TheKillSwitchStopsTyping) {
  tessik::test::TempDir folder;
  support::BlockingPool pool{1};
  auto opened = tessik::runtime::ToolRuntime::open(folder.path() / "policy.json", folder.path() / "audit.jsonl",
                                           {pool, std::make_shared<tessik::test::FakeClipboard>()});
  ASSERT_TRUE(opened) << opened.error();
  const auto runtime = std::move(*opened);
  ASSERT_TRUE(runtime->set_kill_switch(false));

  auto typist = typing();
  // Several seconds of typing: far more characters outside the layout than
  // there are spare keys, each key's mapping kept a while.
  std::string text;
  for (char32_t c = 0x400; c < 0x400 + 200; ++c) support::append_utf8(text, c);
  std::atomic<bool> done{false};
  std::chrono::steady_clock::time_point turned_on;
  std::thread watcher([&] {
    while (!done && support::count_chars(target->entry_text()) < 5) std::this_thread::sleep_for(5ms);
    if (done) return;
    turned_on = std::chrono::steady_clock::now();
    (void)runtime->set_kill_switch(true);
  });
  const auto typed = typist->paste_text(text, typing_stop(nullptr, kill_switch_turned_on_since(runtime)));
  const auto returned = std::chrono::steady_clock::now();
  done = true;
  watcher.join();

  ASSERT_FALSE(typed.ok());
  const std::size_t count = typed_count(typed.error());
  EXPECT_EQ(typed.error(),
            fmt::format("typing stopped after {} of 200 characters: the kill switch was turned on", count));
  EXPECT_LT(count, 200u);
  EXPECT_EQ(owner->entry_text(), "");
  // Generous: the keys stop at once, and the last ones typed keep their
  // mappings for a second before the spare keys are put back; the rest
  // would take several seconds more.
  EXPECT_LT(returned - turned_on, 3s);
  EXPECT_TRUE(tessik::test::eventually([&] { return target->entry_text() == first(text, count); }, kPatience))
      << support::count_chars(target->entry_text()) << " characters arrived";
}

}  // namespace
}  // namespace tessik::desktop::dictation
