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
#include "platform/linux/xkb_keyboard.h"
#include "support/text.h"

namespace tessik::platform {

namespace {

using x11::Connection;
using x11::KeyChoice;

using Clock = std::chrono::steady_clock;

// How long keys the person already held as the input began are waited
// for: a key press lasts 60 to 200 ms, so the Return that approved a call
// is often still down as its typing begins.
constexpr std::chrono::milliseconds kHeldKeysWait{1000};
constexpr std::string_view kTakenShortcut =
    "another program (or Tessik itself) takes this key combination from every window for a shortcut of its own, so "
    "it would not reach the window";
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
// passed since then; the one typed through longest ago goes first. A code
// mapped to a letter holds both its cases.
struct SpareKeys {
  bool found = false;
  std::vector<KeyCode> codes;  // taken from the top
  std::vector<KeySym> lower;   // per code: the character it is mapped to, in lower
  std::vector<KeySym> upper;   // and upper case (the same for a character without case)
  std::vector<Clock::time_point> last_typed;

  std::optional<std::size_t> index_of(KeyCode code) const {
    const auto at = std::find(codes.begin(), codes.end(), code);
    if (at == codes.end()) return std::nullopt;
    return static_cast<std::size_t>(at - codes.begin());
  }
  std::optional<std::size_t> holding(KeySym sym) const {
    for (std::size_t i = 0; i < codes.size(); ++i)
      if (sym != NoSymbol && (lower[i] == sym || upper[i] == sym)) return i;
    return std::nullopt;
  }
  void hold(std::size_t i, KeySym sym) {
    KeySym l = sym, u = sym;
    XConvertCase(sym, &l, &u);
    lower[i] = l;
    upper[i] = u;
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

// The character of a symbol that char_keysym made.
char32_t keysym_char(KeySym sym) {
  if (sym == XK_Return) return U'\r';
  return static_cast<char32_t>(sym & 0x00FFFFFF);
}

// A person's name for a key: the one on its cap, as sentences name it.
std::string key_name(Display* display, KeyCode code) {
  const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
  switch (sym) {
    case XK_Control_L:
    case XK_Control_R:
      return "Ctrl";
    case XK_Shift_L:
    case XK_Shift_R:
      return "Shift";
    case XK_Alt_L:
    case XK_Alt_R:
      return "Alt";
    case XK_Meta_L:
    case XK_Meta_R:
      return "Meta";
    case XK_Super_L:
    case XK_Super_R:
      return "Super";
    case XK_ISO_Level3_Shift:
      return "AltGr";
    case XK_Return:
      return "Return";
    case XK_KP_Enter:
      return "Enter";
    case XK_space:
      return "Space";
    case XK_Escape:
      return "Esc";
    case XK_BackSpace:
      return "Backspace";
    case XK_Caps_Lock:
      return "Caps Lock";
    default:
      break;
  }
  if (sym >= XK_a && sym <= XK_z) return std::string(1, static_cast<char>(sym - XK_a + 'A'));
  if (const char* name = XKeysymToString(sym)) return name;
  return fmt::format("the key {}", static_cast<int>(code));
}

// Where keys go at one moment: the window that gets them, the top-level
// window that holds it, and the client that made it.
struct KeyPlace {
  Window window = None;
  Window top_level = None;
  XID client = 0;
  bool operator==(const KeyPlace&) const = default;
};

// How a key is read: as a character of a text, or as the key of a shortcut
// (or what a click carries). A text's keys take any level that gives the
// character; a shortcut's key is the one a person presses for it, and a
// level lock or Shift lock would make it another shortcut.
enum class KeyUse { Text, Shortcut };

class XTestHandle final : public InputHandle {
 public:
  explicit XTestHandle(Connection x) : x_(std::move(x)), xkb_(x_.display()) {
    load_mapping();
    id_mask_ = x11::client_id_mask(x_);
    held_at_open_ = keys_down();
    opened_ = Clock::now();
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

  Status check_shortcut(const std::vector<Key>& modifiers, const Key& key) override {
    if (auto why = wait_out_held_keys({})) return Error{std::move(*why)};
    const auto code = TESSIK_TRY(shortcut_code(key));
    unsigned mods = 0;
    for (const auto& modifier : modifiers) {
      if (const auto* named = std::get_if<NamedKey>(&modifier); named && is_modifier(*named))
        mods |= xkb_.mask_of(named_keysym(*named));
    }
    x11::ServerGrab grab(display());
    if (auto why = not_now(KeyUse::Shortcut)) return Error{std::move(*why)};
    if (taken_by_shortcut(code, x11::keyboard_state(display()).mods | mods)) return Error{std::string(kTakenShortcut)};
    return {};
  }

  Status press(const Key& key) override {
    const auto code = TESSIK_TRY(shortcut_code(key));
    TESSIK_TRY(key_down(code, std::holds_alternative<NamedKey>(key) && is_modifier(std::get<NamedKey>(key))));
    pressed_.emplace_back(key, code);
    return {};
  }
  Status release(const Key& key) override {
    // The key that went down, whatever the layout is by now.
    const auto at = std::find_if(pressed_.rbegin(), pressed_.rend(), [&](const auto& p) { return p.first == key; });
    if (at != pressed_.rend()) {
      const KeyCode code = at->second;
      pressed_.erase(std::next(at).base());
      return key_up(code);
    }
    const auto code = TESSIK_TRY(shortcut_code(key));
    return key_up(code);
  }
  Status click(const Key& key) override {
    const auto code = TESSIK_TRY(shortcut_code(key));
    TESSIK_TRY(key_down(code, false));
    return key_up(code);
  }

  Status type_into_focus(std::string_view text, AfterText after, const support::MayGoOn& may_go_on) override {
    if (const auto found = support::first_control_or_break(text))
      return fail("cannot type the control character or line break U+{:04X}", static_cast<unsigned>(found->c));
    const std::size_t total = support::count_chars(text);
    if (auto why = wait_out_held_keys(may_go_on)) return typing_stopped(0, total, after, *why);
    // This typing's keys go where its first key goes, whatever a key sent
    // before it by this handle did.
    if (!target_.window) place_.reset();
    if (!key_place()) return fail("no window has the keyboard focus");
    // Return typed as one more character: a lone CR.
    std::string keys(text);
    if (after == AfterText::Return) keys += '\r';
    // Refused before the first key rather than part-way.
    TESSIK_TRY(can_type_all(keys));
    const support::MayGoOn stopped = [&]() -> Status {
      TESSIK_TRY(support::ask(may_go_on));
      if (auto why = person_holds_a_key()) return Error{std::move(*why)};
      return {};
    };
    std::size_t typed = 0;
    if (auto why = type(keys, stopped, typed)) return typing_stopped(typed, total, after, *why);
    return check_errors();
  }

  std::chrono::milliseconds typing_time(std::string_view text) override {
    find_spare_keys();
    const auto state = x11::keyboard_state(display());
    // The same choices as typing makes, on a clock of its own.
    SpareKeys plan = spare_;
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const KeySym sym = char_keysym(support::next_char(text, pos));
      now += kKeyCost;
      const auto in_layout = xkb_.typing_key(sym, state);
      if (in_layout && !plan.index_of(in_layout->code)) continue;
      if (plan.codes.empty()) break;
      auto i = plan.holding(sym);
      if (!i) {
        i = plan.oldest();
        now = std::max(now, plan.free_at(*i));
        plan.hold(*i, sym);
      }
      plan.last_typed[*i] = now;
    }
    return std::chrono::ceil<std::chrono::milliseconds>(now - start);
  }

  Status move_to(std::int32_t x, std::int32_t y) override {
    const std::int32_t px = x_.to_pixels(x), py = x_.to_pixels(y);
    if (!on_a_monitor(px, py)) return fail("the point ({}, {}) is not on a connected display", x, y);
    XTestFakeMotionEvent(display(), -1, px, py, CurrentTime);
    moved_to_ = {px, py};
    return check_errors();
  }

  Status click_left() override {
    if (auto why = wait_out_held_keys({})) return Error{std::move(*why)};
    {
      x11::ServerGrab grab(display());
      if (auto why = not_now_to_click()) return Error{std::move(*why)};
      XTestFakeButtonEvent(display(), 1, True, CurrentTime);
      button_held_ = true;
      XTestFakeButtonEvent(display(), 1, False, CurrentTime);
      button_held_ = false;
    }
    return check_errors();
  }

 private:
  Display* display() const { return x_.display(); }

  Status check_errors() {
    if (const int error = x_.sync_errors()) return fail("the X server refused the event (error {})", error);
    return {};
  }

  static bool is_modifier(NamedKey key) {
    return key == NamedKey::Command || key == NamedKey::Control || key == NamedKey::Option || key == NamedKey::Shift;
  }

  // One key of a shortcut down, unless something says it must not go now
  // (not_now), or another program takes it from every window: a key
  // combination grabbed for a shortcut of its own (ours among them: the
  // kill switch's) never reaches the window.
  Status key_down(KeyCode code, bool modifier) {
    if (auto why = wait_out_held_keys({})) return Error{std::move(*why)};
    {
      x11::ServerGrab grab(display());
      if (auto why = not_now(KeyUse::Shortcut)) return Error{std::move(*why)};
      if (!modifier && taken_by_shortcut(code, x11::keyboard_state(display()).mods))
        return Error{std::string(kTakenShortcut)};
      if (!XTestFakeKeyEvent(display(), code, True, CurrentTime)) return fail("XTest refused the key");
    }
    began_ = true;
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
  // Maps the key code to the character in every group: its lower and upper
  // case on the first two levels where it has both (so Shift and Caps Lock
  // act on it as on a letter of the layout), else the character alone.
  void set_mapping(KeyCode code, KeySym sym) {
    KeySym lower = sym, upper = sym;
    if (sym != NoSymbol) XConvertCase(sym, &lower, &upper);
    std::vector<KeySym> row(static_cast<std::size_t>(per_code_), sym);
    if (lower != upper)
      for (std::size_t i = 0; i < row.size(); ++i) row[i] = i % 2 ? upper : lower;
    XChangeKeyboardMapping(display(), code, per_code_, row.data(), 1);
    for (int level = 0; level < per_code_; ++level)
      mapping_[static_cast<std::size_t>((code - min_code_) * per_code_ + level)] = row[static_cast<std::size_t>(level)];
  }

  // The key of a shortcut: a modifier, a named key, or the key a person
  // presses for a character in the layout group in force (a spare key
  // mapped to it when the group has none).
  Result<KeyCode> shortcut_code(const Key& key) {
    const int group = x11::keyboard_state(display()).group;
    if (const auto* named = std::get_if<NamedKey>(&key)) {
      const KeySym sym = named_keysym(*named);
      KeyCode code = is_modifier(*named) ? 0 : xkb_.shortcut_key(sym, group).value_or(0);
      if (!code) code = XKeysymToKeycode(display(), sym);
      if (!code && *named == NamedKey::Control) code = XKeysymToKeycode(display(), XK_Control_L);
      if (!code) return fail("the keyboard has no {} key", XKeysymToString(sym) ? XKeysymToString(sym) : "such");
      return code;
    }
    const KeySym sym = char_keysym(std::get<char32_t>(key));
    if (const auto code = xkb_.shortcut_key(sym, group); code && !spare_.index_of(*code)) return *code;
    const auto spare = TESSIK_TRY(spare_key(sym, {}));
    return spare.code;
  }

  // Whether every character has a key now: one of the layout in the state
  // of the moment, or a spare key code to map to it.
  Status can_type_all(std::string_view keys) {
    find_spare_keys();
    if (!spare_.codes.empty()) return {};
    const auto state = x11::keyboard_state(display());
    std::size_t pos = 0;
    while (pos < keys.size()) {
      const char32_t c = support::next_char(keys, pos);
      if (!xkb_.typing_key(char_keysym(c), state))
        return fail("the keyboard has no key that types U+{:04X} in its layout and state now, and no spare key",
                    static_cast<unsigned>(c));
    }
    return {};
  }

  // Types `text` until a reason to stop comes up, which it returns.
  // `stopped` is asked before each character and during every wait;
  // not_now right before each character's key goes down, with the server
  // grabbed so that nothing changes between the two, and the key checked
  // once more against the keyboard's state there. `typed` counts the
  // characters that reached the window.
  std::optional<std::string> type(std::string_view text, const support::MayGoOn& stopped, std::size_t& typed) {
    std::size_t pos = 0;
    const KeyCode shift = XKeysymToKeycode(display(), XK_Shift_L);
    while (pos < text.size()) {
      if (auto go_on = support::ask(stopped); !go_on) return go_on.error();
      const char32_t c = support::next_char(text, pos);
      const KeySym sym = char_keysym(c);
      // (Looked at before the key is chosen too: a latched Shift leaves no
      // key that types a small letter.)
      if (auto why = keyboard_state_in_force(KeyUse::Text)) return why;
      auto key = typing_key(sym, stopped);
      if (!key) return std::move(key).take_error().message;
      {
        x11::ServerGrab grab(display());
        if (auto why = grab_since_last_key(typed)) return why;
        if (auto why = not_now(KeyUse::Text)) return why;
        const auto state = x11::keyboard_state(display());
        if (!xkb_.types(*key, sym, state)) return "the keyboard's layout or its locks changed while typing";
        if (taken_by_shortcut(key->code, state.mods | (key->shifted ? ShiftMask : 0u)))
          return fmt::format("another program takes the key for U+{:04X} from every window for a shortcut of its own",
                             static_cast<unsigned>(c));
        if (key->shifted) XTestFakeKeyEvent(display(), shift, True, CurrentTime);
        XTestFakeKeyEvent(display(), key->code, True, CurrentTime);
        XTestFakeKeyEvent(display(), key->code, False, CurrentTime);
        if (key->shifted) XTestFakeKeyEvent(display(), shift, False, CurrentTime);
      }
      began_ = true;
      XFlush(display());
      if (const auto i = spare_.index_of(key->code)) spare_.last_typed[*i] = Clock::now();
      ++typed;
    }
    // The last key too may have gone to a grab instead of the window.
    XSync(display(), False);
    return grab_since_last_key(typed);
  }

  // A grab of the keyboard seen since the last key: another program took
  // hold of it (a menu), or took the last key itself for a shortcut of its
  // own (its grab began and ended with our key: that key never reached the
  // window, and is not counted).
  std::optional<std::string> grab_since_last_key(std::size_t& typed) {
    read_focus_events();
    if (!grab_seen_) return std::nullopt;
    grab_seen_ = false;
    if (taken_) return "another program has taken hold of the keyboard";
    if (typed > 0) --typed;
    return "another program took a typed key for a shortcut of its own";
  }

  // Why no key of this handle may go down now; none when it may. Asked with
  // the server grabbed, on this connection only, so that what it sees
  // still holds as the key goes down.
  std::optional<std::string> not_now(KeyUse use) {
    if (auto why = person_holds_a_key()) return why;
    if (auto why = keyboard_state_in_force(use)) return why;
    if (keyboard_taken()) return "another program has taken hold of the keyboard";
    const auto now = key_place();
    if (!now || now->window == x_.root()) return "no window has the keyboard focus";
    if (never_into_ && (never_into_->made(x_, now->window) || never_into_->made(x_, now->top_level)))
      return "the keyboard focus is in Tessik's own window";
    if (!place_) {
      if (auto why = named_window_changed()) return why;
      // The window named, or a window of the program that made it: not
      // another program's window put inside it.
      if (named_top_ && (now->top_level != *named_top_ || now->client != client_of(*target_.window)))
        return "the keyboard focus is no longer in the window the input was meant for";
      place_ = *now;
      watch_focus(*now);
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
      watch_focus(*now);
    }
    return std::nullopt;
  }

  // Why a click must not be made now (under the server grab); none when it
  // may. The window at the point must be the one the keys would be allowed
  // into (the window named, else the one with the keyboard focus) or
  // another window of the program that made it.
  std::optional<std::string> not_now_to_click() {
    if (auto why = person_holds_a_key()) return why;
    if (auto why = keyboard_state_in_force(KeyUse::Shortcut)) return why;
    Window root = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display(), x_.root(), &root, &child, &rx, &ry, &wx, &wy, &mask))
      return "the pointer is on another screen";
    if (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask))
      return "a mouse button was held down";
    if (moved_to_ && (rx != moved_to_->first || ry != moved_to_->second))
      return "the pointer moved away from the point";
    if (other_holds_pointer()) return "another program has taken hold of the pointer";
    const Window at = deepest_under_pointer(x_.root());
    const Window top = x11::top_level_of(x_, at).value_or(at);
    if (at == x_.root()) return "no window is at the point";
    if (never_into_ && (never_into_->made(x_, at) || never_into_->made(x_, top))) return "the point is on Tessik's own window";
    Window want_top = None;
    XID want_client = 0;
    if (target_.window) {
      if (auto why = named_window_changed()) return why;
      want_top = named_top_.value_or(None);
      want_client = client_of(*target_.window);
    } else if (const auto keys = key_place(); keys && keys->window != x_.root()) {
      want_top = keys->top_level;
      want_client = keys->client;
    } else {
      return "no window has the keyboard focus";
    }
    if (top != want_top || client_of(at) != want_client) return "another window is over the point";
    return std::nullopt;
  }

