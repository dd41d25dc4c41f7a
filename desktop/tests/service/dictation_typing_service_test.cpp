// Dictation's text typed key by key on a desktop of its own (a private X
// server, a window manager, two GTK applications with a text field each):
// typing goes only into the window that had the focus when it began, and
// ends when the focus moves, when the person presses Escape, and when the
// kill switch is turned on. The clipboard holds what cannot be copied in
// full, so the text is typed rather than pasted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "desktop/dictation/desktop_focused_app.h"
#include "desktop/dictation/typing_stop.h"
#include "platform/linux/x11_workspace.h"
#include "runtime/tool_runtime.h"
#include "support/async.h"
#include "support/text.h"
#include "test_support/child_process.h"
#include "test_support/clipboard_window.h"
#include "test_support/desktop_session.h"
#include "test_support/fake_clipboard.h"
#include "test_support/temp_dir.h"

// Last: Xlib's macros would rename what the headers above declare.
#include "platform/linux/x11_connection.h"
#include "platform/linux/xtest_input.h"

namespace tessik::desktop::dictation {
namespace {

using namespace std::chrono_literals;

// A loaded machine may take this long to start a program or move the focus.
constexpr auto kPatience = 60s;

class DictationTypingServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"/usr/bin/openbox", "/usr/bin/python3"})
      if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
    if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    const std::map<std::string, std::string> session{{"DISPLAY", server.display()}};
    manager = tessik::test::Child({"/usr/bin/openbox", "--sm-disable"}, session);
    ASSERT_TRUE(manager.started());
    workspace = std::make_shared<tessik::platform::X11Workspace>(options(), std::vector<std::filesystem::path>{});
    ASSERT_TRUE(tessik::test::eventually(
        [&] {
          auto x = tessik::platform::x11::Connection::open(options());
          return x && x->longs(x->root(), x->atom("_NET_SUPPORTING_WM_CHECK")).has_value();
        },
        kPatience));
    target = std::make_unique<tessik::test::ClipboardWindow>(session, "Target");
    other = std::make_unique<tessik::test::ClipboardWindow>(session, "Other");
    ASSERT_TRUE(target->ready() && other->ready());
    // What the clipboard holds cannot be copied in full: the text is typed.
    clipboard->set("before");
    clipboard->leave_out("image/png is larger than 128 MiB");
    FocusedAppParts parts;
    parts.workspace = workspace;
    parts.input = std::make_shared<tessik::platform::XTestInput>(options());
    parts.clipboard = clipboard;
    parts.clock = std::make_shared<support::MonotonicClock>();
    parts.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    apps = std::make_unique<DesktopFocusedApp>(std::move(parts));
    focus(*other);
    focus(*target);
  }

  tessik::platform::x11::Options options() const { return {server.display(), 1.0}; }

  // The window's text field has the focus, empty.
  void focus(tessik::test::ClipboardWindow& window) {
    ASSERT_TRUE(window.select(""));
    ASSERT_TRUE(workspace->activate(window.pid()));
    ASSERT_TRUE(tessik::test::eventually([&] { return focused_pid() == window.pid(); }, kPatience));
  }

  // The process whose window has the keyboard focus, as the server says.
  std::optional<std::int32_t> focused_pid() {
    auto x = tessik::platform::x11::Connection::open(options());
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

  // Presses or lets go of Escape, as the person would.
  void escape(bool down) {
    auto x = tessik::platform::x11::Connection::open(options());
    ASSERT_TRUE(x);
    XTestFakeKeyEvent(x->display(), XKeysymToKeycode(x->display(), XK_Escape), down ? True : False, CurrentTime);
    XSync(x->display(), False);
  }

  // The first `n` characters of `text`.
  static std::string first(std::string_view text, std::size_t n) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) support::append_utf8(out, support::next_char(text, pos));
    return out;
  }

  // The count in "typing stopped after N of M characters: ...".
  static std::size_t typed_count(const std::string& error) {
    const std::string lead = "typing stopped after ";
    if (error.rfind(lead, 0) != 0) return static_cast<std::size_t>(-1);
    return std::stoul(error.substr(lead.size()));
  }

  tessik::test::XServer server{"1024x768x24"};
  tessik::test::Child manager;
  std::shared_ptr<tessik::platform::X11Workspace> workspace;
  std::unique_ptr<tessik::test::ClipboardWindow> target, other;
  std::shared_ptr<tessik::test::FakeClipboard> clipboard = std::make_shared<tessik::test::FakeClipboard>();
  std::unique_ptr<DesktopFocusedApp> apps;
};

