// Applications, windows and their accessibility trees on a real desktop: a
// private X server with a window manager, a session bus with the
// accessibility bus, and two small GTK applications.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_workspace.h"
#include "platform/linux/xtest_input.h"
#include "runtime/tool_runtime.h"
#include "support/async.h"
#include "test_support/child_process.h"
#include "test_support/desktop_session.h"
#include "test_support/fake_clipboard.h"
#include "test_support/fake_launcher.h"
#include "test_support/held_thread.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"
#include "tools/accessibility.h"
#include "tools/apps.h"
#include "tools/input.h"
#include "tools/screen.h"

namespace tessik::platform {
namespace {

using nlohmann::json;

// Builds a whole desktop for each test. Members are destroyed in reverse order of declaration, so
// the X server and the session bus, declared first, outlive the applications and the services that
// talk to them.
class DesktopServiceTest : public ::testing::Test {
 protected:
  // The steps build on each other: the bus is given the display, the child processes get both
  // addresses, and the applications start once a window manager runs. A missing program or X
  // server skips the test; a failure after that fails it.
  void SetUp() override {
    for (const char* program : {"/usr/bin/openbox", "/usr/bin/python3", "/usr/bin/dbus-daemon"})
      if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
    if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    bus = std::make_unique<test::SessionBus>(server.display());
    ASSERT_FALSE(bus->address().empty()) << "the session bus did not start";
    // Only the child processes get these; this process keeps its own environment until
    // alpha_on_the_bus changes it.
    session = {{"DISPLAY", server.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus->address()}};
    manager = test::Child({"/usr/bin/openbox", "--sm-disable"}, session, false, (dir.path() / "wm.log").string());
    ASSERT_TRUE(manager.started());
    x11::Options options{server.display(), 1.0};
    // The application names differ from the window titles (Alpha App against Alpha), so a test can
    // tell which of the two a tool reports. The file stems match the ids given to start_app.
    std::filesystem::create_directories(apps_folder);
    std::ofstream(apps_folder / "org.tessik.Alpha.desktop") << "[Desktop Entry]\nType=Application\nName=Alpha App\n";
    std::ofstream(apps_folder / "org.tessik.Beta.desktop") << "[Desktop Entry]\nType=Application\nName=Beta App\n";
    workspace = std::make_shared<X11Workspace>(options, std::vector{apps_folder});
    screen = std::make_shared<X11ScreenCapture>(options, ::getpid(), std::vector{apps_folder});
    // The window manager is up once it names itself on the root window.
    ASSERT_TRUE(test::eventually([&] { return running_manager(); }))
        << "manager ended: " << manager.ended() << " status " << manager.status() << " "
        << read_file(dir.path() / "wm.log");
    // Beta is started last and so ends up in front of Alpha; the typing test counts on that order.
    alpha = start_app("org.tessik.Alpha", "Alpha", "#00ff00");
    beta = start_app("org.tessik.Beta", "Beta", "#0000ff");
  }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Opens a new connection on each call. Failing to connect counts as not running, so the caller
  // just polls again.
  bool running_manager() {
    auto x = x11::Connection::open({server.display(), 1.0});
    return x && x->longs(x->root(), x->atom("_NET_SUPPORTING_WM_CHECK")).has_value();
  }

  // Waits for the program's first line, so it has come up when this returns. EXPECT is used
  // because ASSERT returns without a value and does not compile in a function that returns one.
  test::Child start_app(const std::string& id, const std::string& title, const std::string& colour) {
    test::Child app({"/usr/bin/python3", std::string(TESSIK_TEST_DATA_DIR) + "/test_window.py", id, title, colour},
                    session, true);
    EXPECT_EQ(app.read_line(), "ready") << title;
    return app;
  }

  Result<std::string> run(support::awaitable<Result<std::string>> call) {
    return test::run_async(async, std::move(call));
  }

