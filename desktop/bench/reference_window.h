// The reference the benchmarks measure the application against, in the same
// run: a bare GTK 3 + WebKitGTK window of the main window's size with one
// static page and WebKit's default settings, nothing else. With
// `answer_kill_key`, it takes Ctrl+Shift+Escape the way the application does
// (a key grab on the root window) and turns the page's button red, or back,
// through the same script call the application's events use: the least any
// program can do between that key and the screen.
#pragma once

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tessik::bench {

inline constexpr const char* kReferencePage =
    "<!doctype html><html><head><meta charset='utf-8'><title>Reference</title>"
    "<style>body{font-family:sans-serif;margin:24px;background:#fff9f2}"
    "button{width:140px;height:32px;border:1px solid #e5e7eb;background:#fff}"
    ".on button{background:#dc2626;color:#fff}</style></head>"
    "<body><h1>Reference</h1><p>One window with one static page.</p><button>Stop all actions</button></body></html>";

inline GdkFilterReturn reference_key_filter(GdkXEvent* native, GdkEvent*, gpointer view) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
  Display* x = event->xkey.display;
  if (event->xkey.keycode != XKeysymToKeycode(x, XK_Escape)) return GDK_FILTER_CONTINUE;
  const char* script = "document.body.classList.toggle('on')";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return GDK_FILTER_REMOVE;
}

// Runs the reference window until it is ended (SIGTERM).
inline int run_reference_window(bool answer_kill_key) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Reference");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 720);
  GtkWidget* view = webkit_web_view_new();
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kReferencePage, "about:blank");
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  if (answer_kill_key) {
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XGrabKey(x, XKeysymToKeycode(x, XK_Escape), ControlMask | ShiftMask, DefaultRootWindow(x), False, GrabModeAsync,
             GrabModeAsync);
    XSync(x, False);
    gdk_window_add_filter(nullptr, reference_key_filter, view);
  }
  gtk_main();
  return 0;
}

}  // namespace tessik::bench