  // The window named, as the approval saw it: still there, made by the
  // same process, with the same title.
  std::optional<std::string> named_window_changed() {
    if (!target_.window) return std::nullopt;
    const auto window = static_cast<Window>(*target_.window);
    if (!named_top_) return "the window changed since you approved: it was closed";
    const auto title = x_.title(window);
    const auto maker = x11::maker_pid(x_, window);
    if (x_.sync_errors()) return "the window changed since you approved: it was closed";
    if (target_.window_maker && *target_.window_maker > 0 && maker && *maker != *target_.window_maker)
      return "the window changed since you approved: another program's window took its place";
    if (target_.window_title && title.value_or("") != *target_.window_title)
      return fmt::format("the window changed since you approved: its title is now \"{}\"", title.value_or(""));
    return std::nullopt;
  }

  // The deepest window under the pointer inside `from` (`from` itself when
  // the pointer is not over any of its children).
  Window deepest_under_pointer(Window from) {
    Window at = from;
    for (int depth = 0; depth < 64; ++depth) {
      Window root = None, child = None;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      if (!XQueryPointer(display(), at, &root, &child, &rx, &ry, &wx, &wy, &mask) || child == None) break;
      at = child;
    }
    return at;
  }

  // Where keys go now; none when they go nowhere. As the X server has it:
  // to the focus window, or to the window under the pointer when that lies
  // inside it (the focus on the root, or following the pointer, sends keys
  // wherever the pointer is). The focus may also move inside one top-level
  // window without the person doing anything: a window manager focuses the
  // window it activates, and a GTK application then hands the focus on to a
  // small window of its own inside it.
  std::optional<KeyPlace> key_place() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display(), &focus, &revert);
    if (focus == None) return std::nullopt;
    focus_window_ = focus;
    const Window keys = deepest_under_pointer(focus == PointerRoot ? x_.root() : focus);
    // Asked before every key: the walk to the root is made again only when
    // the window changed.
    if (keys != focus_.window) focus_ = {keys, x11::top_level_of(x_, keys).value_or(keys)};
    return KeyPlace{keys, focus_.top_level, client_of(keys)};
  }

