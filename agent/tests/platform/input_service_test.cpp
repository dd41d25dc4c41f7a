// Keys and clicks synthesized on a real X server, as a small X client that
// has the focus sees them.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>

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

  ASSERT_TRUE(tools::input::click_at(input, 123, 45, {}));
  EXPECT_EQ(observer.events(), (std::vector<std::string>{"click:123,45"}));
  EXPECT_EQ(tools::input::click_at(input, 900, 45, {}).error(),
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
    const auto typed = (*handle)->type_into_focus("x\u20acx", AfterText::Nothing, {});
    ASSERT_TRUE(typed) << typed.error();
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
  void no_repeat() {
    XAutoRepeatOff(d_);
    XSync(d_, False);
  }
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
      {"Control held", Event::Holds, XK_Control_L, "Ctrl was held down"},
      {"Alt held", Event::Holds, XK_Alt_L, "Alt was held down"},
      {"Super held", Event::Holds, XK_Super_L, "Super was held down"},
      {"AltGr held", Event::Holds, XK_ISO_Level3_Shift, "AltGr was held down"},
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

KeyTarget into(std::uint32_t window, std::optional<std::int32_t> maker = std::nullopt,
                std::optional<std::string> title = std::nullopt) {
  KeyTarget target;
  target.window = window;
  target.window_maker = maker;
  target.window_title = std::move(title);
  return target;
}
KeyTarget own_windows() {
  KeyTarget target;
  target.never_into = static_cast<std::int32_t>(::getpid());
  return target;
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
      {"into the window named", into(named.id()), [&] { named.focus(); }, ""},
      {"into the window named, as the approval saw it", into(named.id(), ::getpid(), ""), [&] { named.focus(); }, ""},
      {"the focus is elsewhere", into(named.id()), [&] { elsewhere.focus(); },
       "typing stopped after 0 of 2 characters: the keyboard focus is no longer in the window the input was meant for"},
      {"another program's window inside the one named", into(named.id()), [&] { other.take_focus_inside(named.id()); },
       "typing stopped after 0 of 2 characters: the keyboard focus is no longer in the window the input was meant for"},
      // X hands a closed window's id to the next window: one made by another
      // process, or showing another title, is not the window approved.
      {"another process made the window under that id", into(named.id(), ::getpid() + 1, ""), [&] { named.focus(); },
       "typing stopped after 0 of 2 characters: the window changed since you approved: another program's window took "
       "its place"},
      {"the window under that id shows another title", into(named.id(), ::getpid(), "bash"), [&] { named.focus(); },
       "typing stopped after 0 of 2 characters: the window changed since you approved: its title is now \"\""},
      // The observers are this test's own windows: "ours".
      {"never into our own", own_windows(), [&] { named.focus(); },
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

// A focused window that reads its keys as an Xlib client does (the key's
// level for the group and modifiers of the event, Caps Lock's change of
// case), following the keyboard's mapping as it changes: the text a
// person's program gets. A key read with Control reads as "^" and its
// letter.
class TextWindow {
 public:
  explicit TextWindow(const std::string& display, int x = 0) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    XSetWindowAttributes a{};
    a.event_mask = KeyPressMask | ButtonPressMask;
    a.override_redirect = True;
    window_ = XCreateWindow(d_, DefaultRootWindow(d_), x, 0, 300, 300, 0, CopyFromParent, InputOnly, CopyFromParent,
                            CWEventMask | CWOverrideRedirect, &a);
    XMapWindow(d_, window_);
    XSync(d_, False);
    focus();
  }
  ~TextWindow() {
    if (d_) XCloseDisplay(d_);
  }
  TextWindow(const TextWindow&) = delete;
  TextWindow& operator=(const TextWindow&) = delete;
  bool ok() const { return d_ != nullptr; }
  std::uint32_t id() const { return static_cast<std::uint32_t>(window_); }
  void focus() {
    XSetInputFocus(d_, window_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  // What arrived so far: the text, "<click>" for a click.
  std::string text() {
    XSync(d_, False);
    std::string out;
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
      if (e.type == ButtonPress) out += "<click>";
      if (e.type != KeyPress) continue;
      KeySym sym = NoSymbol;
      char bytes[8];
      XLookupString(&e.xkey, bytes, sizeof bytes, &sym, nullptr);
      if (e.xkey.state & ControlMask) out += "^";
      if (sym == XK_Return) {
        out += "\r";
      } else if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) {
        support::append_utf8(out, static_cast<char32_t>(sym));
      } else if ((sym & 0xFF000000) == 0x01000000) {
        support::append_utf8(out, static_cast<char32_t>(sym & 0xFFFFFF));
      } else if (!IsModifierKey(sym)) {
        const char* name = XKeysymToString(sym);
        out += std::string("<") + (name ? name : "?") + ">";
      }
    }
    return out;
  }

 private:
  Display* d_;
  Window window_ = 0;
};

// The person's keyboard as another program sets it: a layout with a second
// group, and latches and locks as StickyKeys and XKB make them.
class Keyboard {
 public:
  explicit Keyboard(const std::string& display) : display_(display), d_(XOpenDisplay(display.c_str())) {}
  ~Keyboard() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  // Gives the key of `base` these symbols, in the core mapping's columns:
  // the first group's two levels, the second group's two, then the first
  // group's third and fourth (the server makes XKB groups and levels of
  // them, as a second layout and an AltGr level have).
  void set_key(KeySym base, std::vector<KeySym> symbols) {
    int per = 0;
    const KeyCode code = XKeysymToKeycode(d_, base);
    KeySym* now = XGetKeyboardMapping(d_, code, 1, &per);
    XFree(now);
    symbols.resize(static_cast<std::size_t>(per), NoSymbol);
    XChangeKeyboardMapping(d_, code, per, symbols.data(), 1);
    XSync(d_, False);
  }
  unsigned mask_of(KeySym sym) { return XkbKeysymToModifiers(d_, sym); }
  void latch(unsigned mask) {
    XkbLatchModifiers(d_, XkbUseCoreKbd, mask, mask);
    XSync(d_, False);
  }
  void lock(unsigned mask) {
    XkbLockModifiers(d_, XkbUseCoreKbd, mask, mask);
    XSync(d_, False);
  }
  void lock_group(int group) {
    XkbLockGroup(d_, XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(d_, False);
  }
  // Back to no latch, no lock, the first group.
  void clear() {
    XkbLatchModifiers(d_, XkbUseCoreKbd, 0xFF, 0);
    XkbLockModifiers(d_, XkbUseCoreKbd, 0xFF, 0);
    lock_group(0);
  }
  std::pair<unsigned, unsigned> latched_and_locked() {
    XkbStateRec state{};
    XkbGetState(d_, XkbUseCoreKbd, &state);
    return {state.latched_mods, state.locked_mods};
  }

 private:
  std::string display_;
  Display* d_;
};

// A latched or locked modifier (StickyKeys, an XKB lock) is in force with no
// key down: typing, a shortcut and the paste chord send nothing at all, say
// which modifier it is, and leave it as the person set it.
TEST(InputServiceTest, NothingGoesWhileAModifierIsLatchedOrLocked) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  XTestInput input(x11::Options{server.display(), 1.0});
  Keyboard keyboard(server.display());
  TextWindow window(server.display());
  ASSERT_TRUE(keyboard.ok() && window.ok());
  const unsigned alt = keyboard.mask_of(XK_Alt_L);
  ASSERT_NE(alt, 0u);
  struct Case {
    std::string label;
    bool latch;
    unsigned mask;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"Ctrl latched", true, ControlMask, "Ctrl is latched or locked (StickyKeys): release it, then ask again"},
      {"Ctrl locked", false, ControlMask, "Ctrl is latched or locked (StickyKeys): release it, then ask again"},
      {"Alt locked", false, alt, "Alt is latched or locked (StickyKeys): release it, then ask again"},
      {"Shift latched", true, ShiftMask, "Shift is latched or locked (StickyKeys): release it, then ask again"},
  };
  enum class Route { Typing, Shortcut, PasteChord };
  for (const auto& c : cases) {
    for (const Route route : {Route::Typing, Route::Shortcut, Route::PasteChord}) {
      const std::string label = c.label + " (" + std::to_string(static_cast<int>(route)) + ")";
      keyboard.clear();
      (void)window.text();
      if (c.latch)
        keyboard.latch(c.mask);
      else
        keyboard.lock(c.mask);
      std::string error;
      if (route == Route::Typing) {
        auto handle = input.open();
        ASSERT_TRUE(handle) << handle.error();
        error = (*handle)->type_into_focus("meeting at noon", AfterText::Nothing, {}).error();
        EXPECT_EQ(error, "typing stopped after 0 of 15 characters: " + c.why) << label;
      } else if (route == Route::Shortcut) {
        auto handle = input.open();
        ASSERT_TRUE(handle) << handle.error();
        error = tools::input::press_shortcut(**handle, *tools::input::parse_shortcut("o"), "o").error();
        EXPECT_EQ(error, "cannot press o: " + c.why) << label;
      } else {
        error = tools::input::command_chord(input, U'v').error();
        EXPECT_EQ(error, "cannot press Command: " + c.why) << label;
      }
      EXPECT_EQ(window.text(), "") << label;
      const auto [latched, locked] = keyboard.latched_and_locked();
      EXPECT_EQ(c.latch ? latched : locked, c.mask) << label << ": the person's state is theirs";
    }
  }
  keyboard.clear();
  // Caps Lock and Num Lock locked are no shortcut: the text goes, as written.
  keyboard.lock(LockMask | keyboard.mask_of(XK_Num_Lock));
  auto handle = input.open();
  ASSERT_TRUE(handle);
  ASSERT_TRUE((*handle)->type_into_focus("ok", AfterText::Nothing, {}));
  EXPECT_EQ(window.text(), "ok");
}

// Whatever layout group, Caps Lock or level lock is in force, the window
// gets exactly the text asked for. The second group swaps y and z (as
// German does) and puts Cyrillic letters on e, c, h, o and l; the third
// level has other letters on e, c, h, o, t and s.
TEST(InputServiceTest, TextArrivesAsWrittenInAnyGroupAndLock) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  Keyboard keyboard(server.display());
  ASSERT_TRUE(keyboard.ok());
  const unsigned level3 = keyboard.mask_of(XK_ISO_Level3_Shift);
  if (!level3) GTEST_SKIP() << "the server's keymap has no third level";
  keyboard.set_key(XK_y, {XK_y, XK_Y, XK_z, XK_Z});
  keyboard.set_key(XK_z, {XK_z, XK_Z, XK_y, XK_Y});
  keyboard.set_key(XK_e, {XK_e, XK_E, XK_Cyrillic_u, XK_Cyrillic_U, XK_EuroSign, XK_cent});
  keyboard.set_key(XK_c, {XK_c, XK_C, XK_Cyrillic_es, XK_Cyrillic_ES, XK_copyright, XK_cent});
  keyboard.set_key(XK_h, {XK_h, XK_H, XK_Cyrillic_er, XK_Cyrillic_ER, XK_hstroke, XK_Hstroke});
  keyboard.set_key(XK_o, {XK_o, XK_O, XK_Cyrillic_shcha, XK_Cyrillic_SHCHA, XK_oslash, XK_Oslash});
  keyboard.set_key(XK_l, {XK_l, XK_L, XK_Cyrillic_de, XK_Cyrillic_DE, XK_lstroke, XK_Lstroke});
  keyboard.set_key(XK_t, {XK_t, XK_T, XK_t, XK_T, XK_tslash, XK_Tslash});
  keyboard.set_key(XK_s, {XK_s, XK_S, XK_s, XK_S, XK_ssharp, XK_section});
  XTestInput input(x11::Options{server.display(), 1.0});
  TextWindow window(server.display());
  ASSERT_TRUE(window.ok());
  struct Case {
    std::string label;
    int group;
    unsigned locked;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"the first group", 0, 0, "yes; echo z"},
      {"the second group", 1, 0, "yes; echo z"},
      {"the second group, letters it has not", 1, 0, "echo hello"},
      {"Caps Lock", 0, LockMask, "Echo Hello"},
      {"Caps Lock in the second group", 1, LockMask, "Echo Hello"},
      {"level 3 locked", 0, level3, "echo test"},
      {"level 3 and Caps Lock locked", 0, level3 | LockMask, "Echo Test"},
  };
  for (const auto& c : cases) {
    keyboard.clear();
    keyboard.lock_group(c.group);
    if (c.locked) keyboard.lock(c.locked);
    (void)window.text();
    auto handle = input.open();
    ASSERT_TRUE(handle) << handle.error();
    const auto typed = (*handle)->type_into_focus(c.text, AfterText::Return, {});
    EXPECT_TRUE(typed) << c.label << ": " << typed.error();
    // Read while the keys typed through keep their mapping.
    EXPECT_EQ(window.text(), c.text + "\r") << c.label;
  }
}

