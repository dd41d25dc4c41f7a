// The pointer overlay on a real X server, with its real page: a marker is
// drawn where it was asked for, and the rest of the screen stays as it was,
// both without a compositing manager (the overlay is cut to the marker) and
// with one (xcompmgr blends the transparent overlay). Runs under xvfb-run
// (see the CMake test); skips without a display.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app/app.h"
#include "desktop/composition/hooks.h"
#include "desktop/composition/router.h"
#include "desktop/events/event_hub.h"
#include "desktop/pointer_overlay/overlay_sink.h"
#include "desktop/pointer_overlay/x11_overlay_shape.h"
#include "desktop/shell/app_scheme.h"
#include "desktop/shell/gtk_main_thread.h"
#include "desktop/shell/web_windows.h"
#include "desktop/voice/runtime.h"
#include "service/main_loop.h"
#include "support/time.h"
#include "test_app.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

extern "C" void tessik_web_register_resource(void);

namespace tessik::desktop::shell {
namespace {

void pump() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

using desktop::test::pump_until;

// The screen as it looks, read from the root window.
class Screen {
 public:
  Screen() : x_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (x_) XCloseDisplay(x_);
  }
  unsigned long pixel(int x, int y) {
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return p;
  }
  // How many pixels of the square around (x, y) differ from `before`; with
  // `painted`, only those that are not black either.
  int changed_around(int x, int y, int reach, const std::vector<unsigned long>& before, bool painted = false) {
    const auto now = square(x, y, reach);
    int changed = 0;
    for (std::size_t i = 0; i < now.size(); ++i) changed += now[i] != before[i] && (!painted || now[i] != 0);
    return changed;
  }
  std::vector<unsigned long> square(int x, int y, int reach) {
    const int side = 2 * reach;
    std::vector<unsigned long> out;
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), x - reach, y - reach, side, side, AllPlanes, ZPixmap);
    if (!image) return std::vector<unsigned long>(side * side, ~0ul);
    for (int j = 0; j < side; ++j)
      for (int i = 0; i < side; ++i) out.push_back(XGetPixel(image, i, j) & 0xffffff);
    XDestroyImage(image);
    return out;
  }
  bool composited() { return XGetSelectionOwner(x_, XInternAtom(x_, "_NET_WM_CM_S0", False)) != None; }
  // A plain root colour, so that black shows as the fault it is.
  void paint_root(unsigned long colour) {
    XSetWindowBackground(x_, DefaultRootWindow(x_), colour);
    XClearWindow(x_, DefaultRootWindow(x_));
    XSync(x_, False);
  }
  // Has whoever paints the root window paint all of it again.
  void expose_root() {
    XClearArea(x_, DefaultRootWindow(x_), 0, 0, 0, 0, True);
    XSync(x_, False);
  }

 private:
  Display* x_;
};

struct Probe {
  int x;
  int y;
};