  // Without the mask, each window counts as a client of its own: the focus
  // then stays with the window it was in.
  XID client_of(XID window) const { return id_mask_ ? window & ~id_mask_ : window; }

  // Every key down on the keyboard now.
  std::vector<KeyCode> keys_down() {
    char keys[32] = {};
    XQueryKeymap(display(), keys);
    std::vector<KeyCode> down;
    for (int code = 0; code < 256; ++code)
      if (keys[code / 8] & (1 << (code % 8))) down.push_back(static_cast<KeyCode>(code));
    return down;
  }
  // The keys down that this handle did not press.
  std::vector<KeyCode> persons_keys() {
    auto down = keys_down();
    std::erase_if(down, [&](KeyCode code) { return std::find(held_.begin(), held_.end(), code) != held_.end(); });
    return down;
  }
  std::string key_held(KeyCode code) {
    if (code == XKeysymToKeycode(display(), XK_Escape)) return "Esc was pressed";
    return key_name(display(), code) + " was held down";
  }

  // "Esc was pressed", or "{key} was held down", when a key that this
  // handle did not press is down on the keyboard.
  std::optional<std::string> person_holds_a_key() {
    const auto down = persons_keys();
    if (down.empty()) return std::nullopt;
    const KeyCode escape = XKeysymToKeycode(display(), XK_Escape);
    return key_held(std::find(down.begin(), down.end(), escape) != down.end() ? escape : down.front());
  }