// The key that approved the call (Return, still down for a normal press as
// the typing begins) is waited out, then the text goes; one held on is
// named; one pressed once the wait began stops it at once.
TEST(InputServiceTest, AKeyDownAtTheStartIsWaitedOut) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  XTestInput input(x11::Options{server.display(), 1.0});
  TextWindow window(server.display());
  OtherClient person(server.display());
  ASSERT_TRUE(window.ok() && person.ok());
  // One press is one key, however long it is held.
  person.no_repeat();
  struct Case {
    std::string label;
    std::function<void(int asked)> meanwhile;  // the person, at each look of the wait
    std::string error;                         // empty: typed
    std::string arrived;
  };
  const std::vector<Case> cases = {
      {"let go of after a moment", [&](int asked) { if (asked == 3) person.key(XK_Return, false); }, "", "\rok"},
      {"held on", [](int) {}, "typing stopped after 0 of 2 characters: Return was held down", "\r"},
      {"another key pressed meanwhile", [&](int asked) { if (asked == 2) person.key(XK_Escape, true); },
       "typing stopped after 0 of 2 characters: Esc was pressed", "\r<Escape>"},
  };
  for (const auto& c : cases) {
    (void)window.text();
    person.key(XK_Return, true);
    auto handle = input.open();
    ASSERT_TRUE(handle) << handle.error();
    int asked = 0;
    const support::MayGoOn look = [&]() -> Status {
      c.meanwhile(++asked);
      return {};
    };
    const auto typed = (*handle)->type_into_focus("ok", AfterText::Nothing, look);
    EXPECT_EQ(typed ? std::string() : typed.error(), c.error) << c.label;
    EXPECT_EQ(window.text(), c.arrived) << c.label;
    person.key(XK_Return, false);
    person.key(XK_Escape, false);
  }
}

