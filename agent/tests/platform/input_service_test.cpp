// Keys and clicks synthesized on a real X server, as a small X client that
// has the focus sees them.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "platform/linux/xlib.h"
// (the X headers end here)
#include "platform/linux/xtest_input.h"
#include "support/text.h"
#include "test_support/desktop_session.h"
#include "tools/input.h"

namespace tessik::platform {
namespace {

// A focused window that records what reaches it.
class Observer {
 public:
  explicit Observer(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    XSetWindowAttributes a{};
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask;
    a.override_redirect = True;
    window_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 400, 300, 0, CopyFromParent, InputOnly, CopyFromParent,
                            CWEventMask | CWOverrideRedirect, &a);
    // A small window inside, as toolkits keep to take the focus.
    inner_ = XCreateWindow(d_, window_, 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &a);
    XMapWindow(d_, inner_);
    XMapWindow(d_, window_);
    XSync(d_, False);
    XSetInputFocus(d_, window_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  ~Observer() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  std::uint32_t id() const { return static_cast<std::uint32_t>(window_); }

  void focus() {
    XSetInputFocus(d_, window_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  // Hands the focus to the small window inside this one.
  void focus_inside() {
    XSetInputFocus(d_, inner_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }

  // Everything that arrived so far: "press:a", "release:a", "press:#code"
  // for a key of no known symbol, "click:x,y".
  std::vector<std::string> events() {
    XSync(d_, False);
    std::vector<std::string> out;
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == KeyPress || e.type == KeyRelease) {
        // The layout's own symbol, read from the unchanged mapping.
        const KeySym sym =
            XkbKeycodeToKeysym(d_, static_cast<KeyCode>(e.xkey.keycode), 0, (e.xkey.state & ShiftMask) ? 1 : 0);
        const char* name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
        out.push_back(std::string(e.type == KeyPress ? "press:" : "release:") +
                      (name ? name : "#" + std::to_string(e.xkey.keycode)));
      } else if (e.type == ButtonPress) {
        out.push_back("click:" + std::to_string(e.xbutton.x_root) + "," + std::to_string(e.xbutton.y_root));
      }
    }
    return out;
  }
  // True when the server maps nothing to the key.
  bool has_no_symbol(KeyCode code) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d_, code, 1, &per);
    bool none = true;
    for (int i = 0; i < per; ++i) none = none && syms[i] == NoSymbol;
    XFree(syms);
    return none;
  }
  // True when no key of the keyboard is down.
  bool all_keys_up() {
    char keys[32];
    XQueryKeymap(d_, keys);
    for (char k : keys)
      if (k) return false;
    return true;
  }

 private:
  Display* d_;
  Window window_ = 0;
  Window inner_ = 0;
};

TEST(InputServiceTest, ShortcutsTextAndClicks) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  Observer observer(server.display());
  ASSERT_TRUE(observer.ok());
  XTestInput input(x11::Options{server.display(), 1.0});

  auto handle = input.open();
  ASSERT_TRUE(handle) << handle.error();
  const auto shortcut = tools::input::parse_shortcut("cmd+shift+t");
  ASSERT_TRUE(shortcut);
  EXPECT_EQ(*tools::input::press_shortcut(**handle, *shortcut, "cmd+shift+t"), "Pressed cmd+shift+t");
  ASSERT_TRUE((*handle)->type_into_focus("aB1", AfterText::Nothing, {}));
  handle->reset();
  EXPECT_EQ(observer.events(),
            (std::vector<std::string>{"press:Control_L", "press:Shift_L", "press:T", "release:T", "release:Shift_L",
                                      "release:Control_L", "press:a", "release:a", "press:Shift_L", "press:B",
                                      "release:B", "release:Shift_L", "press:1", "release:1"}));

