#include "platform/linux/xtest_input.h"

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11_server_grab.h"
#include "platform/linux/x11_top_levels.h"
#include "platform/linux/x11_window_owners.h"
#include "support/text.h"

namespace tessik::platform {

namespace {

using x11::Connection;

using Clock = std::chrono::steady_clock;

// How long a key code typed through keeps its mapping before it is mapped
// to another character. A client learns a mapping only when it handles the
// change notice, and then asks for the mapping as it is by that time: a
// key it has not read yet when the mapping changes again is read as the
// new character. A busy application takes a while to read its keys.
constexpr std::chrono::milliseconds kRemapMargin{1000};
// How often a wait looks at what could stop it.
constexpr std::chrono::milliseconds kWaitSlice{5};
// About what one typed key costs beside the waits (the server, the focus
// and Escape asked, the application handling it).
constexpr std::chrono::microseconds kKeyCost{1000};

// The spare key codes (with no symbol in the layout), through which
// characters outside the layout are typed, and when each was last typed
// through. A code is mapped to a new character only once kRemapMargin has
// passed since then; the one typed through longest ago goes first.
struct SpareKeys {
  std::vector<KeyCode> codes;  // taken from the top
  std::vector<KeySym> holds;   // per code: the character it is mapped to
  std::vector<Clock::time_point> last_typed;

  std::optional<std::size_t> index_of(KeyCode code) const {
    const auto at = std::find(codes.begin(), codes.end(), code);
    if (at == codes.end()) return std::nullopt;
    return static_cast<std::size_t>(at - codes.begin());
  }
  std::optional<std::size_t> holding(KeySym sym) const {
    const auto at = std::find(holds.begin(), holds.end(), sym);
    if (at == holds.end()) return std::nullopt;
    return static_cast<std::size_t>(at - holds.begin());
  }
  std::size_t oldest() const {
    return static_cast<std::size_t>(std::min_element(last_typed.begin(), last_typed.end()) - last_typed.begin());
  }
  // When the code may be mapped anew.
  Clock::time_point free_at(std::size_t i) const { return last_typed[i] + kRemapMargin; }
};

KeySym named_keysym(NamedKey key) {
  switch (key) {
    case NamedKey::Command:
      return XK_Control_L;
    case NamedKey::Control:
      return XK_Control_R;
    case NamedKey::Option:
      return XK_Alt_L;
    case NamedKey::Shift:
      return XK_Shift_L;
    case NamedKey::Return:
      return XK_Return;
    case NamedKey::Tab:
      return XK_Tab;
    case NamedKey::Space:
      return XK_space;
    case NamedKey::Escape:
      return XK_Escape;
    case NamedKey::Delete:
      return XK_BackSpace;
    case NamedKey::ForwardDelete:
      return XK_Delete;
    case NamedKey::UpArrow:
      return XK_Up;
    case NamedKey::DownArrow:
      return XK_Down;
    case NamedKey::LeftArrow:
      return XK_Left;
    case NamedKey::RightArrow:
      return XK_Right;
    case NamedKey::Home:
      return XK_Home;
    case NamedKey::End:
      return XK_End;
    case NamedKey::PageUp:
      return XK_Prior;
    case NamedKey::PageDown:
      return XK_Next;
    default:
      break;
  }
  return XK_F1 + (static_cast<int>(key) - static_cast<int>(NamedKey::F1));
}

// The symbol that types a character; CR stands for the Return typing
// presses after a text (a text itself never holds one).
KeySym char_keysym(char32_t c) {
  if (c == '\r') return XK_Return;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000 | c;
}

// Where keys go at one moment: the window that gets them (the focus, or
// the deepest window under the pointer when the focus follows it), the
// top-level window that holds it, and the client that made it.
struct KeyPlace {
  Window window = None;
  Window top_level = None;
  XID client = 0;
  bool operator==(const KeyPlace&) const = default;
};

class XTestHandle final : public InputHandle {
 public:
  explicit XTestHandle(Connection x) : x_(std::move(x)) {
    load_mapping();
    id_mask_ = x11::client_id_mask(x_);
  }