// Another program has a shortcut on a key the text types: on the whole
// screen (its grab is seen before the key goes) or on the window itself
// (seen once it took a key, which does not count as typed). Typing stops;
// the window has what came before.
TEST(InputServiceTest, AGrabOfATypedKeyStopsTyping) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  XTestInput input(x11::Options{server.display(), 1.0});
  TextWindow window(server.display());
  ASSERT_TRUE(window.ok());
  struct Case {
    std::string label;
    bool on_root;
    std::string error;
    std::string arrived;
  };
  const std::vector<Case> cases = {
      {"on the whole screen", true,
       "typing stopped after 1 of 6 characters: another program takes the key for U+0074 from every window for a "
       "shortcut of its own",
       "a"},
      {"on the window", false,
       "typing stopped after 1 of 6 characters: another program took a typed key for a shortcut of its own", "a"},
  };
  for (const auto& c : cases) {
    (void)window.text();
    Display* grabber = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(grabber);
    XGrabKey(grabber, XKeysymToKeycode(grabber, XK_t), AnyModifier,
             c.on_root ? DefaultRootWindow(grabber) : static_cast<Window>(window.id()), False, GrabModeAsync,
             GrabModeAsync);
    XSync(grabber, False);
    auto handle = input.open();
    ASSERT_TRUE(handle) << handle.error();
    const auto typed = (*handle)->type_into_focus("attack", AfterText::Nothing, {});
    EXPECT_EQ(typed ? std::string() : typed.error(), c.error) << c.label;
    EXPECT_EQ(window.text(), c.arrived) << c.label;
    XCloseDisplay(grabber);
  }
}