  // Keys the person held as the handle opened (the Return or click that
  // approved the call is still on its way up) are waited for, up to
  // kHeldKeysWait after the opening, before the first key or click goes;
  // any other key down stops it at once. Once a key of ours went, every key
  // of the person's stops the input (person_holds_a_key).
  std::optional<std::string> wait_out_held_keys(const support::MayGoOn& may_go_on) {
    if (began_) return std::nullopt;
    for (;;) {
      const auto down = persons_keys();
      // A key let go of and pressed again is a new press.
      std::erase_if(held_at_open_,
                    [&](KeyCode code) { return std::find(down.begin(), down.end(), code) == down.end(); });
      std::optional<KeyCode> waited;
      for (const KeyCode code : down) {
        if (std::find(held_at_open_.begin(), held_at_open_.end(), code) == held_at_open_.end()) return key_held(code);
        waited = code;
      }
      if (!waited) return std::nullopt;
      if (Clock::now() - opened_ >= kHeldKeysWait) return key_held(*waited);
      if (auto go_on = support::ask(may_go_on); !go_on) return go_on.error();
      std::this_thread::sleep_for(kWaitSlice);
    }
  }

  // A modifier latched or locked that would change the key: any latched
  // one (the key would use the latch up, taking the person's state), a
  // locked Control, Alt, Meta, Super or Hyper (a shortcut), and for a
  // shortcut or a click any locked one but Caps Lock and Num Lock. The
  // person's state is left as it is.
  std::optional<std::string> keyboard_state_in_force(KeyUse use) {
    const auto state = x11::keyboard_state(display());
    unsigned in_force = state.latched;
    if (use == KeyUse::Text)
      in_force |= state.locked & xkb_.shortcut_mask();
    else
      in_force |= state.locked & ~(LockMask | xkb_.mask_of(XK_Num_Lock));
    if (in_force) {
      const std::string names = xkb_.names(in_force);
      const bool several = names.find(" and ") != std::string::npos || names.find(", ") != std::string::npos;
      return fmt::format("{} {} latched or locked (StickyKeys): release {}, then ask again", names,
                         several ? "are" : "is", several ? "them" : "it");
    }
    if (state.latched_group) return "a layout switch is latched (StickyKeys): release it, then ask again";
    return std::nullopt;
  }

