// The selection that a spoken rewrite changes, read from a real GTK window
// on a desktop of the test's own: an X server with a window manager, a
// session bus with the accessibility bus, and a small GTK application. The
// text field's selection comes through the accessibility tree; a password
// field is refused, and neither touches the clipboard or sends copy keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/x11_workspace.h"
#include "support/async.h"
#include "test_support/child_process.h"
#include "test_support/desktop_session.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"

// Last: it brings Xlib's macros.
#include "service/display_focused_app.h"

namespace tessik::desktop::dictation {
namespace {

// GTK windows of this test program must not open the accessibility bus of
// the session the program runs in: the accessibility library keeps one bus
// per process, and the selection is read on the bus of the test's own
// desktop. Set before any test starts GTK.
[[maybe_unused]] const bool kNoAccessibilityBridge = [] {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  return true;
}();

constexpr std::string_view kPasswordSentence = "The focused field is a password field; Tessik does not read it.";
constexpr std::string_view kKept = "kept on the clipboard";

// Sets variables for this process and puts the old values back.
class ScopedEnvironment {
 public:
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::unsetenv(name.c_str());
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The test's own desktop, started once for the whole program and kept to
// its end: the accessibility library connects to one bus per process and
// cannot be moved to another one later.
struct PrivateDesktop {
  PrivateDesktop() {
    for (const char* program : {"/usr/bin/openbox", "/usr/bin/python3", "/usr/bin/dbus-daemon", "/usr/bin/xclip"})
      if (::access(program, X_OK) != 0) {
        problem = std::string(program) + " is not installed";
        return;
      }
    if (server.display().empty()) {
      problem = "Xvfb could not be started";
      return;
    }
    bus = std::make_unique<tessik::test::SessionBus>(server.display());
    if (bus->address().empty()) {
      problem = "the session bus did not start";
      return;
    }
    session = {{"DISPLAY", server.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus->address()}, {"NO_AT_BRIDGE", "0"}};
    manager =
        tessik::test::Child({"/usr/bin/openbox", "--sm-disable"}, session, false, (dir.path() / "wm.log").string());
    if (!tessik::test::eventually([&] {
          auto x = tessik::platform::x11::Connection::open({server.display(), 1.0});
          return x && x->longs(x->root(), x->atom("_NET_SUPPORTING_WM_CHECK")).has_value();
        })) {
      problem = "the window manager did not start";
      return;
    }
    workspace = std::make_shared<tessik::platform::X11Workspace>(tessik::platform::x11::Options{server.display(), 1.0},
                                                                 std::vector<std::filesystem::path>{});
    accessibility = std::make_shared<tessik::platform::AtspiAccessibility>(workspace);
    // The library finds its bus through these when it connects, here and
    // now; the program's own values come back afterwards.
    ScopedEnvironment environment;
    environment.set("DISPLAY", server.display());
    environment.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    environment.unset("AT_SPI_BUS_ADDRESS");
    support::Runtime async{1};
    auto& a11y = *accessibility;
    if (!tessik::test::run_async(async, support::run_blocking(a11y.thread(), [&a11y] { return a11y.trusted(); })))
      problem = "the accessibility bus did not answer";
  }

  std::string problem;  // empty when the desktop is up
  tessik::test::XServer server{"1024x768x24"};
  std::unique_ptr<tessik::test::SessionBus> bus;
  std::map<std::string, std::string> session;
  tessik::test::Child manager;
  tessik::test::TempDir dir;
  std::shared_ptr<tessik::platform::X11Workspace> workspace;
  std::shared_ptr<tessik::platform::AtspiAccessibility> accessibility;
  int started = 0;  // each application gets an id of its own on the bus
};

PrivateDesktop& private_desktop() {
  static PrivateDesktop desktop;
  return desktop;
}

class DictationRewriteService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop.problem.empty()) GTEST_SKIP() << desktop.problem;
    apps = test::focused_app_on(desktop.server.display(), desktop.workspace, desktop.accessibility);
    clipboard = test::clipboard_on(desktop.server.display());
  }

