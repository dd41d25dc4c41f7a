// Dictation's hotkeys through the shell's key grabs on a real X server: a
// held hotkey, repeated by the server's key auto-repeat, begins and ends one
// dictation whatever lock keys are on; a combination another X client holds
// is reported; and the shell's own grab of the same combination outlives
// dictation's. Runs under xvfb-run (see the CMake test); skips without a
// display. Keys are pressed through XTest on a connection of the test's own.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/shell/x11_shortcuts.h"
#include "dictation/dictation_harness.h"
#include "service/main_loop.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace tessik::desktop::dictation {
namespace {

using platform::KeyState;
using platform::Shortcut;
using Strings = std::vector<std::string>;

const Shortcut kHold{platform::kControl | platform::kAlt, "Space"};

using desktop::test::pump_until;

class DictationHotkeyService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "runs only under xvfb-run, which provides a display of its own";
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    gdk = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    keys = XOpenDisplay(nullptr);
    ASSERT_NE(keys, nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(keys, &event, &error, &major, &minor)) << "the X server has no XTest";
    // Seen before the key grabs' own filter, which takes the events it uses.
    gdk_window_add_filter(nullptr, count_space, this);
    shortcuts = std::make_unique<shell::X11Shortcuts>([this](const Shortcut& s, KeyState state) {
      if (dictation && dictation->on_shortcut(s, state)) {
        ++(state == KeyState::Pressed ? dictation_presses : dictation_releases);
        return;
      }
      shell_events.push_back(platform::text(s) + (state == KeyState::Pressed ? " pressed" : " released"));
    });
    // The server repeats a held key after 100 ms, every 20 ms. Xvfb repeats
    // keys held through XTest like any other (as presses alone, since the key
    // grabs ask for detectable auto-repeat); a second XTest press of a key
    // that is down is dropped by the server, so the repeats must come from
    // the server itself.
    XkbGetAutoRepeatRate(keys, XkbUseCoreKbd, &old_delay, &old_interval);
    XkbSetAutoRepeatRate(keys, XkbUseCoreKbd, 100, 20);
    XAutoRepeatOn(keys);
    XSync(keys, False);
  }

  void TearDown() override {
    shortcuts.reset();
    gdk_window_remove_filter(nullptr, count_space, this);
    if (keys) {
      XkbSetAutoRepeatRate(keys, XkbUseCoreKbd, old_delay, old_interval);
      XCloseDisplay(keys);
    }
  }

  static GdkFilterReturn count_space(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<DictationHotkeyService*>(data);
    const auto* event = static_cast<XEvent*>(native);
    if ((event->type == KeyPress || event->type == KeyRelease) &&
        event->xkey.keycode == XKeysymToKeycode(self->gdk, XK_space))
      ++(event->type == KeyPress ? self->space_presses : self->space_releases);
    return GDK_FILTER_CONTINUE;
  }

  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(keys, XKeysymToKeycode(keys, sym), down ? True : False, 0);
    XFlush(keys);
  }
  void tap(KeySym sym) {
    key(sym, true);
    key(sym, false);
    XSync(keys, False);
  }

  // Every event the server has sent so far has been through the filters.
  void drain() {
    XSync(gdk, False);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Holds Control+Alt+Space until the server has sent `presses` presses of
  // Space, speaking a second meanwhile, then lets go of Space first.
  void hold_hotkey(test::Harness& h, int presses) {
    const int pressed_before = space_presses, released_before = space_releases;
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    key(XK_space, true);
    ASSERT_TRUE(pump_until([&] { return space_presses > pressed_before; })) << "no press of the hotkey arrived";
    h.run_blocking();  // begin
    h.mic->deliver(16000, 0.2f);
    h.monotonic->advance(1000);
    ASSERT_TRUE(pump_until([&] { return space_presses >= pressed_before + presses; }))
        << "the server did not repeat the held key: " << space_presses - pressed_before << " presses";
    key(XK_space, false);
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
    ASSERT_TRUE(pump_until([&] { return space_releases > released_before; })) << "no release arrived";
    drain();
    h.run_blocking();  // end
  }

  // Whether another X client can grab Control+Alt+Space now.
  bool hold_free_for_others() {
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(other)) {
      xcb_disconnect(other);
      ADD_FAILURE() << "cannot connect a second X client";
      return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    xcb_generic_error_t* refused = xcb_request_check(
        other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                    XKeysymToKeycode(keys, XK_space), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const bool granted = refused == nullptr;
    std::free(refused);
    xcb_disconnect(other);  // lets go of the grab, if it got one
    return granted;
  }

  Display* gdk = nullptr;
  Display* keys = nullptr;
  unsigned old_delay = 660, old_interval = 40;
  std::unique_ptr<shell::X11Shortcuts> shortcuts;
  std::shared_ptr<Dictation> dictation;  // offered every event first, as the shell does
  int space_presses = 0, space_releases = 0;
  int dictation_presses = 0, dictation_releases = 0;
  Strings shell_events;
};

TEST_F(DictationHotkeyService, AHeldHotkeyBeginsAndEndsOneDictationWhateverLocksAreOn) {
  struct Case {
    std::string name;
    KeySym lock;  // toggled on for the case; NoSymbol for none
  };
  const Case cases[] = {{"no lock", NoSymbol}, {"caps lock", XK_Caps_Lock}, {"num lock", XK_Num_Lock}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Harness h({}, shortcuts.get());
    dictation = h.dictation;
    dictation_presses = dictation_releases = 0;
    ASSERT_EQ(h.dictation->register_hotkeys(h.dictation->settings()), std::nullopt);
    if (c.lock != NoSymbol) tap(c.lock);

    const int before = space_presses;
    hold_hotkey(h, 5);
    EXPECT_GE(space_presses - before, 5);
    EXPECT_EQ(dictation_presses, 1);
    EXPECT_EQ(dictation_releases, 1);
    EXPECT_EQ(h.states(), (Strings{"listening", "transcribing", "cleaning"}));
    EXPECT_EQ(h.mic->starts, 1);
    EXPECT_TRUE(shell_events.empty());

    if (c.lock != NoSymbol) tap(c.lock);
    ASSERT_EQ(h.dictation->register_hotkeys({.enabled = false}), std::nullopt);
    dictation.reset();
  }
}

TEST_F(DictationHotkeyService, ACombinationAnotherClientHoldsIsReported) {
  struct Case {
    std::string name;
    std::string hold, command;
    std::optional<std::string> error;
    Strings registered;  // of the two, which dictation then holds
  };
  const Case cases[] = {
      {"hold hotkey taken",
       "Control+Alt+K",
       "Control+Alt+J",
       "could not register control+alt+KeyK: another program already uses this key combination",
       {}},
      {"command hotkey taken",
       "Control+Alt+J",
       "Control+Alt+K",
       "could not register control+alt+KeyK: another program already uses this key combination",
       {"KeyJ"}},
      {"both free", "Control+Alt+J", "Control+Alt+L", std::nullopt, {"KeyJ", "KeyL"}},
  };
  // Another program holds Control+Alt+K, as it is, without lock keys.
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  ASSERT_EQ(xcb_request_check(
                other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                            XKeysymToKeycode(keys, XK_k), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DictationSettings settings;
    settings.hold_hotkey = c.hold;
    settings.command_hotkey = c.command;
    test::Harness real(settings, shortcuts.get());
    EXPECT_EQ(real.dictation->register_hotkeys(settings), c.error);
    Strings held;
    for (const char* name : {"KeyJ", "KeyK", "KeyL"})
      if (shortcuts->is_registered({platform::kControl | platform::kAlt, name})) held.push_back(name);
    EXPECT_EQ(held, c.registered);
    ASSERT_EQ(real.dictation->register_hotkeys({.enabled = false}), std::nullopt);
  }
  xcb_disconnect(other);
}

TEST_F(DictationHotkeyService, TheShellKeepsItsGrabWhenDictationLetsGoOfTheSameKeys) {
  test::Harness h({}, shortcuts.get());
  dictation = h.dictation;
  // As at start-up: dictation's hotkeys first, then the shell's shortcut of
  // the same combination.
  ASSERT_EQ(h.dictation->register_hotkeys(h.dictation->settings()), std::nullopt);
  ASSERT_TRUE(shortcuts->register_shortcut(kHold).ok());

  hold_hotkey(h, 2);
  EXPECT_EQ(dictation_presses, 1);
  EXPECT_EQ(dictation_releases, 1);
  EXPECT_TRUE(shell_events.empty()) << "dictation, asked first, takes its hotkey";

  // Dictation switched off lets go of its registration; the shell's stays,
  // at the server too.
  ASSERT_EQ(h.dictation->register_hotkeys({.enabled = false}), std::nullopt);
  EXPECT_TRUE(shortcuts->is_registered(kHold));
  EXPECT_FALSE(hold_free_for_others());
  hold_hotkey(h, 2);
  EXPECT_EQ(dictation_presses, 1);
  EXPECT_EQ(shell_events, (Strings{"control+alt+Space pressed", "control+alt+Space released"}));

  shortcuts->unregister_shortcut(kHold);
  EXPECT_TRUE(hold_free_for_others());
  dictation.reset();
}

}  // namespace
}  // namespace tessik::desktop::dictation
