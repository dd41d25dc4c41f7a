// The window interface's geometry on a real X server: the monitors as GDK
// reports them, moving and sizing a window, and click-through as an empty
// input shape. Runs under xvfb-run (see the CMake test); skips without a
// display.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "desktop/shell/app_scheme.h"
#include "desktop/shell/web_windows.h"
#include "test_support/temp_dir.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace tessik::desktop::shell {
namespace {

// Lets GTK and the X server settle what was asked of them.
void settle() {
  gdk_display_sync(gdk_display_get_default());
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

class WindowGeometryService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "runs only under xvfb-run, which provides a display of its own";
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    web = create_web_context(dir.path() / "data", dir.path() / "cache");
    windows = std::make_unique<WebWindows>(web, WebWindowHooks{});
  }
  void TearDown() override {
    windows.reset();
    if (web) g_object_unref(web);
  }

  // The input rectangles the X server holds for the window's toplevel.
  int input_rectangles(const char* title) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    int count = -1;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(x, toplevel(title), ShapeInput, &count, &ordering);
    if (rects) XFree(rects);
    return count;
  }
  // The X window of the toplevel with that title.
  ::Window toplevel(const std::string& title) {
    GList* all = gtk_window_list_toplevels();
    ::Window found = 0;
    for (GList* w = all; w; w = w->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
      if (t && title == t && gtk_widget_get_window(GTK_WIDGET(w->data)))
        found = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(w->data)));
    }
    g_list_free(all);
    return found;
  }

  tessik::test::TempDir dir;
  WebKitWebContext* web = nullptr;
  std::unique_ptr<WebWindows> windows;
};

TEST_F(WindowGeometryService, MonitorsMovesSizesAndClickThrough) {
  // xvfb-run's screen: 1280 x 800, one monitor, scale 1.
  auto monitors = windows->monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ((*monitors)[0], (platform::Monitor{0, 0, 1280, 800, 1}));
  auto primary = windows->primary_monitor();
  ASSERT_TRUE(primary && *primary);
  EXPECT_EQ(**primary, (platform::Monitor{0, 0, 1280, 800, 1}));

  ASSERT_TRUE(windows->resize("pointer", {640, 400}));
  ASSERT_TRUE(windows->move("pointer", {100, 50}));
  ASSERT_TRUE(windows->show("pointer"));
  settle();
  auto origin = windows->outer_position("pointer");
  ASSERT_TRUE(origin) << origin.error();
  EXPECT_EQ(*origin, (platform::Point{100, 50}));
  EXPECT_EQ(*windows->scale_factor("pointer"), 1.0);
  XWindowAttributes attributes{};
  XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), toplevel("Tessik pointer"), &attributes);
  EXPECT_EQ(attributes.width, 640);
  EXPECT_EQ(attributes.height, 400);

  ASSERT_TRUE(windows->set_click_through("pointer", true));
  settle();
  EXPECT_EQ(input_rectangles("Tessik pointer"), 0);
  ASSERT_TRUE(windows->set_click_through("pointer", false));
  settle();
  EXPECT_EQ(input_rectangles("Tessik pointer"), 1);

  for (const auto& refused : {windows->move("nowhere", {0, 0}), windows->set_click_through("nowhere", true)})
    EXPECT_EQ(refused.error(), "no window is labelled nowhere");
  EXPECT_FALSE(windows->resize("pointer", {0, 10}));
}

}  // namespace
}  // namespace tessik::desktop::shell