  ASSERT_TRUE(tools::input::click_at(input, 123, 45));
  EXPECT_EQ(observer.events(), (std::vector<std::string>{"click:123,45"}));
  EXPECT_EQ(tools::input::click_at(input, 900, 45).error(),
            "cannot move the mouse: the point (900, 45) is not on a connected display");
  EXPECT_TRUE(observer.all_keys_up());
}

TEST(InputServiceTest, CharactersWithoutAKeyAreTypedThroughAMappingThatIsPutBack) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  Observer observer(server.display());
  ASSERT_TRUE(observer.ok());
  XTestInput input(x11::Options{server.display(), 1.0});
  {
    auto handle = input.open();
    ASSERT_TRUE(handle) << handle.error();
    ASSERT_TRUE((*handle)->type_into_focus("x\u20acx", AfterText::Nothing, {}));
  }
  // x, then a spare key mapped for the euro sign, then x; the spare key has
  // no symbol again once the typing is over.
  const auto events = observer.events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], "press:x");
  ASSERT_TRUE(events[2].starts_with("press:#")) << events[2];
  EXPECT_EQ(events[4], "press:x");
  const int spare = std::stoi(events[2].substr(7));
  EXPECT_TRUE(observer.has_no_symbol(static_cast<KeyCode>(spare)));
  EXPECT_TRUE(observer.all_keys_up());

  // A stop between characters ends the typing; nothing stays pressed.
  auto handle = input.open();
  ASSERT_TRUE(handle);
  const support::MayGoOn stop = [] { return fail("stopped"); };
  EXPECT_EQ((*handle)->type_into_focus("abc", AfterText::Return, stop).error(),
            "typing stopped after 0 of 3 characters: stopped");
  handle->reset();
  EXPECT_TRUE(observer.events().empty());
  EXPECT_TRUE(observer.all_keys_up());
}

// The focus moves to another window part-way (right when typing asks
// whether to go on, so the moment is known): the first window has exactly
// the keys typed before, the other none, and a Return meant to follow the
// text is never pressed.
TEST(InputServiceTest, TypingStopsWhenTheFocusMoves) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  Observer first(server.display()), other(server.display());
  ASSERT_TRUE(first.ok() && other.ok());
  XTestInput input(x11::Options{server.display(), 1.0});
  struct Case {
    std::string text;
    int moved_at_ask;
    std::string error;
    std::vector<std::string> arrived;
  };
  const std::vector<Case> cases = {
      {"abcd", 3, "typing stopped after 2 of 4 characters: the keyboard focus moved to another window",
       {"press:a", "release:a", "press:b", "release:b"}},
      {"ab", 3, "typing stopped after 2 of 2 characters, before Return: the keyboard focus moved to another window",
       {"press:a", "release:a", "press:b", "release:b"}},
  };
  for (const auto& c : cases) {
    first.focus();
    (void)first.events();
    (void)other.events();
    auto handle = input.open();
    ASSERT_TRUE(handle) << handle.error();
    int asked = 0;
    const support::MayGoOn move_focus = [&]() -> Status {
      if (++asked == c.moved_at_ask) other.focus();
      return {};
    };
    EXPECT_EQ((*handle)->type_into_focus(c.text, AfterText::Return, move_focus).error(), c.error) << c.text;
    handle->reset();
    EXPECT_EQ(first.events(), c.arrived) << c.text;
    EXPECT_EQ(other.events(), std::vector<std::string>{}) << c.text;
    EXPECT_TRUE(first.all_keys_up());
  }
}

// The focus moving inside the window typing began in (as a toolkit hands
// it to a small window of its own once the window manager focused the
// window) is no reason to stop.
TEST(InputServiceTest, TypingGoesOnWhenTheFocusMovesInsideTheWindow) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  Observer window(server.display());
  ASSERT_TRUE(window.ok());
  XTestInput input(x11::Options{server.display(), 1.0});
  auto handle = input.open();
  ASSERT_TRUE(handle) << handle.error();
  int asked = 0;
  const support::MayGoOn move_focus = [&]() -> Status {
    if (++asked == 2) window.focus_inside();
    return {};
  };
  EXPECT_TRUE((*handle)->type_into_focus("ab", AfterText::Nothing, move_focus));
  handle->reset();
  EXPECT_EQ(window.events(), (std::vector<std::string>{"press:a", "release:a", "press:b", "release:b"}));
}