  ~XTestHandle() override {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) XTestFakeKeyEvent(display(), *it, False, CurrentTime);
    if (button_held_) XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    (void)x_.sync_errors();
    if (!remapped_.empty()) {
      // The last keys typed through them are read before the codes go.
      Clock::time_point until{};
      for (const KeyCode code : remapped_)
        if (const auto i = spare_.index_of(code)) until = std::max(until, spare_.free_at(*i));
      std::this_thread::sleep_until(until);
      for (const KeyCode code : remapped_) set_mapping(code, NoSymbol);
      (void)x_.sync_errors();
    }
  }

  void direct_keys(const KeyTarget& target) override {
    target_ = target;
    place_.reset();
    named_top_.reset();
    if (target.window) named_top_ = x11::top_level_of(x_, static_cast<Window>(*target.window));
    if (target.never_into) never_into_.emplace(x11::WindowOwners::of_process(x_, *target.never_into));
    (void)x_.sync_errors();  // a named window that is gone already
  }

  Status press(const Key& key) override {
    const auto code = TESSIK_TRY(keycode_for(key));
    return key_down(code.code);
  }
  Status release(const Key& key) override {
    const auto code = TESSIK_TRY(keycode_for(key));
    return key_up(code.code);
  }
  Status click(const Key& key) override {
    const auto code = TESSIK_TRY(keycode_for(key));
    TESSIK_TRY(key_down(code.code));
    return key_up(code.code);
  }

  Status type_into_focus(std::string_view text, AfterText after, const support::MayGoOn& may_go_on) override {
    if (const auto found = support::first_control_or_break(text))
      return fail("cannot type the control character or line break U+{:04X}", static_cast<unsigned>(found->c));
    // This typing's keys go where its first key goes, whatever a key sent
    // before it by this handle did.
    if (!target_.window) place_.reset();
    if (!key_place()) return fail("no window has the keyboard focus");
    const support::MayGoOn stopped = [&]() -> Status {
      TESSIK_TRY(support::ask(may_go_on));
      if (auto why = person_holds_a_key()) return Error{std::move(*why)};
      return {};
    };
    // Return typed as one more character: a lone CR.
    std::string keys(text);
    if (after == AfterText::Return) keys += '\r';
    std::size_t typed = 0;
    if (auto why = type(keys, stopped, typed)) return typing_stopped(typed, support::count_chars(text), after, *why);
    return check_errors();
  }

  std::chrono::milliseconds typing_time(std::string_view text) override {
    find_spare_keys();
    // The same choices as typing makes, on a clock of its own.
    SpareKeys plan = spare_;
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const KeySym sym = char_keysym(support::next_char(text, pos));
      now += kKeyCost;
      const auto in_layout = find(sym);
      if (in_layout && !plan.index_of(in_layout->code)) continue;
      if (plan.codes.empty()) break;
      auto i = plan.holding(sym);
      if (!i) {
        i = plan.oldest();
        now = std::max(now, plan.free_at(*i));
        plan.holds[*i] = sym;
      }
      plan.last_typed[*i] = now;
    }
    return std::chrono::ceil<std::chrono::milliseconds>(now - start);
  }

  Status move_to(std::int32_t x, std::int32_t y) override {
    const std::int32_t px = x_.to_pixels(x), py = x_.to_pixels(y);
    if (!on_a_monitor(px, py)) return fail("the point ({}, {}) is not on a connected display", x, y);
    XTestFakeMotionEvent(display(), -1, px, py, CurrentTime);
    return check_errors();
  }

  Status click_left() override {
    XTestFakeButtonEvent(display(), 1, True, CurrentTime);
    button_held_ = true;
    XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    button_held_ = false;
    return check_errors();
  }

 private:
  struct Code {
    KeyCode code;
    bool shifted;
  };

  Display* display() const { return x_.display(); }

  Status check_errors() {
    if (const int error = x_.sync_errors()) return fail("the X server refused the event (error {})", error);
    return {};
  }