  // Whether another client holds the keyboard: one that takes it while
  // keys go to a window tells that window it lost the focus "for a grab",
  // and tells it again when it lets go. The watch on the focus window (and
  // the window under the pointer that gets the keys) is this connection's
  // own and changes nothing for its program.
  void watch_focus(const KeyPlace& place) {
    for (const Window window : {place.window, focus_window_})
      if (window != x_.root() && window != PointerRoot && window != None)
        XSelectInput(display(), window, FocusChangeMask);
  }
  void read_focus_events() {
    XEvent event;
    while (XCheckMaskEvent(display(), FocusChangeMask, &event)) {
      const int mode = event.xfocus.mode;
      if (mode == NotifyGrab || mode == NotifyUngrab) grab_seen_ = true;
      if (event.type == FocusOut && mode == NotifyGrab) taken_ = true;
      if (event.type == FocusIn && mode == NotifyUngrab) taken_ = false;
    }
  }
  bool keyboard_taken() {
    read_focus_events();
    return taken_;
  }
  // Tries to take the keyboard and lets go at once: refused when another
  // client holds it. Taking it tells the focus window, which the watch
  // must not read as another program's grab.
  bool other_holds_keyboard() {
    const int status = XGrabKeyboard(display(), x_.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(display(), CurrentTime);
    XSync(display(), False);
    XEvent event;
    while (XCheckMaskEvent(display(), FocusChangeMask, &event)) {
    }
    return status == AlreadyGrabbed || status == GrabFrozen;
  }
  // The same for the pointer.
  bool other_holds_pointer() {
    const int status = XGrabPointer(display(), x_.root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                                    None, CurrentTime);
    if (status == GrabSuccess) XUngrabPointer(display(), CurrentTime);
    return status == AlreadyGrabbed || status == GrabFrozen;
  }
  // Whether another client has grabbed this key with these modifiers on
  // the root window (a global shortcut): grabbing it ourselves is then
  // refused. Our own grab, when it is taken, is let go of at once.
  bool taken_by_shortcut(KeyCode code, unsigned mods) {
    (void)x_.sync_errors();
    XGrabKey(display(), code, mods & 0xFF, x_.root(), False, GrabModeAsync, GrabModeAsync);
    const int error = x_.sync_errors();
    if (!error) XUngrabKey(display(), code, mods & 0xFF, x_.root());
    return error == BadAccess;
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
    if (spare_.found) return;
    spare_.found = true;
    for (int code = max_code_; code >= min_code_; --code) {
      bool empty = true;
      for (int level = 0; level < per_code_; ++level) empty = empty && sym_at(code, level) == NoSymbol;
      if (empty) spare_.codes.push_back(static_cast<KeyCode>(code));
    }
    spare_.lower.assign(spare_.codes.size(), NoSymbol);
    spare_.upper.assign(spare_.codes.size(), NoSymbol);
    spare_.last_typed.assign(spare_.codes.size(), Clock::time_point{});
  }

  // The key for one typed character in the keyboard's state now: a key of
  // the layout that gives it (alone or with Shift), else a spare key code
  // mapped to it (SpareKeys); `stopped` can end the wait for one.
  Result<KeyChoice> typing_key(KeySym sym, const support::MayGoOn& stopped) {
    find_spare_keys();
    if (const auto key = xkb_.typing_key(sym, x11::keyboard_state(display()))) return *key;
    return spare_key(sym, stopped);
  }

  // A spare key code that types `sym`: one that holds it already, or the
  // one typed through longest ago, mapped to it.
  Result<KeyChoice> spare_key(KeySym sym, const support::MayGoOn& stopped) {
    find_spare_keys();
    auto i = spare_.holding(sym);
    if (!i) {
      if (spare_.codes.empty())
        return fail("the keyboard has no spare key to type U+{:04X}", static_cast<unsigned>(keysym_char(sym)));
      i = spare_.oldest();
      if (const auto ready = spare_.free_at(*i); Clock::now() < ready) {
        XSync(display(), False);
        if (auto why = wait(ready - Clock::now(), stopped)) return Error{std::move(*why)};
      }
      const KeyCode code = spare_.codes[*i];
      if (std::find(remapped_.begin(), remapped_.end(), code) == remapped_.end()) remapped_.push_back(code);
      set_mapping(code, sym);
      spare_.hold(*i, sym);
      // Until its key is typed, it counts as typed now.
      spare_.last_typed[*i] = Clock::now();
      XSync(display(), False);
      xkb_.reread();
    }
    const auto state = x11::keyboard_state(display());
    for (const bool shifted : {false, true}) {
      const KeyChoice key{spare_.codes[*i], shifted};
      if (xkb_.types(key, sym, state)) return key;
    }
    return fail("no key types U+{:04X} in the keyboard's layout and state now", static_cast<unsigned>(keysym_char(sym)));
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
  x11::XkbKeys xkb_;
  int min_code_ = 8, max_code_ = 255, per_code_ = 1;
  std::vector<KeySym> mapping_;
  SpareKeys spare_;
  std::vector<KeyCode> remapped_;  // put back to no symbol when the handle closes
  std::vector<KeyCode> held_;
  std::vector<std::pair<Key, KeyCode>> pressed_;  // the shortcut keys down, and their codes
  bool button_held_ = false;
  // The person's keys down as the handle opened, and when it opened; whether
  // a key of ours went down since.
  std::vector<KeyCode> held_at_open_;
  Clock::time_point opened_;
  bool began_ = false;
  std::optional<std::pair<int, int>> moved_to_;  // where move_to put the pointer, in pixels
  struct {
    Window window = None;
    Window top_level = None;
  } focus_;  // the window keys went to last seen, and its top-level window
  Window focus_window_ = None;  // the focus window as the server names it
  XID id_mask_ = 0;
  // Where keys may go (direct_keys): the target, the named window's
  // top-level window, the owners of the windows never to type into, and
  // where the first key went (the window the focus is in since).
  KeyTarget target_;
  std::optional<Window> named_top_;
  std::optional<x11::WindowOwners> never_into_;
  std::optional<KeyPlace> place_;
  bool taken_ = false;       // another client holds the keyboard, as the watch saw
  bool grab_seen_ = false;   // a grab began or ended since the last key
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
