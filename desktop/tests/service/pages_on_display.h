// The application's five windows with their real pages on a real X server,
// behind an App whose commands the pages call (the platform's other services
// are fakes), and the screen as the X server shows it: what the service
// tests of the windows the pages draw build on. Runs under xvfb-run (see the
// CMake test); skips without a display.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "desktop/app/app.h"
#include "desktop/composition/hooks.h"
#include "desktop/composition/router.h"
#include "desktop/events/event_hub.h"
#include "desktop/shell/app_scheme.h"
#include "desktop/shell/gtk_main_thread.h"
#include "desktop/shell/web_windows.h"
#include "desktop/voice/runtime.h"
#include "service/main_loop.h"
#include "support/time.h"
#include "test_app.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern "C" void tessik_web_register_resource(void);

namespace tessik::desktop::test {

inline void pump() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// The screen as it looks, read from the root window.
class Screen {
 public:
  Screen() : x_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (!x_) return;
    if (tile_) {
      XDeleteProperty(x_, DefaultRootWindow(x_), XInternAtom(x_, "_XROOTPMAP_ID", False));
      XFreePixmap(x_, tile_);
    }
    XCloseDisplay(x_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  unsigned long pixel(int x, int y) {
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return p;
  }
  // The pixels (0xRRGGBB) of a rectangle, row by row.
  std::vector<unsigned long> area(int x, int y, int width, int height) {
    std::vector<unsigned long> out;
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, width, height, AllPlanes, ZPixmap);
    if (!image) return std::vector<unsigned long>(static_cast<std::size_t>(width) * height, ~0ul);
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i) out.push_back(XGetPixel(image, i, j) & 0xffffff);
    XDestroyImage(image);
    return out;
  }
  // How many pixels of the square around (x, y) differ from `before`; with
  // `painted`, only those that are not black either.
  int changed_around(int x, int y, int reach, const std::vector<unsigned long>& before, bool painted = false) {
    const auto now = square(x, y, reach);
    int changed = 0;
    for (std::size_t i = 0; i < now.size(); ++i) changed += now[i] != before[i] && (!painted || now[i] != 0);
    return changed;
  }
  std::vector<unsigned long> square(int x, int y, int reach) { return area(x - reach, y - reach, 2 * reach, 2 * reach); }
  bool composited() { return XGetSelectionOwner(x_, XInternAtom(x_, "_NET_WM_CM_S0", False)) != None; }
  // A plain root colour, so that black shows as the fault it is. It is
  // also the root's picture as desktops name it (_XROOTPMAP_ID), which a
  // compositing manager paints for the root: starting one changes nothing
  // on the screen, however late it paints.
  void paint_root(unsigned long colour) {
    const ::Window root = DefaultRootWindow(x_);
    if (tile_) XFreePixmap(x_, tile_);
    tile_ = XCreatePixmap(x_, root, 1, 1, DefaultDepth(x_, DefaultScreen(x_)));
    GC gc = XCreateGC(x_, tile_, 0, nullptr);
    XSetForeground(x_, gc, colour);
    XFillRectangle(x_, tile_, gc, 0, 0, 1, 1);
    XFreeGC(x_, gc);
    XSetWindowBackgroundPixmap(x_, root, tile_);
    XChangeProperty(x_, root, XInternAtom(x_, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&tile_), 1);
    XClearWindow(x_, root);
    XSync(x_, False);
  }
  // Has whoever paints the root window paint all of it again.
  void expose_root() {
    XClearArea(x_, DefaultRootWindow(x_), 0, 0, 0, 0, True);
    XSync(x_, False);
  }

 private:
  Display* x_;
  Pixmap tile_ = 0;
};

class PagesOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "runs only under xvfb-run, which provides a display of its own";
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    tessik_web_register_resource();
    main_thread = std::make_unique<shell::GtkMainThread>();
    web = shell::create_web_context(dir.path() / "data", dir.path() / "cache");
    windows = std::make_unique<shell::WebWindows>(
        web, shell::WebWindowHooks{.on_call =
                                       [this](commands::Invocation call, commands::Reply reply) {
                                         on_page_call(call);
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
        .pages_store_folder = {},
        .quit = [](int) {},
        .hooks = composition::hooks(),
        .managed = {},
        .voice = voice::make_voice_home(),
    });
  }

  void TearDown() override {
    if (compositor > 0) {
      kill(compositor, SIGTERM);
      waitpid(compositor, nullptr, 0);
    }
    runtime.stop();
    // What was posted to the main thread (events on their way to a page)
    // runs while the hub and the windows are still there.
    pump();
    app.reset();
    events.reset();
    windows.reset();
    if (web) g_object_unref(web);
    pump();
  }

  // Sees every call a page makes, before the App answers it.
  virtual void on_page_call(const commands::Invocation&) {}

  // Starts xcompmgr and waits for its first full repaint of the screen.
  void start_compositor() {
    gchar* argv[] = {const_cast<gchar*>("xcompmgr"), nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                              nullptr, &compositor, &error))
        << (error ? error->message : "");
    ASSERT_TRUE(pump_until([this] { return screen.composited(); }, std::chrono::seconds(10)));
    screen.expose_root();
    pump_until([] { return false; }, std::chrono::seconds(1));
  }

  tessik::test::TempDir dir;
  std::unique_ptr<shell::GtkMainThread> main_thread;
  WebKitWebContext* web = nullptr;
  std::unique_ptr<shell::WebWindows> windows;
  std::unique_ptr<events::EventHub> events;
  FakeTray tray;
  FakeShortcuts shortcuts;
  FakeDialogs dialogs;
  FakeAutostart autostart;
  tessik::platform::MemoryKeychain keychain;
  support::Runtime runtime{1};
  support::BlockingPool blocking{1};
  ManualSleeper sleeper;
  support::ManualClock clock{1700000000000};
  FakeLauncher launcher;
  std::unique_ptr<App> app;
  Screen screen;
  GPid compositor = 0;
};

}  // namespace tessik::desktop::test