class PointerOverlayService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "runs only under xvfb-run, which provides a display of its own";
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    tessik_web_register_resource();
    main_thread = std::make_unique<GtkMainThread>();
    web = create_web_context(dir.path() / "data", dir.path() / "cache");
    windows = std::make_unique<WebWindows>(
        web, WebWindowHooks{.on_call =
                                [this](commands::Invocation call, commands::Reply reply) {
                                  if (call.window == "pointer" && call.command == "plugin:event|listen" &&
                                      call.args.value("event", "") == "pointer:show")
                                    overlay_listens = true;
                                  composition::handle_call(*app, std::move(call), std::move(reply));
                                },
                            .on_page_replaced =
                                [this](std::string_view label) {
                                  if (events) events->forget_window(label);
                                },
                            .on_quit = [] {}});
    events = std::make_unique<events::EventHub>(*windows, *main_thread);
    app = std::unique_ptr<App>(new App{
        .windows = *windows,
        .events = *events,
        .main_thread = *main_thread,
        .tray = tray,
        .shortcuts = shortcuts,
        .dialogs = dialogs,
        .autostart = autostart,
        .keychain = keychain,
        .runtime = runtime,
        .blocking = blocking,
        .sleeper = sleeper,
        .clock = clock,
        .tool_services = {blocking, std::make_shared<tessik::test::FakeClipboard>()},
        .launcher = launcher,
        .audio_host = std::make_shared<tessik::test::FakeAudioHost>(),
        .config_folder = [this]() -> Result<std::filesystem::path> { return dir.path() / "config"; },
        .files_folder = [this]() -> Result<std::filesystem::path> { return dir.path() / "files"; },
        .quit = [](int) {},
        .hooks = composition::hooks(),
        .managed = {},
        .voice = voice::make_voice_home(),
    });
    sink = std::make_shared<pointer_overlay::OverlaySink>(
        *app, std::make_shared<pointer_overlay::X11OverlayShape>("Tessik pointer"));
    ASSERT_TRUE(pump_until([this] { return overlay_listens; })) << "the pointer page never listened";
    // Nothing on the screen but the root window and the overlay.
    for (const char* label : {"main", "hud", "assistant", "walkthrough"}) ASSERT_TRUE(windows->hide(label));
    pump();
  }

  void TearDown() override {
    if (compositor > 0) {
      kill(compositor, SIGTERM);
      waitpid(compositor, nullptr, 0);
    }
    runtime.stop();
    sink.reset();
    app.reset();
    events.reset();
    windows.reset();
    if (web) g_object_unref(web);
    pump();
  }

  void start_compositor() {
    gchar* argv[] = {const_cast<gchar*>("xcompmgr"), nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                              nullptr, &compositor, &error))
        << (error ? error->message : "");
    ASSERT_TRUE(pump_until([this] { return screen.composited(); }, std::chrono::seconds(10)));
    // Its first full repaint of the screen (its own root colour).
    screen.expose_root();
    pump_until([] { return false; }, std::chrono::seconds(1));
  }

  // Shows a marker at (x, y) and checks the screen: drawn on under the
  // marker, unchanged (and so not black) at the probes away from it.
  void expect_marker_alone(std::uint64_t id, int x, int y) {
    const std::vector<Probe> away{{40, 40}, {1240, 40}, {40, 760}, {1240, 760}, {x, y + 250}, {x - 250, y}};
    pump();
    std::vector<unsigned long> away_before;
    for (const auto& p : away) away_before.push_back(screen.pixel(p.x, p.y));
    const auto under_before = screen.square(x, y, 24);

    ASSERT_TRUE(sink->show({.label = "Here", .id = id, .x = double(x), .y = double(y), .hold_ms = 8000}));
    ASSERT_TRUE(pump_until([&] { return screen.changed_around(x, y, 24, under_before, true) > 200; }))
        << "no marker was drawn at " << x << "," << y;
    // Let the page settle its animation frames and the chip.
    pump_until([] { return false; }, std::chrono::seconds(1));
    for (std::size_t i = 0; i < away.size(); ++i) {
      const unsigned long now = screen.pixel(away[i].x, away[i].y);
      EXPECT_EQ(now, away_before[i]) << "at " << away[i].x << "," << away[i].y;
      EXPECT_NE(now, 0ul) << "black at " << away[i].x << "," << away[i].y;
    }
    sink->clear(id, tessik::pointer::ClearReason::Dismissed);
    ASSERT_TRUE(pump_until([&] { return screen.changed_around(x, y, 24, under_before) == 0; }))
        << "the marker stayed after its clear: " << screen.changed_around(x, y, 24, under_before) << " pixels, window "
        << (*windows->is_visible("pointer") ? "visible" : "hidden") << ", " << std::hex << screen.pixel(x, y) << " was "
        << under_before[24 * 48 + 24];
  }

  tessik::test::TempDir dir;
  std::unique_ptr<GtkMainThread> main_thread;
  WebKitWebContext* web = nullptr;
  std::unique_ptr<WebWindows> windows;
  std::unique_ptr<events::EventHub> events;
  test::FakeTray tray;
  test::FakeShortcuts shortcuts;
  test::FakeDialogs dialogs;
  test::FakeAutostart autostart;
  tessik::platform::MemoryKeychain keychain;
  support::Runtime runtime{1};
  support::BlockingPool blocking{1};
  test::ManualSleeper sleeper;
  support::ManualClock clock{1700000000000};
  test::FakeLauncher launcher;
  std::unique_ptr<App> app;
  std::shared_ptr<pointer_overlay::OverlaySink> sink;
  bool overlay_listens = false;
  Screen screen;
  GPid compositor = 0;
};

TEST_F(PointerOverlayService, TheMarkerAloneReachesTheScreenWithAndWithoutACompositor) {
  ASSERT_FALSE(screen.composited()) << "a compositing manager is already running";
  screen.paint_root(0x3c9a5a);
  expect_marker_alone(1, 400, 300);
  // Escape was neither asked for nor taken.
  EXPECT_TRUE(shortcuts.registered.empty());

  start_compositor();
  expect_marker_alone(2, 700, 420);
}

}  // namespace
}  // namespace tessik::desktop::shell