// A shortcut that a program (this one among them: the kill switch's
// Ctrl+Shift+Escape) takes from every window is refused before any of its
// keys goes down.
TEST(InputServiceTest, AShortcutTakenFromEveryWindowIsRefused) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  XTestInput input(x11::Options{server.display(), 1.0});
  TextWindow window(server.display());
  Display* grabber = XOpenDisplay(server.display().c_str());
  ASSERT_TRUE(window.ok() && grabber);
  XGrabKey(grabber, XKeysymToKeycode(grabber, XK_Escape), ControlMask | ShiftMask, DefaultRootWindow(grabber), False,
           GrabModeAsync, GrabModeAsync);
  XSync(grabber, False);
  auto handle = input.open();
  ASSERT_TRUE(handle) << handle.error();
  const auto shortcut = tools::input::parse_shortcut("ctrl+shift+escape");
  ASSERT_TRUE(shortcut);
  EXPECT_EQ(tools::input::press_shortcut(**handle, *shortcut, "Ctrl+Shift+Escape").error(),
            "cannot press Ctrl+Shift+Escape: another program (or Tessik itself) takes this key combination from every "
            "window for a shortcut of its own, so it would not reach the window");
  handle->reset();
  XSync(grabber, False);
  int pressed = 0;
  while (XPending(grabber)) {
    XEvent e;
    XNextEvent(grabber, &e);
    pressed += e.type == KeyPress;
  }
  EXPECT_EQ(pressed, 0);
  EXPECT_EQ(window.text(), "");
  XCloseDisplay(grabber);
}