  // Alpha in front, with its tree on the accessibility bus: the services of
  // the accessibility tools.
  tools::Services alpha_on_the_bus() {
    // The accessibility library finds its bus through these.
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    tools::Services services{.pool = pool,
                             .clipboard = std::make_shared<test::FakeClipboard>(),
                             .workspace = workspace,
                             .accessibility = std::make_shared<AtspiAccessibility>(workspace)};
    EXPECT_TRUE(run(tools::apps::focus_app({{"name", "Alpha App"}}, services)));
    // Focusing is a request that the window manager carries out later, so the result is polled for
    // and not read once.
    EXPECT_TRUE(test::eventually([&] { return workspace->frontmost_pid() == alpha.pid(); }));
    // The application joins the accessibility bus on its own time.
    Result<std::string> described = Error{"not asked"};
    // Each try asks for the whole tree again until the button's label is in it. The last answer or
    // error is kept outside the lambda so that a timeout can print it.
    EXPECT_TRUE(test::eventually([&] {
      described = run(tools::accessibility::ui_describe({{"maxDepth", 12}}, services));
      return described.ok() && described->find("Press me") != std::string::npos;
    })) << (described ? *described : described.error());
    return services;
  }

  test::XServer server{"1024x768x24"};
  std::unique_ptr<test::SessionBus> bus;
  std::map<std::string, std::string> session;
  test::Child manager, alpha, beta;
  test::TempDir dir;
  // Initialised from dir, so it has to be declared after it.
  std::filesystem::path apps_folder = dir.path() / "applications";
  std::shared_ptr<X11Workspace> workspace;
  std::shared_ptr<X11ScreenCapture> screen;
  support::Runtime async{2};
  support::BlockingPool pool{2};
};

TEST_F(DesktopServiceTest, ListFocusCaptureAndQuitRealWindows) {
  tools::Services services{
      .pool = pool, .clipboard = std::make_shared<test::FakeClipboard>(), .screen = screen, .workspace = workspace};
  // A program's window is listed once the window manager has taken it on,
  // which it does on its own time after the program has shown it.
  json listed;
  std::map<std::string, json> by_name;
  ASSERT_TRUE(test::eventually([&] {
    listed = json::parse(*run(tools::apps::list_running_apps(json::object(), services)));
    // Cleared on each try, so an application seen earlier but gone now cannot satisfy the check.
    by_name.clear();
    for (const auto& app : listed) by_name[app["name"]] = app;
    return by_name.contains("Alpha App") && by_name.contains("Beta App");
  })) << listed.dump();
  EXPECT_EQ(by_name["Alpha App"]["bundleId"], "org.tessik.Alpha");
  EXPECT_EQ(by_name["Beta App"]["pid"], beta.pid());

  // The lower-case name still finds Beta App: the lookup ignores case.
  const auto windows = json::parse(*run(tools::apps::list_windows({{"app", "beta app"}}, services)));
  ASSERT_EQ(windows["windows"].size(), 1u) << windows.dump();
  EXPECT_EQ(windows["windows"][0]["title"], "Beta");
  EXPECT_EQ(windows["windows"][0]["minimized"], false);

  // Beta comes second, which leaves it in front for the capture below.
  for (const auto& [name, pid] : {std::pair{"Alpha App", alpha.pid()}, std::pair{"Beta App", beta.pid()}}) {
    EXPECT_EQ(*run(tools::apps::focus_app({{"name", name}}, services)),
              std::string("Brought ") + name + " to the front");
    EXPECT_TRUE(test::eventually([&] { return workspace->frontmost_pid() == pid; })) << name;
  }

  // The front window is Beta's, painted blue below its fields.
  const auto captured =
      tools::screen::capture(tools::screen::Target::FrontmostWindow, *screen, workspace.get(), ::getpid());
  ASSERT_TRUE(captured) << captured.error();
  const auto beta_windows = workspace->app_windows(beta.pid());
  // With exactly one window, front() can only be the one that was captured.
  ASSERT_TRUE(beta_windows && beta_windows->size() == 1);
  EXPECT_EQ(captured->window_id, beta_windows->front().id);
  const auto& picture = captured->picture;
  // Four bytes per pixel, row after row, taken five pixels in from the right and bottom edges. In
  // a 200 by 100 picture that is pixel 95 * 200 + 195 = 19195, at byte 76780.
  const auto* corner = &picture.rgba[4ull * ((picture.height - 5) * picture.width + picture.width - 5)];
  EXPECT_EQ((std::array{corner[0], corner[1], corner[2]}), (std::array<std::uint8_t, 3>{0, 0, 255}));

  EXPECT_EQ(*run(tools::apps::quit_app({{"name", "alpha app"}}, services)),
            "Asked Alpha App to quit; it may still prompt about unsaved work");
  // quit_app only asks, so the process is waited for; the next call would otherwise race with an
  // application that is still closing.
  EXPECT_TRUE(test::eventually([&] { return alpha.ended(); }));
  EXPECT_EQ(run(tools::apps::focus_app({{"name", "Alpha App"}}, services)).error(),
            "\"Alpha App\" is not running; use open_app to start it");
}

// The front application's tree through the accessibility bus, and a press.
TEST_F(DesktopServiceTest, DescribeAndPressThroughTheAccessibilityBus) {
  const auto services = alpha_on_the_bus();
  const auto described = run(tools::accessibility::ui_describe({{"maxDepth", 12}}, services));
  ASSERT_TRUE(described) << described.error();
  const auto tree = json::parse(*described);
  EXPECT_EQ(tree["app"]["name"], "Alpha App");
  EXPECT_EQ(tree["app"]["pid"], alpha.pid());
  EXPECT_EQ(tree["window"], "Alpha");
  EXPECT_EQ(tree["tree"]["role"], "AXWindow");
  // These look at the raw text, so role and value must stand side by side in this order.
  EXPECT_NE(described->find(R"("role":"AXTextField","value":"hello")"), std::string::npos) << *described;
  EXPECT_NE(described->find(R"("role":"AXSecureTextField")"), std::string::npos) << *described;
  EXPECT_EQ(described->find("hunter2"), std::string::npos) << "a password is never read";

  // Neither the label nor the role is given as the tree has it: "press ME" finds "Press me", and
  // "button" finds AXButton.
  EXPECT_EQ(*run(tools::accessibility::ui_click({{"label", "press ME"}, {"role", "button"}}, services)),
            "Pressed AXButton \"Press me\" in Alpha App");
  // The line comes from the application itself, so the press really arrived and was not just
  // reported.
  EXPECT_EQ(alpha.read_line(), "pressed 1");
  // Searching for the password's text gives the same answer as for a label that does not exist, so
  // the error does not reveal it either.
  EXPECT_EQ(run(tools::accessibility::ui_click({{"label", "hunter2"}}, services)).error(),
            "no matching element in Alpha App (use ui_describe to see what is on screen)");
}

// The kill switch turned on while a click waits for the accessibility
// thread (a slow application holds it): the button is never pressed, and
// the audit log says the click was stopped.
TEST_F(DesktopServiceTest, KillSwitchStopsAClickWaitingForTheAccessibilityThread) {
  const auto services = alpha_on_the_bus();
  auto& accessibility = *services.accessibility;
  auto opened = runtime::ToolRuntime::open(dir.path() / "policy.json", dir.path() / "audit.jsonl", services);
  ASSERT_TRUE(opened) << opened.error();
  auto rt = *opened;
  test::FakeLauncher launcher;
  const auto folders = policy::Policy::create({});
  ASSERT_TRUE(folders);
  // A promise can be fulfilled only once, so the dispatch below must run a single time; a second
  // call would throw.
  std::promise<void> reached;
  auto reached_future = reached.get_future();
  // Signals that the runtime has let the call through, then runs the real tool. Without the signal
  // the switch could be turned on too early, and the test would see a call refused at the start,
  // not one stopped while waiting.
  const runtime::ToolRuntime::Dispatch dispatch = [&](const std::string& tool, const json& args, tools::Permit permit) {
    reached.set_value();
    return tools::execute(launcher, *folders, services, tool, args, std::move(permit));
  };
  const json press = {{"label", "press me"}, {"role", "button"}};
  {
    // The order is the test: hold the thread, start the click, wait until it is dispatched, then
    // turn the switch on.
    test::BusyThread busy(accessibility.thread());
    auto call = test::start_async(async, rt->run_with("c1", "ui_click", press, runtime::Cloud{}, dispatch));
    test::wait_for(reached_future, "the click's start");
    ASSERT_TRUE(rt->set_kill_switch(true));
    // The thread is still held here, so the call has to end without its turn on that thread.
    const auto stopped = test::get_within(call);
    EXPECT_EQ(stopped ? *stopped : stopped.error(), runtime::kKillSwitchInterrupt);
    // The thread is given back only after the call has ended, so a press left waiting would come
    // before the click on Other.
    busy.drain();
  }
  // The application hears of no press before the one made now.
  EXPECT_EQ(*run(tools::accessibility::ui_click({{"label", "other"}}, services)),
            "Pressed AXButton \"Other\" in Alpha App");
  // That click went to the tool directly, not through the runtime, so the switch did not stop it.
  // A stray earlier press would have been read here first.
  EXPECT_EQ(alpha.read_line(), "pressed other");
  std::vector<audit::AuditRecord> lines;
  for (const auto& line : rt->audit_recent())
    if (line.call_id == "c1") lines.push_back(line);
  // One call leaves two records, and the second holds how it ended. Filtering by call id keeps out
  // records of anything else.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].ok, false);
  EXPECT_EQ(lines[1].detail, runtime::kKillSwitchInterrupt);
}

// A window of this process, as the application's own windows are: it says
// whether any key or click reached it.
class OwnWindow {
 public:
  // If the display cannot be opened, nothing is created and ok() is false; inputs() may be called
  // only when ok() is true.
  explicit OwnWindow(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    XSetWindowAttributes attributes{};
    attributes.event_mask = KeyPressMask | ButtonPressMask;
    window_ = XCreateWindow(d_, DefaultRootWindow(d_), 50, 50, 400, 300, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWEventMask, &attributes);
    // Xlib takes format 32 data as an array of long, even where long has 64 bits, so a plain pid_t
    // here would be read past its end.
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(d_, window_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XClassHint names{const_cast<char*>("tessik"), const_cast<char*>("Tessik")};
    XSetClassHint(d_, window_, &names);
    // Tells the window manager that this window accepts the keyboard focus, which the test needs
    // it to be given.
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = 1;
    XSetWMHints(d_, window_, &hints);
    XStoreName(d_, window_, "Tessik");
    // Mapped last, so the manager finds the process id, class, hints and title already set when it
    // takes the window on.
    XMapWindow(d_, window_);
    XSync(d_, 0);
  }
  ~OwnWindow() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  std::uint32_t id() const { return static_cast<std::uint32_t>(window_); }
  // The keys and clicks that reached it so far.
  int inputs() {
    // The round trip brings in what the server has sent so far, and the 0 keeps those events in
    // the queue. Reading removes them, so a second call counts only what came since.
    XSync(d_, 0);
    int count = 0;
    while (XPending(d_)) {
      XEvent event;
      XNextEvent(d_, &event);
      // Other events, such as MappingNotify, arrive without being selected, so the type is checked
      // and the queue's length is not used as the count.
      if (event.type == KeyPress || event.type == ButtonPress) ++count;
    }
    return count;
  }

 private:
  Display* d_;
  Window window_ = 0;
};

// The person approved a call in our window, so the keyboard focus is there:
// the text goes to the application in front before it, never to ours.
TEST_F(DesktopServiceTest, TypingMeantForAnApplicationNeverReachesOurWindow) {
  OwnWindow ours(server.display());
  ASSERT_TRUE(ours.ok());
  // Ours is on top of Beta, which was started last.
  ASSERT_TRUE(test::eventually([&] { return workspace->give_focus(ours.id()).ok(); }));
  // Without this starting point the text could go straight to Beta, and the test would prove
  // nothing.
  ASSERT_TRUE(workspace->has_focus(::getpid()));
  tools::Services services{.pool = pool,
                           .clipboard = std::make_shared<test::FakeClipboard>(),
                           .workspace = workspace,
                           .input = std::make_shared<XTestInput>(x11::Options{server.display(), 1.0})};

  EXPECT_EQ(*run(tools::input::ui_type({{"text", "hi"}}, services)),
            "Typed 2 characters (Tessik's own window had the keyboard focus, so Beta App was brought back to the front "
            "first)");
  EXPECT_EQ(beta.read_line(), "key:h");
  EXPECT_EQ(beta.read_line(), "key:i");
  EXPECT_EQ(ours.inputs(), 0);
  // The focus stays with Beta after typing; it is not handed back.
  EXPECT_FALSE(workspace->has_focus(::getpid()));
}

}  // namespace
}  // namespace tessik::platform
