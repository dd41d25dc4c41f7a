// Start-up as a person sees it, with the real application on a display of
// its own: an audit log whose first line is no record (a record torn by a
// crash in the very first write, NUL bytes, a lone line break) no longer
// keeps the window from appearing, and the log's status reports the break;
// a failure that still ends start-up (a symbolic link at the log's name)
// shows a dialog instead of only a line on standard error that nobody
// started from a menu ever reads.
//
// Runs inside scripts/with-keyring and xvfb-run (see the CMake test); skips
// anywhere else, so it never touches the user's own keyring or display.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "audit/audit_log.h"
#include "service/running_app.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

// Last: Xlib's macros (Bool, Status, None...) would rename what the headers
// above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tessik::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct TopWindow {
  ::Window id = 0;
  std::string title;
  bool viewable = false;
};

// The test's one connection to the display, held from start to end: the
// server resets whenever its last client leaves, and an application that
// connects during a reset finds no display.
class Connection {
 public:
  Connection() {
    tessik::test::eventually([&] { return (display_ = XOpenDisplay(nullptr)) != nullptr; }, 10s);
  }
  ~Connection() {
    if (display_) XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_ = nullptr;
};

// The top-level windows of process `pid` on the display, as the X server
// knows them (no window manager runs: they are the root's children).
std::vector<TopWindow> windows_of(Display* display, pid_t pid) {
  std::vector<TopWindow> found;
  // A window may go between the listing and the reading of its
  // properties: that read fails, and is not the end of the test.
  const auto earlier = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (pid_atom != 0 && XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) != Success ||
          !data)
        continue;
      const auto owner = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
      if (owner != pid) continue;
      TopWindow window{.id = children[i], .title = {}, .viewable = false};
      if (char* name = nullptr; XFetchName(display, children[i], &name) && name) {
        window.title = name;
        XFree(name);
      }
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes)) window.viewable = attributes.map_state == IsViewable;
      found.push_back(std::move(window));
    }
    XFree(children);
  }
  XSync(display, False);
  XSetErrorHandler(earlier);
  return found;
}

std::optional<TopWindow> shown_window_titled(Display* display, pid_t pid, const std::string& title) {
  for (auto& window : windows_of(display, pid))
    if (window.viewable && window.title == title) return window;
  return std::nullopt;
}