  // One key down, unless something says it must not go now (not_now).
  Status key_down(KeyCode code) {
    {
      x11::ServerGrab grab(display());
      if (auto why = not_now()) return Error{std::move(*why)};
      if (!XTestFakeKeyEvent(display(), code, True, CurrentTime)) return fail("XTest refused the key");
    }
    held_.push_back(code);
    XFlush(display());
    return {};
  }
  Status key_up(KeyCode code) {
    XTestFakeKeyEvent(display(), code, False, CurrentTime);
    if (const auto it = std::find(held_.rbegin(), held_.rend(), code); it != held_.rend())
      held_.erase(std::next(it).base());
    XFlush(display());
    return {};
  }

  void load_mapping() {
    XDisplayKeycodes(display(), &min_code_, &max_code_);
    int count = max_code_ - min_code_ + 1;
    KeySym* syms = XGetKeyboardMapping(display(), static_cast<KeyCode>(min_code_), count, &per_code_);
    mapping_.assign(syms, syms + static_cast<std::ptrdiff_t>(count) * per_code_);
    XFree(syms);
  }
  KeySym sym_at(int code, int level) const {
    if (level >= per_code_) return NoSymbol;
    return mapping_[static_cast<std::size_t>((code - min_code_) * per_code_ + level)];
  }
  void set_mapping(KeyCode code, KeySym sym) {
    std::vector<KeySym> row(static_cast<std::size_t>(per_code_), sym);
    XChangeKeyboardMapping(display(), code, per_code_, row.data(), 1);
    for (int level = 0; level < per_code_; ++level)
      mapping_[static_cast<std::size_t>((code - min_code_) * per_code_ + level)] = sym;
  }

  // The key that gives the symbol at level 0 (or 1, with Shift).
  std::optional<Code> find(KeySym sym) const {
    for (int level = 0; level < 2; ++level)
      for (int code = min_code_; code <= max_code_; ++code)
        if (sym_at(code, level) == sym) return Code{static_cast<KeyCode>(code), level == 1};
    return std::nullopt;
  }

  Result<Code> keycode_for(const Key& key) {
    if (const auto* named = std::get_if<NamedKey>(&key)) {
      const KeySym sym = named_keysym(*named);
      KeyCode code = XKeysymToKeycode(display(), sym);
      if (!code && *named == NamedKey::Control) code = XKeysymToKeycode(display(), XK_Control_L);
      if (!code) return fail("the keyboard has no {} key", XKeysymToString(sym) ? XKeysymToString(sym) : "such");
      return Code{code, false};
    }
    const char32_t c = std::get<char32_t>(key);
    if (auto found = find(char_keysym(c))) return Code{found->code, false};
    return typing_code(c, {});
  }

  // Types `text` until a reason to stop comes up, which it returns.
  // `stopped` is asked before each character and during every wait;
  // not_now right before each character's key goes down, with the server
  // grabbed so that nothing changes between the two. `typed` counts the
  // characters typed.
  std::optional<std::string> type(std::string_view text, const support::MayGoOn& stopped, std::size_t& typed) {
    std::size_t pos = 0;
    const KeyCode shift = XKeysymToKeycode(display(), XK_Shift_L);
    while (pos < text.size()) {
      if (auto go_on = support::ask(stopped); !go_on) return go_on.error();
      const char32_t c = support::next_char(text, pos);
      auto code = typing_code(c, stopped);
      if (!code) return std::move(code).take_error().message;
      {
        x11::ServerGrab grab(display());
        if (auto why = not_now()) return why;
        if (code->shifted) XTestFakeKeyEvent(display(), shift, True, CurrentTime);
        XTestFakeKeyEvent(display(), code->code, True, CurrentTime);
        XTestFakeKeyEvent(display(), code->code, False, CurrentTime);
        if (code->shifted) XTestFakeKeyEvent(display(), shift, False, CurrentTime);
      }
      XFlush(display());
      if (const auto i = spare_.index_of(code->code)) spare_.last_typed[*i] = Clock::now();
      ++typed;
    }
    return std::nullopt;
  }

