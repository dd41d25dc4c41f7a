#include "platform/linux/xtest_input.h"

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "support/text.h"

namespace tessik::platform {

namespace {

using x11::Connection;

// How long a client gets to read a remapped key before the mapping changes
// again: it learns the new mapping only when it handles the change notice.
constexpr std::chrono::milliseconds kRemapGrace{60};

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

KeySym char_keysym(char32_t c) {
  if (c == '\n' || c == '\r') return XK_Return;
  if (c == '\t') return XK_Tab;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000 | c;
}

class XTestHandle final : public InputHandle {
 public:
  explicit XTestHandle(Connection x) : x_(std::move(x)) { load_mapping(); }

  ~XTestHandle() override {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) XTestFakeKeyEvent(display(), *it, False, CurrentTime);
    if (button_held_) XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    (void)x_.sync_errors();
    if (!remapped_.empty()) {
      std::this_thread::sleep_for(kRemapGrace);
      for (const KeyCode code : remapped_) set_mapping(code, NoSymbol);
      (void)x_.sync_errors();
    }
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

  Status type_text(std::string_view text, const std::atomic<bool>& stop) override {
    std::size_t pos = 0;
    while (pos < text.size()) {
      if (stop.load()) return fail("stopped");
      const char32_t c = support::next_char(text, pos);
      if (c == '\r' && pos < text.size() && text[pos] == '\n') continue;  // one Return for CR LF
      auto code = typing_code(c);
      if (!code) return std::move(code).take_error();
      const KeyCode shift = XKeysymToKeycode(display(), XK_Shift_L);
      if (code->shifted) TESSIK_TRY(key_down(shift));
      TESSIK_TRY(key_down(code->code));
      TESSIK_TRY(key_up(code->code));
      if (code->shifted) TESSIK_TRY(key_up(shift));
    }
    return check_errors();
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

  Status key_down(KeyCode code) {
    if (!XTestFakeKeyEvent(display(), code, True, CurrentTime)) return fail("XTest refused the key");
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
    return typing_code(c);
  }

  // The key for one typed character, mapping a spare key code to it when
  // the layout has none.
  Result<Code> typing_code(char32_t c) {
    const KeySym sym = char_keysym(c);
    if (auto found = find(sym)) return *found;
    if (spare_.empty()) {
      for (int code = min_code_; code <= max_code_; ++code) {
        bool empty = true;
        for (int level = 0; level < per_code_; ++level) empty = empty && sym_at(code, level) == NoSymbol;
        if (empty) spare_.push_back(static_cast<KeyCode>(code));
      }
      std::reverse(spare_.begin(), spare_.end());  // taken from the top
      if (spare_.empty()) return fail("the keyboard has no spare key to type U+{:04X}", static_cast<unsigned>(c));
    }
    KeyCode code;
    if (remapped_.size() < spare_.size()) {
      code = spare_[remapped_.size()];
      remapped_.push_back(code);
    } else {
      // Every spare key is in use: let the clients catch up, then reuse the
      // one mapped longest ago.
      XSync(display(), False);
      std::this_thread::sleep_for(kRemapGrace);
      code = remapped_[reuse_++ % remapped_.size()];
    }
    set_mapping(code, sym);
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
  std::vector<KeyCode> spare_, remapped_;
  std::size_t reuse_ = 0;
  std::vector<KeyCode> held_;
  bool button_held_ = false;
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