// Clicks near the bottom middle of a window, where a message dialog keeps
// its button, as a person would.
void click_bottom_of(Display* display, ::Window window) {
  XWindowAttributes at{};
  if (!XGetWindowAttributes(display, window, &at)) return;
  XTestFakeMotionEvent(display, -1, at.x + at.width / 2, at.y + at.height - 12, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

// Presses a key combination on the display, as a person would.
void press(Display* display, const std::vector<KeySym>& keys) {
  for (KeySym key : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, CurrentTime);
  XSync(display, False);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool on_private_desktop() { return std::getenv("TESSIK_REQUIRE_KEYRING") && std::getenv("DISPLAY"); }

constexpr const char* kSkip =
    "runs only inside scripts/with-keyring and xvfb-run, which provide a throw-away keyring and display";

TEST(StartupService, ALogWhoseFirstLineIsNoRecordOpensAndItsStatusReportsTheBreak) {
  if (!on_private_desktop()) GTEST_SKIP() << kSkip;
  const Connection x;
  ASSERT_TRUE(x.get()) << "the private display never took a client";
  const struct {
    std::string name;
    std::string text;
  } cases[] = {
      {"a torn first record", R"({"seq":0,"atMs":1700000000000,"phase":"do)"},
      {"300 NUL bytes", std::string(300, '\0')},
      {"a single line break", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tessik::test::TempDir home;
    const fs::path log = home.path() / ".config" / "com.tessik.desktop" / "audit.jsonl";
    fs::create_directories(log.parent_path());
    std::ofstream(log, std::ios::binary) << c.text;

    test::RunningApp app(home.path());
    ASSERT_TRUE(app.started());
    EXPECT_TRUE(
        tessik::test::eventually([&] { return shown_window_titled(x.get(), app.pid(), "Tessik").has_value(); }, 60s))
        << app.output();
    EXPECT_FALSE(shown_window_titled(x.get(), app.pid(), "Tessik cannot start"));
    // The window shows before start-up has run its steps; the kill switch's
    // shortcut answers only once they all ran, and writes a record.
    bool switched = false;
    for (int attempt = 0; attempt < 30 && !switched; ++attempt) {
      press(x.get(), {XK_Control_L, XK_Shift_L, XK_Escape});
      switched = tessik::test::eventually(
          [&] { return read_text(log).find(R"("tool":"kill_switch")") != std::string::npos; }, 1s);
    }
    EXPECT_TRUE(switched) << app.output();
    EXPECT_FALSE(app.wait_for_exit(0ms)) << "the application ended: " << app.output();

    // What the log's status says, as the audit screen reads it: the break at
    // line 1, and the new record after it, chained from it.
    auto opened = tessik::audit::AuditLog::open(log);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const auto status = opened->status();
    EXPECT_FALSE(status.verified);
    ASSERT_TRUE(status.tamper);
    EXPECT_EQ(status.tamper->line, 1u);
    EXPECT_TRUE(status.tamper->reason.starts_with("line is not a valid audit record: ")) << status.tamper->reason;
    const auto records = opened->recent();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().tool, "kill_switch");
    EXPECT_EQ(records.back().seq, status.entries - 1);
    EXPECT_EQ(records.front().seq, 1u) << "line 1 is the broken one";
  }
}

TEST(StartupService, ALinkAtTheLogsNameShowsADialogAndEndsWhenItIsClosed) {
  if (!on_private_desktop()) GTEST_SKIP() << kSkip;
  const Connection x;
  ASSERT_TRUE(x.get()) << "the private display never took a client";
  tessik::test::TempDir home;
  const fs::path config = home.path() / ".config" / "com.tessik.desktop";
  fs::create_directories(config);
  std::ofstream(home.path() / "notes.txt") << "someone else's notes\n";
  fs::create_symlink(home.path() / "notes.txt", config / "audit.jsonl");

  test::RunningApp app(home.path());
  ASSERT_TRUE(app.started());
  std::optional<TopWindow> dialog;
  EXPECT_TRUE(tessik::test::eventually(
      [&] { return (dialog = shown_window_titled(x.get(), app.pid(), "Tessik cannot start")).has_value(); }, 60s))
      << app.output();
  EXPECT_FALSE(shown_window_titled(x.get(), app.pid(), "Tessik")) << "no main window behind the dialog";
  const auto out = app.output();
  EXPECT_NE(out.find("Failed to setup app: cannot read the audit log: " + (config / "audit.jsonl").string() +
                     " is a symbolic link\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Move the link elsewhere"), std::string::npos) << out;
  // It waits for the person. Started again meanwhile (from the menu, say),
  // it hands over to the running one, which offers no main window of an
  // application that never started: the dialog stays, alone.
  {
    test::RunningApp again(home.path(), "again.log");
    EXPECT_EQ(again.wait_for_exit(30s), std::optional<int>(0)) << again.output();
  }
  EXPECT_FALSE(app.wait_for_exit(1s));
  EXPECT_FALSE(shown_window_titled(x.get(), app.pid(), "Tessik")) << "no main window after a second start";
  EXPECT_TRUE(shown_window_titled(x.get(), app.pid(), "Tessik cannot start"));
  ASSERT_TRUE(dialog);
  // Its Close button ends the application.
  click_bottom_of(x.get(), dialog->id);
  EXPECT_EQ(app.wait_for_exit(20s), std::optional<int>(1));
  // Nothing was written through the link.
  EXPECT_EQ(read_text(home.path() / "notes.txt"), "someone else's notes\n");
  EXPECT_TRUE(fs::is_symlink(config / "audit.jsonl"));
}

}  // namespace
}  // namespace tessik::desktop
