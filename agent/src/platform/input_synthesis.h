// Keyboard and mouse synthesis: keys by name, one-character keys, Unicode
// text, absolute pointer moves and left clicks. XTest on Linux
// (platform/linux/xtest_input.h); tests record what would be sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/may_go_on.h"
#include "support/result.h"

namespace tessik::platform {

// The modifiers, then the named keys, then F1 to F12 in order.
enum class NamedKey {
  Command,
  Control,
  Option,
  Shift,
  Return,
  Tab,
  Space,
  Escape,
  Delete,  // deletes backwards
  ForwardDelete,
  UpArrow,
  DownArrow,
  LeftArrow,
  RightArrow,
  Home,
  End,
  PageUp,
  PageDown,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

// A named key, or the key that types this character.
using Key = std::variant<NamedKey, char32_t>;


// The key typed after the text, to the same window and under the same watch.
enum class AfterText { Nothing, Return };

// Where the keys and the click of one handle may go (InputHandle::direct_keys).
struct KeyTarget {
  // The application window (as the workspace names it) the keys must go
  // into; none: the window that has the focus when the first key goes down,
  // for as long as it keeps it.
  std::optional<std::uint32_t> window;
  // What the approval saw of that window: the process that made it (0 when
  // it could not be told) and its title. A window under the same id that
  // another process made, or that now shows another title, is another
  // window: X gives a closed window's id to the next one.
  std::optional<std::int32_t> window_maker;
  std::optional<std::string> window_title;
  // A process whose windows never get the keys (this program's own).
  std::optional<std::int32_t> never_into;
};

// The failure of typing that stopped part-way: `typed` of the text's
// `total` characters went, and `after` had not been pressed.
Error typing_stopped(std::size_t typed, std::size_t total, AfterText after, std::string_view why);

// One open connection to the synthesis. Closing it releases every key that
// is still held down, so no key stays pressed whatever path a caller takes.
//
// No key of a handle goes down, and no click, while the keyboard is not as
// the key needs it: while the person holds a key it did not press itself
// (a held Control would turn a typed letter into a shortcut); while a
// modifier is latched or locked (StickyKeys, an XKB lock) that would do the
// same: any latched one (the key would also use up the person's latch),
// and a locked Control, Alt, Super, Meta or Hyper ("Ctrl is latched or
// locked (StickyKeys): release it, then ask again"; the person's state is
// never cleared); while another program holds the keyboard (an open menu
// would take the letters as its choices) or has taken the very key for a
// shortcut of its own. All of it is looked at right before every key goes
// down, and the key is not sent. Keys the person already held when the
// handle opened (the Return that approved the call) are waited out for
// about a second first; one that goes down after that stops the input at
// once ("Return was held down", "Esc was pressed"). Releasing a key is
// never held back.
//
// A typed text arrives as written whatever layout group, Caps Lock or level
// lock is in force: each character goes through the key and level that give
// it in the state of the moment, or through a spare key code mapped for it.
class InputHandle {
 public:
  virtual ~InputHandle() = default;
  // From now on every key of this handle goes only where `target` says,
  // looked at right before each key goes down: into the window named (or
  // the one the first key went into), only while the keyboard focus stays
  // with the program that had it there, and never into a window of the
  // process named. A key that would go elsewhere is not sent. A click goes
  // only onto the window named (else the one with the keyboard focus), or
  // another window of the program that made it.
  virtual void direct_keys(const KeyTarget& target) { (void)target; }
  // Whether the shortcut could be pressed now: refused, before any of its
  // keys goes down, when another program (or this one) takes it from every
  // window for a shortcut of its own, or the keyboard's state would change
  // it. A modifier pressed and let go alone is latched where StickyKeys is
  // on, so a shortcut is looked at whole first.
  virtual Status check_shortcut(const std::vector<Key>& modifiers, const Key& key) {
    (void)modifiers;
    (void)key;
    return {};
  }
  virtual Status press(const Key& key) = 0;
  virtual Status release(const Key& key) = 0;
  // Press and release.
  virtual Status click(const Key& key) = 0;
  // Types the UTF-8 text into the window that has the keyboard focus now
  // (or the one `direct_keys` named), then `after`, for as long as keys
  // still go to that window and to the program that had the focus in it,
  // the person holds no key, no other program holds the keyboard and
  // `may_go_on` says go on. All are looked at before every key, `may_go_on`
  // and the keys held also every few milliseconds of any wait, and all but
  // `may_go_on` once more right as the key goes down, so typing ends within a few
  // milliseconds of any of them and no key reaches another window. Ended
  // early: "typing stopped after {} of {} characters: {}" with the reason,
  // or, the text all typed and Return still to come, "typing stopped after
  // {} of {} characters, before Return: {}". A text holding a control
  // character or a line break is not typed at all: the one Return typing
  // presses is `after`'s. Nothing is typed when no window has the focus,
  // nor by a synthesis that cannot tell where keys go (as here).
  virtual Status type_into_focus(std::string_view text, AfterText after, const support::MayGoOn& may_go_on) {
    (void)text;
    (void)after;
    (void)may_go_on;
    return fail("cannot tell which window keys go to");
  }
  // About how long typing this text takes, for a person to be asked to
  // wait no longer than they would.
  virtual std::chrono::milliseconds typing_time(std::string_view text) {
    (void)text;
    return {};
  }
  // Moves the pointer to a global point, in points.
  virtual Status move_to(std::int32_t x, std::int32_t y) = 0;
  // Clicks where the pointer is, unless (looked at with the server held
  // for the click) the window there is not the one `direct_keys` allows,
  // another program holds the pointer, the pointer left the point it was
  // moved to, or the keyboard is not as a plain click needs it (above).
  virtual Status click_left() = 0;
};

class InputSynthesis {
 public:
  virtual ~InputSynthesis() = default;
  // The error is the library's own text.
  virtual Result<std::unique_ptr<InputHandle>> open() = 0;
};

}  // namespace tessik::platform