  // Why no key of this handle may go down now; none when it may. Asked with
  // the server grabbed, on this connection only, so that what it sees
  // still holds as the key goes down.
  std::optional<std::string> not_now() {
    if (auto why = person_holds_a_key()) return why;
    if (keyboard_taken()) return "another program has taken hold of the keyboard";
    const auto now = key_place();
    if (!now) return "no window has the keyboard focus";
    if (never_into_ && (never_into_->made(x_, now->window) || never_into_->made(x_, now->top_level)))
      return "the keyboard focus is in Tessik's own window";
    if (!place_) {
      // The window named, or a window of the program that made it: not
      // another program's window put inside it.
      if (named_top_ && (now->top_level != *named_top_ || now->client != client_of(*target_.window)))
        return "the keyboard focus is no longer in the window the input was meant for";
      place_ = *now;
      watch_focus(now->window);
      // A hold on the keyboard taken before now is not announced to the
      // watch: try to take it for a moment instead.
      if (other_holds_keyboard()) return "another program has taken hold of the keyboard";
      return std::nullopt;
    }
    if (now->top_level != place_->top_level) return "the keyboard focus moved to another window";
    // Another program's window can sit inside the same top-level window
    // (an embedded plug); moving between one program's own windows is no
    // reason to stop.
    if (now->client != place_->client) return "the keyboard focus moved to another program's window";
    if (now->window != place_->window) {
      place_->window = now->window;
      watch_focus(now->window);
    }
    return std::nullopt;
  }