// With the focus on the root window (no window manager), keys go to
// whatever window the pointer is over: typing keeps to the window its
// first key went to.
TEST(InputServiceTest, TypingWithTheFocusOnTheRootKeepsToOneWindow) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  XTestInput input(x11::Options{server.display(), 1.0});
  TextWindow left(server.display(), 0), right(server.display(), 400);
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_TRUE(left.ok() && right.ok() && d);
  XSetInputFocus(d, DefaultRootWindow(d), RevertToNone, CurrentTime);
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 100, 100);
  XSync(d, False);
  auto handle = input.open();
  ASSERT_TRUE(handle) << handle.error();
  int asked = 0;
  const support::MayGoOn pointer_moves = [&]() -> Status {
    if (++asked == 3) {
      XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 500, 100);
      XSync(d, False);
    }
    return {};
  };
  EXPECT_EQ((*handle)->type_into_focus("abcd", AfterText::Nothing, pointer_moves).error(),
            "typing stopped after 2 of 4 characters: the keyboard focus moved to another window");
  EXPECT_EQ(left.text(), "ab");
  EXPECT_EQ(right.text(), "");
  XCloseDisplay(d);
}

// A click goes onto the window allowed, and nowhere while another window
// covers the point, the person holds a key or has one latched, or another
// program holds the pointer.
TEST(InputServiceTest, AClickLandsOnlyOnTheWindowAllowed) {
  test::XServer server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  XTestInput input(x11::Options{server.display(), 1.0});
  OtherClient person(server.display());
  Keyboard keyboard(server.display());
  ASSERT_TRUE(person.ok() && keyboard.ok());
  struct Case {
    std::string label;
    bool cover = false;     // another program's window over the point
    KeySym held = 0;        // a key the person presses as the click comes
    bool latched = false;   // Ctrl latched
    bool grab = false;      // another program holds the pointer
    std::string error;      // empty: clicked
  };
  const std::vector<Case> cases = {
      {"the window named is at the point", false, 0, false, false, ""},
      {"another window over the point", true, 0, false, false, "cannot click: another window is over the point"},
      {"Ctrl held", false, XK_Control_L, false, false, "cannot click: Ctrl was held down"},
      {"Ctrl latched", false, 0, true, false,
       "cannot click: Ctrl is latched or locked (StickyKeys): release it, then ask again"},
      {"another program holds the pointer", false, 0, false, true,
       "cannot click: another program has taken hold of the pointer"},
  };
  for (const auto& c : cases) {
    TextWindow named(server.display());
    std::optional<TextWindow> cover;
    if (c.cover) cover.emplace(server.display());
    named.focus();
    Display* grabber = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(grabber);
    if (c.grab)
      XGrabPointer(grabber, DefaultRootWindow(grabber), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                   None, CurrentTime);
    XSync(grabber, False);
    auto handle = input.open();
    ASSERT_TRUE(handle) << handle.error();
    (*handle)->direct_keys(into(named.id()));
    ASSERT_TRUE((*handle)->move_to(50, 60));
    if (c.held) person.key(c.held, true);
    if (c.latched) keyboard.latch(ControlMask);
    const auto clicked = (*handle)->click_left();
    EXPECT_EQ(clicked ? std::string() : "cannot click: " + clicked.error(), c.error) << c.label;
    EXPECT_EQ(named.text(), c.error.empty() ? "<click>" : "") << c.label;
    if (cover) {
      EXPECT_EQ(cover->text(), "") << c.label;
    }
    if (c.held) person.key(c.held, false);
    keyboard.clear();
    XCloseDisplay(grabber);
  }
}

}  // namespace
}  // namespace tessik::platform
