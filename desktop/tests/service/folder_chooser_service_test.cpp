// The folder chooser on a real X server: it opens in the home folder, and a
// folder whose path the person types (Ctrl+L, the path, Enter) is the one
// chosen. Runs under xvfb-run (see the CMake test); skips without a display.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/gtk_dialogs.h"
#include "service/main_loop.h"
#include "test_support/temp_dir.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace tessik::desktop::shell {
namespace {

using desktop::test::pump_until;

void pump_for(int ms) {
  pump_until([] { return false; }, std::chrono::milliseconds(ms));
}

// The chooser's own window, once GTK shows it.
GtkFileChooser* shown_chooser() {
  GtkFileChooser* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
      found = GTK_FILE_CHOOSER(w->data);
  g_list_free(all);
  return found;
}

// Presses keys as a keyboard would, into the window that has the focus.
class Keyboard {
 public:
  Keyboard() : x_(GDK_DISPLAY_XDISPLAY(gdk_display_get_default())) {}
  void press(KeySym key, std::vector<KeySym> held = {}) {
    for (KeySym h : held) XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, h), True, CurrentTime);
    XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, key), True, CurrentTime);
    XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, key), False, CurrentTime);
    for (KeySym h : held) XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, h), False, CurrentTime);
    XFlush(x_);
    pump_for(30);
  }
  void type(const std::string& text) {
    for (const char c : text) {
      if (c >= 'A' && c <= 'Z') {
        press(XK_a + (c - 'A'), {XK_Shift_L});
      } else {
        const char name[2] = {c, 0};
        const KeySym key = c == '/' ? XK_slash : c == '-' ? XK_minus : c == '.' ? XK_period : c == '_' ? XK_underscore
                           : XStringToKeysym(name);
        press(key, c == '_' ? std::vector<KeySym>{XK_Shift_L} : std::vector<KeySym>{});
      }
    }
  }
  void focus(GtkWidget* window) {
    XSetInputFocus(x_, GDK_WINDOW_XID(gtk_widget_get_window(window)), RevertToParent, CurrentTime);
    XSync(x_, False);
    pump_for(200);
  }

 private:
  Display* x_;
};

class FolderChooserService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "runs only under xvfb-run, which provides a display of its own";
    // GTK's own dialog, not a desktop portal's.
    g_setenv("GTK_USE_PORTAL", "0", TRUE);
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  // Opens the chooser as the page's "Add folder" does.
  void open(std::optional<std::string> start = std::nullopt) {
    dialogs.pick_folders({.title = "Allow Tessik to use these folders", .multiple = true, .start_folder = start},
                         [this](std::vector<std::string> folders) { chosen = std::move(folders); });
    ASSERT_TRUE(pump_until([this] { return (chooser = shown_chooser()) != nullptr; })) << "no chooser was shown";
    pump_for(500);
  }

  std::string current_folder() {
    char* folder = gtk_file_chooser_get_current_folder(chooser);
    std::string out = folder ? folder : "";
    g_free(folder);
    return out;
  }

  tessik::test::TempDir dir;
  GtkDialogs dialogs{[] { return static_cast<GtkWindow*>(nullptr); }};
  GtkFileChooser* chooser = nullptr;
  std::optional<std::vector<std::string>> chosen;
};

TEST_F(FolderChooserService, OpensInTheHomeFolderAndChoosesATypedPath) {
  const auto typed = dir.path() / "Typed_folder-1";
  std::filesystem::create_directories(typed);
  open();
  EXPECT_EQ(current_folder(), g_get_home_dir());

  Keyboard keys;
  keys.focus(GTK_WIDGET(chooser));
  keys.press(XK_l, {XK_Control_L});
  keys.type(typed.string());
  pump_for(300);
  keys.press(XK_Return);
  ASSERT_TRUE(pump_until([this] { return chosen.has_value(); }, std::chrono::seconds(10)))
      << "Enter did not choose the typed folder";
  EXPECT_EQ(*chosen, std::vector<std::string>{typed.string()});
}

TEST_F(FolderChooserService, OpensInTheFolderThePageNames) {
  open(dir.path().string());
  EXPECT_EQ(current_folder(), dir.path().string());
  Keyboard keys;
  keys.focus(GTK_WIDGET(chooser));
  keys.press(XK_Escape);
  ASSERT_TRUE(pump_until([this] { return chosen.has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(*chosen, std::vector<std::string>{});
}

}  // namespace
}  // namespace tessik::desktop::shell