// Another client on the same server: the person's own keys (through its
// own XTest connection), a program's window put inside another's, a
// program that takes hold of the keyboard.
class OtherClient {
 public:
  explicit OtherClient(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~OtherClient() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  // The person presses or lets go of a key, by its symbol.
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, CurrentTime);
    XSync(d_, False);
  }
  bool has_key(KeySym sym) { return XKeysymToKeycode(d_, sym) != 0; }
  // What the key is called at a level (1: with Shift), as a window reads it.
  std::string name_at(KeySym sym, int level) {
    const char* name = XKeysymToString(XkbKeycodeToKeysym(d_, XKeysymToKeycode(d_, sym), 0, level));
    return name ? name : "";
  }
  // A window of this client's inside `parent` (a plug in another program's
  // window), with the focus; it records the keys that reach it.
  void take_focus_inside(Window parent) {
    XSetWindowAttributes a{};
    a.event_mask = KeyPressMask;
    plug_ = XCreateWindow(d_, parent, 0, 0, 50, 50, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &a);
    XMapWindow(d_, plug_);
    XSync(d_, False);
    XSetInputFocus(d_, plug_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  // Takes hold of the keyboard, as an open menu does; the keys then come here.
  void grab_keyboard() {
    XGrabKeyboard(d_, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(d_, False);
  }
  void ungrab_keyboard() {
    XUngrabKeyboard(d_, CurrentTime);
    XSync(d_, False);
  }
  // Key presses that reached this client.
  int presses() {
    XSync(d_, False);
    int count = 0;
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      count += e.type == KeyPress;
    }
    return count;
  }

 private:
  Display* d_;
  Window plug_ = 0;
};

// Whatever happens mid-typing or before a chord (the person holds Control,
// Alt, Super or AltGr, as the kill switch's chord begins; another program's
// window inside the same top-level window takes the focus; another program
// takes hold of the keyboard), no key of ours goes down after it: typing
// stops before its next key and says why, a chord presses nothing, and
// neither the window nor the other program gets a key of ours. The person's
// keys are theirs and stay down.
TEST(InputServiceTest, NoKeyGoesWhileThePersonHoldsOneOrAnotherProgramHasTheKeyboard) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  XTestInput input(x11::Options{server.display(), 1.0});
  enum class Event { Holds, Plug, Grab };
  struct Case {
    std::string label;
    Event event;
    KeySym key;  // what the person holds
    std::string why;
  };
  const std::vector<Case> cases = {
      {"Control held", Event::Holds, XK_Control_L, "a key was held down"},
      {"Alt held", Event::Holds, XK_Alt_L, "a key was held down"},
      {"Super held", Event::Holds, XK_Super_L, "a key was held down"},
      {"AltGr held", Event::Holds, XK_ISO_Level3_Shift, "a key was held down"},
      {"Esc held", Event::Holds, XK_Escape, "Esc was pressed"},
      {"another program's window inside", Event::Plug, 0, "the keyboard focus moved to another program's window"},
      {"another program holds the keyboard", Event::Grab, 0, "another program has taken hold of the keyboard"},
  };
  for (const auto& c : cases) {
    for (const bool chord : {false, true}) {
      const std::string label = c.label + (chord ? " (chord)" : " (typing)");
      Observer window(server.display());
      OtherClient other(server.display());
      ASSERT_TRUE(window.ok() && other.ok());
      if (c.event == Event::Holds && !other.has_key(c.key)) continue;  // not in this layout
      const auto happen = [&] {
        if (c.event == Event::Holds) other.key(c.key, true);
        if (c.event == Event::Plug) other.take_focus_inside(window.id());
        if (c.event == Event::Grab) other.grab_keyboard();
      };
      auto handle = input.open();
      ASSERT_TRUE(handle) << handle.error();
      std::vector<std::string> expected;
      if (chord) {
        // The chord's first key goes to the window, the event comes, and the
        // rest of the chord never goes down.
        ASSERT_TRUE((*handle)->press(platform::NamedKey::Shift));
        happen();
        EXPECT_EQ((*handle)->press(platform::NamedKey::Command).error(), c.why) << label;
        EXPECT_EQ((*handle)->click(U'd').error(), c.why) << label;
        expected = {"press:Shift_L"};
      } else {
        int asked = 0;
        const support::MayGoOn midway = [&]() -> Status {
          if (++asked == 3) happen();
          return {};
        };
        EXPECT_EQ((*handle)->type_into_focus("abcdef", AfterText::Return, midway).error(),
                  "typing stopped after 2 of 6 characters: " + c.why)
            << label;
        expected = {"press:a", "release:a", "press:b", "release:b"};
      }
      handle->reset();  // lets go of its own keys
      auto arrived = window.events();
      // Letting go of our key is never held back; it goes where keys go now.
      if (chord && c.event == Event::Holds) expected.push_back("release:Shift_L");
      // The person's own key reaches the window, as it would without us.
      if (c.event == Event::Holds) {
        const std::string own = "press:" + other.name_at(c.key, chord ? 1 : 0);  // our Shift is down
        const auto at = std::find(arrived.begin(), arrived.end(), own);
        ASSERT_NE(at, arrived.end()) << label;
        arrived.erase(at);
      }
      EXPECT_EQ(arrived, expected) << label;
      EXPECT_EQ(other.presses(), 0) << label;
      if (c.event == Event::Holds) other.key(c.key, false);
      if (c.event == Event::Grab) other.ungrab_keyboard();
    }
  }
}