  // Reads the application's lines until one starts with `prefix`; the lines
  // before it are kept in `seen`.
  bool read_until(tessik::test::Child& app, std::string_view prefix, std::vector<std::string>& seen) {
    for (;;) {
      const std::string line = app.read_line();
      if (line.empty()) return false;
      if (line.rfind(prefix, 0) == 0) return true;
      seen.push_back(line);
    }
  }

  // Starts the application with its focus on `field`, brings it to the
  // front and waits until the accessibility tree shows that field focused.
  tessik::test::Child start_target(const std::string& field, const std::string& text, int start, int end) {
    tessik::test::Child app({"/usr/bin/python3", std::string(TESSIK_TEST_DATA_DIR) + "/text_target.py",
                             "org.tessik.Target" + std::to_string(++desktop.started), "Target", field, text,
                             std::to_string(start), std::to_string(end)},
                            desktop.session, true);
    std::vector<std::string> seen;
    EXPECT_TRUE(read_until(app, "ready", seen)) << "the window never showed";
    EXPECT_TRUE(desktop.workspace->activate(app.pid()).ok());
    EXPECT_TRUE(tessik::test::eventually([&] { return desktop.workspace->frontmost_pid() == app.pid(); }));
    const std::string role = field == "password" ? "AXSecureTextField" : "AXTextField";
    // The application joins the accessibility bus, and the window manager
    // hands it the focus, on their own time.
    EXPECT_TRUE(tessik::test::eventually(
        [&] {
          return tessik::test::run_async(async, support::run_blocking(desktop.accessibility->thread(), [&] {
                                           auto front = desktop.accessibility->frontmost_application();
                                           if (!front || front->pid != app.pid() || !front->element) return false;
                                           auto focused = front->element->focused_element();
                                           return focused && focused->role() == role;
                                         }));
        },
        std::chrono::seconds(20)))
        << "the " << field << " field never showed as focused on the accessibility bus";
    return app;
  }

  PrivateDesktop& desktop = private_desktop();
  support::Runtime async{1};
  std::shared_ptr<DesktopFocusedApp> apps;
  std::shared_ptr<tessik::platform::Clipboard> clipboard;
};

TEST_F(DictationRewriteService, SelectionComesFromTheAccessibilityTreeAndPasswordsAreRefused) {
  struct Case {
    std::string name;
    std::string field;  // "entry" or "password"
    std::string text;
    int start, end;
    std::string selected;  // what is read; "-" for nothing selected
    std::string error;     // empty: read
  };
  const Case cases[] = {
      {"selected words", "entry", "hello brave world", 6, 11, "brave", ""},
      {"white space alone is a selection", "entry", "a   b", 1, 4, "   ", ""},
      {"nothing selected", "entry", "hello", 2, 2, "-", ""},
      {"password field", "password", "hello", 0, 5, "", std::string(kPasswordSentence)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(clipboard->write_text(std::string(kKept)).ok());
    auto app = start_target(c.field, c.text, c.start, c.end);

    auto selected = apps->selected_text();
    if (c.error.empty()) {
      ASSERT_TRUE(selected.ok()) << selected.error();
      EXPECT_EQ(selected->value_or("-"), c.selected);
    } else {
      ASSERT_FALSE(selected.ok());
      EXPECT_EQ(selected.error(), c.error);
    }

    // A key sent after the read arrives after anything the read sent: no
    // copy keys came before it.
    auto input = tessik::platform::XTestInput({desktop.server.display(), 1.0}).open();
    ASSERT_TRUE(input.ok()) << input.error();
    ASSERT_TRUE((*input)->click(tessik::platform::NamedKey::F5).ok());
    std::vector<std::string> before_marker;
    ASSERT_TRUE(read_until(app, "key F5", before_marker));
    for (const auto& line : before_marker) EXPECT_EQ(line.rfind("key", 0), std::string::npos) << line;

    auto now = test::clipboard_text(*clipboard);
    ASSERT_TRUE(now.ok()) << now.failure().detail;
    EXPECT_EQ(now->value_or("<none>"), kKept);
  }
}

}  // namespace
}  // namespace tessik::desktop::dictation
