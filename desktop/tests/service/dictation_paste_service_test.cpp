// Dictation's paste and selection reading on a real desktop of its own: a
// private X server with a window manager, a GTK application with a text
// field to paste into, and another one owning the clipboard before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "desktop/dictation/desktop_focused_app.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_workspace.h"
#include "platform/linux/xtest_input.h"
#include "test_support/child_process.h"
#include "test_support/clipboard_window.h"
#include "test_support/desktop_session.h"
#include "test_support/hostile_clipboard_owner.h"
#include "test_support/temp_dir.h"

namespace tessik::desktop::dictation {
namespace {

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
    ASSERT_TRUE(test::eventually([&] {
      auto x = platform::x11::Connection::open(options);
      return x && x->longs(x->root(), x->atom("_NET_SUPPORTING_WM_CHECK")).has_value();
    }));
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
  void focus_target() {
    ASSERT_TRUE(target->select(""));
    ASSERT_TRUE(workspace->activate(target->pid()));
    ASSERT_TRUE(test::eventually([&] { return workspace->frontmost_pid() == target->pid(); }));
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

}  // namespace
}  // namespace tessik::desktop::dictation