  // Where keys go now; none when they go nowhere. The focus may move inside
  // one top-level window without the person doing anything: a window
  // manager focuses the window it activates, and a GTK application then
  // hands the focus on to a small window of its own inside it.
  std::optional<KeyPlace> key_place() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display(), &focus, &revert);
    if (focus == None) return std::nullopt;
    if (focus == PointerRoot) {
      // The deepest window under the pointer gets the keys.
      focus = x_.root();
      for (int depth = 0; depth < 64; ++depth) {
        Window root = None, child = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display(), focus, &root, &child, &rx, &ry, &wx, &wy, &mask) || child == None) break;
        focus = child;
      }
    }
    // Asked before every key: the walk to the root is made again only when
    // the focus window changed.
    if (focus != focus_.window) focus_ = {focus, x11::top_level_of(x_, focus).value_or(focus)};
    return KeyPlace{focus, focus_.top_level, client_of(focus)};
  }

  // Without the mask, each window counts as a client of its own: the focus
  // then stays with the window it was in.
  XID client_of(XID window) const { return id_mask_ ? window & ~id_mask_ : window; }

  // "Esc was pressed" or "a key was held down" when a key that this handle
  // did not press is down on the keyboard.
  std::optional<std::string> person_holds_a_key() {
    char keys[32] = {};
    XQueryKeymap(display(), keys);
    const KeyCode escape = XKeysymToKeycode(display(), XK_Escape);
    std::optional<std::string> why;
    for (int code = 0; code < 256; ++code) {
      if (!(keys[code / 8] & (1 << (code % 8)))) continue;
      if (std::find(held_.begin(), held_.end(), static_cast<KeyCode>(code)) != held_.end()) continue;
      if (code == escape) return "Esc was pressed";
      why = "a key was held down";
    }
    return why;
  }

  // Whether another client holds the keyboard: one that takes it while
  // keys go to a window tells that window it lost the focus "for a grab",
  // and tells it again when it lets go. The watch on the focus window is
  // this connection's own and changes nothing for its program.
  void watch_focus(Window window) {
    if (window == x_.root()) return;
    XSelectInput(display(), window, FocusChangeMask);
  }
  bool keyboard_taken() {
    XEvent event;
    while (XCheckMaskEvent(display(), FocusChangeMask, &event)) {
      if (event.type == FocusOut && event.xfocus.mode == NotifyGrab) taken_ = true;
      if (event.type == FocusIn && event.xfocus.mode == NotifyUngrab) taken_ = false;
    }
    return taken_;
  }
  // Tries to take the keyboard and lets go at once: refused when another
  // client holds it. Taking it tells the focus window, which this
  // connection's watch then reads as a hold that has ended.
  bool other_holds_keyboard() {
    const int status =
        XGrabKeyboard(display(), x_.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(display(), CurrentTime);
    return status == AlreadyGrabbed || status == GrabFrozen;
  }

  // Waits `time`, unless `stopped` says to stop first.
  std::optional<std::string> wait(Clock::duration time, const support::MayGoOn& stopped) {
    const auto until = Clock::now() + time;
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
      if (auto go_on = support::ask(stopped); !go_on) return go_on.error();
      std::this_thread::sleep_for(std::min<Clock::duration>(kWaitSlice, until - now));
    }
    return std::nullopt;
  }

  void find_spare_keys() {
    if (!spare_.codes.empty()) return;
    for (int code = max_code_; code >= min_code_; --code) {
      bool empty = true;
      for (int level = 0; level < per_code_; ++level) empty = empty && sym_at(code, level) == NoSymbol;
      if (empty) spare_.codes.push_back(static_cast<KeyCode>(code));
    }
    spare_.holds.assign(spare_.codes.size(), NoSymbol);
    spare_.last_typed.assign(spare_.codes.size(), Clock::time_point{});
  }

  // The key for one typed character, mapping a spare key code to it when
  // the layout has none (SpareKeys); `stopped` can end the wait for one.
  Result<Code> typing_code(char32_t c, const support::MayGoOn& stopped) {
    const KeySym sym = char_keysym(c);
    find_spare_keys();
    const auto found = find(sym);
    if (found && !spare_.index_of(found->code)) return *found;
    if (const auto i = spare_.holding(sym)) return Code{spare_.codes[*i], false};
    if (spare_.codes.empty()) return fail("the keyboard has no spare key to type U+{:04X}", static_cast<unsigned>(c));
    const std::size_t i = spare_.oldest();
    if (const auto ready = spare_.free_at(i); Clock::now() < ready) {
      XSync(display(), False);
      if (auto why = wait(ready - Clock::now(), stopped)) return Error{std::move(*why)};
    }
    const KeyCode code = spare_.codes[i];
    if (std::find(remapped_.begin(), remapped_.end(), code) == remapped_.end()) remapped_.push_back(code);
    set_mapping(code, sym);
    spare_.holds[i] = sym;
    // Until its key is typed, it counts as typed now.
    spare_.last_typed[i] = Clock::now();
    XSync(display(), False);
    return Code{code, false};
  }

  bool on_a_monitor(std::int32_t px, std::int32_t py) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display(), x_.root(), True, &count);
    bool inside = false;
    for (int i = 0; i < count; ++i) {
      const auto& m = monitors[i];
      inside = inside || (px >= m.x && py >= m.y && px < m.x + m.width && py < m.y + m.height);
    }
    if (monitors) XRRFreeMonitors(monitors);
    if (count > 0) return inside;
    const int screen = DefaultScreen(display());
    return px >= 0 && py >= 0 && px < DisplayWidth(display(), screen) && py < DisplayHeight(display(), screen);
  }

  Connection x_;
  int min_code_ = 8, max_code_ = 255, per_code_ = 1;
  std::vector<KeySym> mapping_;
  SpareKeys spare_;
  std::vector<KeyCode> remapped_;  // put back to no symbol when the handle closes
  std::vector<KeyCode> held_;
  bool button_held_ = false;
  struct {
    Window window = None;
    Window top_level = None;
  } focus_;  // the focus window last seen, and its top-level window
  XID id_mask_ = 0;
  // Where keys may go (direct_keys): the target, the named window's
  // top-level window, the owners of the windows never to type into, and
  // where the first key went (the window the focus is in since).
  KeyTarget target_;
  std::optional<Window> named_top_;
  std::optional<x11::WindowOwners> never_into_;
  std::optional<KeyPlace> place_;
  bool taken_ = false;  // another client holds the keyboard, as the watch saw
};

}  // namespace

Result<std::unique_ptr<InputHandle>> XTestInput::open() {
  auto x = TESSIK_TRY(Connection::open(options_));
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(x.display(), &event_base, &error_base, &major, &minor))
    return fail("the X server does not offer XTest");
  return std::unique_ptr<InputHandle>(std::make_unique<XTestHandle>(std::move(x)));
}

}  // namespace tessik::platform