// Keys directed at a window go only there: not into a window of the
// process named (ours), and not into another window than the one named,
// nor another program's window inside it.
TEST(InputServiceTest, DirectedKeysGoOnlyIntoTheWindowNamed) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  XTestInput input(x11::Options{server.display(), 1.0});
  Observer named(server.display()), elsewhere(server.display());
  OtherClient other(server.display());
  ASSERT_TRUE(named.ok() && elsewhere.ok() && other.ok());
  struct Case {
    std::string label;
    KeyTarget target;
    std::function<void()> focus;
    std::string error;  // empty: typed
  };
  const std::vector<Case> cases = {
      {"into the window named", {named.id(), {}}, [&] { named.focus(); }, ""},
      {"the focus is elsewhere", {named.id(), {}}, [&] { elsewhere.focus(); },
       "typing stopped after 0 of 2 characters: the keyboard focus is no longer in the window the input was meant for"},
      {"another program's window inside the one named", {named.id(), {}}, [&] { other.take_focus_inside(named.id()); },
       "typing stopped after 0 of 2 characters: the keyboard focus is no longer in the window the input was meant for"},
      // The observers are this test's own windows: "ours".
      {"never into our own", {{}, static_cast<std::int32_t>(::getpid())}, [&] { named.focus(); },
       "typing stopped after 0 of 2 characters: the keyboard focus is in Tessik's own window"},
  };
  for (const auto& c : cases) {
    c.focus();
    (void)named.events();
    (void)elsewhere.events();
    auto handle = input.open();
    ASSERT_TRUE(handle) << handle.error();
    (*handle)->direct_keys(c.target);
    const auto typed = (*handle)->type_into_focus("ab", AfterText::Nothing, {});
    EXPECT_EQ(typed ? std::string() : typed.error(), c.error) << c.label;
    // A shortcut's keys are held to the same.
    const auto pressed = (*handle)->click(U'c');
    const std::string why = c.error.substr(std::min(c.error.size(), c.error.find(": ") + 2));
    EXPECT_EQ(pressed ? std::string() : pressed.error(), c.error.empty() ? "" : why) << c.label;
    handle->reset();
    const std::vector<std::string> keys = {"press:a", "release:a", "press:b", "release:b", "press:c", "release:c"};
    EXPECT_EQ(named.events(), c.error.empty() ? keys : std::vector<std::string>{}) << c.label;
    EXPECT_EQ(elsewhere.events(), std::vector<std::string>{}) << c.label;
    EXPECT_EQ(other.presses(), 0) << c.label;
  }
}

// How long typing takes is what a person is asked to wait for: keys of the
// layout are quick; characters outside it share a few spare keys, each of
// which keeps its character a while once typed through.
TEST(InputServiceTest, TypingTimeCountsTheWaitsForSpareKeys) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  XTestInput input(x11::Options{server.display(), 1.0});
  auto handle = input.open();
  ASSERT_TRUE(handle) << handle.error();
  std::string outside;  // 1,000 characters, none of them in the layout, none twice
  for (char32_t c = 0x4E00; c < 0x4E00 + 1000; ++c) support::append_utf8(outside, c);
  std::string repeated;  // 1,000 characters, five of them
  for (int i = 0; i < 200; ++i) repeated += "\u4e00\u4e01\u4e02\u4e03\u4e04";
  const auto layout = (*handle)->typing_time(std::string(1000, 'a'));
  EXPECT_LT(layout, std::chrono::seconds(5));
  EXPECT_EQ((*handle)->typing_time(repeated), layout);
  // Far more than the spare keys: each new one waits for the oldest key.
  EXPECT_GT((*handle)->typing_time(outside), std::chrono::seconds(20));
}

}  // namespace
}  // namespace tessik::platform