TEST_F(DictationTypingServiceTest, TheWholeTextArrivesWhenNothingStopsIt) {
  // Characters outside the layout, more than there are spare keys: the
  // keys' mappings change under the application while it reads them.
  std::string text = "plain words, ";
  for (char32_t c = 0x4E00; c < 0x4E00 + 60; ++c) support::append_utf8(text, c);
  ASSERT_TRUE(apps->paste_text(text, {}).ok());
  EXPECT_TRUE(tessik::test::eventually([&] { return target->entry_text() == text; }, kPatience)) << target->entry_text();
  EXPECT_EQ(other->entry_text(), "");
}

// The focus moves to another application after a few keys (right when
// typing asks whether to go on, so the moment is known): no key reaches the
// other application, and the one typing began in has exactly the keys
// typed before.
TEST_F(DictationTypingServiceTest, TypingStopsWhenTheFocusMoves) {
  const std::string text = "echo these words would run in a terminal";
  int asked = 0;
  const tessik::platform::TypingStop move_focus = [&]() -> std::optional<std::string> {
    if (++asked == 6) focus(*other);
    return std::nullopt;
  };
  const auto typed = apps->paste_text(text, move_focus);
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error(), fmt::format("typing stopped after 5 of {} characters: the keyboard focus moved to another window",
                                       support::count_chars(text)));
  EXPECT_TRUE(tessik::test::eventually([&] { return target->entry_text() == first(text, 5); }, kPatience))
      << target->entry_text();
  EXPECT_EQ(other->entry_text(), "");
}

TEST_F(DictationTypingServiceTest, EscapeStopsTyping) {
  const std::string text = "the person changed their mind";
  int asked = 0;
  const tessik::platform::TypingStop press_escape = [&]() -> std::optional<std::string> {
    if (++asked == 4) escape(true);
    return std::nullopt;
  };
  const auto typed = apps->paste_text(text, press_escape);
  escape(false);
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error(), fmt::format("typing stopped after 3 of {} characters: Esc was pressed", support::count_chars(text)));
  EXPECT_TRUE(tessik::test::eventually([&] { return target->entry_text() == first(text, 3); }, kPatience))
      << target->entry_text();
}

// The kill switch, turned on from another thread while a long text is
// typed, stops it within moments: what arrived is exactly what typing
// reports, and the rest never comes.
TEST_F(DictationTypingServiceTest, TheKillSwitchStopsTyping) {
  tessik::test::TempDir folder;
  support::BlockingPool pool{1};
  auto opened = tessik::runtime::ToolRuntime::open(folder.path() / "policy.json", folder.path() / "audit.jsonl",
                                           {pool, std::make_shared<tessik::test::FakeClipboard>()});
  ASSERT_TRUE(opened) << opened.error();
  const auto runtime = std::move(*opened);
  ASSERT_TRUE(runtime->set_kill_switch(false));

  // Several seconds of typing at the least: far more characters outside the
  // layout than there are spare keys, each round of them waited for.
  std::string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + 1500; ++c) support::append_utf8(text, c);
  std::atomic<bool> done{false};
  std::chrono::steady_clock::time_point turned_on;
  std::thread watcher([&] {
    while (!done && support::count_chars(target->entry_text()) < 5) std::this_thread::sleep_for(5ms);
    if (done) return;
    turned_on = std::chrono::steady_clock::now();
    (void)runtime->set_kill_switch(true);
  });
  const auto typed = apps->paste_text(text, typing_stop(nullptr, kill_switch_turned_on_since(runtime)));
  const auto returned = std::chrono::steady_clock::now();
  done = true;
  watcher.join();

  ASSERT_FALSE(typed.ok());
  const std::size_t count = typed_count(typed.error());
  EXPECT_EQ(typed.error(),
            fmt::format("typing stopped after {} of 1500 characters: the kill switch was turned on", count));
  EXPECT_LT(count, 1500u);
  // Generous: the rest would take seconds more.
  EXPECT_LT(returned - turned_on, 1s);
  EXPECT_TRUE(tessik::test::eventually([&] { return target->entry_text() == first(text, count); }, kPatience))
      << support::count_chars(target->entry_text()) << " characters arrived";
}

}  // namespace
}  // namespace tessik::desktop::dictation
