/*
 * Answers which key produces a symbol, and what modifiers mean, from a client-side copy of the XKB
 * map. The lookups share reads_as(), which translates a key code the way a client would, so
 * choosing a key and checking it later cannot disagree on the rules. The copy goes stale when a
 * mapping changes, until reread() is called, whereas keyboard_state() and mask_of() do not use it.
 */
#include "platform/linux/xkb_keyboard.h"

#include <X11/keysym.h>

#include <array>
#include <vector>

namespace tessik::platform::x11 {

namespace {

KeySym upper_case(KeySym sym) {
  KeySym lower = sym, upper = sym;
  XConvertCase(sym, &lower, &upper);
  return upper;
}

}  // namespace

KeyboardState keyboard_state(Display* display) {
  XkbStateRec rec{};
  // A failed query yields the default state: first group, no modifiers.
  if (XkbGetState(display, XkbUseCoreKbd, &rec) != 0) return {};
  // (The effective modifiers are what a key event carries: the "lookup"
  // ones the server reports leave out a locked Lock, which events do not.)
  return KeyboardState{rec.group, rec.mods, rec.latched_mods, rec.locked_mods, rec.latched_group};
}

XkbKeys::XkbKeys(Display* display) : display_(display) {
  int major = XkbMajorVersion, minor = XkbMinorVersion;
  // Each early return leaves map_ null, which the lookups take as "no key found".
  if (!XkbLibraryVersion(&major, &minor)) return;
  int opcode = 0, event_base = 0, error_base = 0;
  if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) return;
  map_ = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
}

XkbKeys::~XkbKeys() {
  if (map_) XkbFreeKeyboard(map_, XkbAllComponentsMask, True);
}

void XkbKeys::reread() {
  // (Asking for the one key's symbols alone fails with BadAlloc.)
  if (map_) XkbGetUpdatedMap(display_, XkbKeyTypesMask | XkbKeySymsMask, map_);
}

KeySym XkbKeys::reads_as(KeyCode code, unsigned mods, int group, bool& case_kept) const {
  case_kept = false;
  if (!map_ || code < map_->min_key_code || code > map_->max_key_code) return NoSymbol;
  if (XkbKeyNumGroups(map_, code) == 0) return NoSymbol;
  unsigned consumed = 0;
  KeySym sym = NoSymbol;
  // An event's state carries the group in bits 13 and 14, above the modifiers: Shift (1) in group
  // 1 becomes 0x2001.
  const unsigned state = mods | (static_cast<unsigned>(group & 3) << 13);
  if (!XkbTranslateKeyCode(map_, code, state, &consumed, &sym)) return NoSymbol;
  // Caps Lock that the key's type leaves alone is the client's to apply:
  // Xlib upper-cases the symbol, other toolkits may not. Only a symbol
  // that is its own upper case reads the same for both.
  case_kept = !(mods & LockMask) || (consumed & LockMask) || upper_case(sym) == sym;
  return sym;
}

std::optional<KeyChoice> XkbKeys::typing_key(KeySym sym, const KeyboardState& state) const {
  if (!map_) return std::nullopt;
  // All keys are tried unshifted before any with Shift, so Shift is used only when needed. With
  // Caps Lock on, "A" can thus be found on a key pressed alone.
  for (const bool shifted : {false, true}) {
    // An int counter, because a KeyCode is 8 bits wide and could never get past a maximum of 255.
    for (int code = map_->min_key_code; code <= map_->max_key_code; ++code) {
      const KeyChoice key{static_cast<KeyCode>(code), shifted};
      if (types(key, sym, state)) return key;
    }
  }
  return std::nullopt;
}

bool XkbKeys::types(const KeyChoice& key, KeySym sym, const KeyboardState& state) const {
  bool case_kept = false;
  const unsigned mods = state.mods | (key.shifted ? ShiftMask : 0u);
  return reads_as(key.code, mods, state.group, case_kept) == sym && case_kept;
}

std::optional<KeyCode> XkbKeys::shortcut_key(KeySym sym, int group) const {
  if (!map_) return std::nullopt;
  for (int code = map_->min_key_code; code <= map_->max_key_code; ++code) {
    bool case_kept = false;
    // Modifiers are passed as 0 to read the first level. Without Lock, case_kept is always true,
    // so it is not looked at.
    if (reads_as(static_cast<KeyCode>(code), 0, group, case_kept) == sym) return static_cast<KeyCode>(code);
  }
  return std::nullopt;
}

unsigned XkbKeys::mask_of(KeySym modifier) const { return XkbKeysymToModifiers(display_, modifier); }

unsigned XkbKeys::shortcut_mask() const {
  unsigned mask = ControlMask;
  for (const KeySym sym : {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R, XK_Super_L, XK_Super_R, XK_Hyper_L, XK_Hyper_R})
    mask |= mask_of(sym);
  return mask;
}

std::string XkbKeys::names(unsigned mask) const {
  struct Named {
    unsigned mask;
    const char* name;
  };
  // Order matters: an earlier entry claims its bits. Where Alt and Meta share Mod1, a mask of
  // Control and Mod1 reads "Ctrl and Alt", with no "Meta".
  const std::array<Named, 10> known = {{
      {ControlMask, "Ctrl"},
      {ShiftMask, "Shift"},
      {LockMask, "Caps Lock"},
      {mask_of(XK_Alt_L) | mask_of(XK_Alt_R), "Alt"},
      {mask_of(XK_Meta_L) | mask_of(XK_Meta_R), "Meta"},
      {mask_of(XK_Super_L) | mask_of(XK_Super_R), "Super"},
      {mask_of(XK_Hyper_L) | mask_of(XK_Hyper_R), "Hyper"},
      {mask_of(XK_ISO_Level3_Shift), "AltGr"},
      {mask_of(XK_ISO_Level5_Shift), "Level 5 Shift"},
      {mask_of(XK_Num_Lock), "Num Lock"},
  }};
  std::vector<std::string> parts;
  unsigned left = mask;
  for (const auto& k : known) {
    if (!k.mask || !(left & k.mask)) continue;
    parts.emplace_back(k.name);
    left &= ~k.mask;
  }
  // Bits 0 to 2 are Shift, Lock and Control, named above, so what is left starts at bit 3, which
  // is Mod1.
  for (int bit = 0; bit < 8; ++bit)
    if (left & (1u << bit)) parts.push_back("Mod" + std::to_string(bit - 2));
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
    out += parts[i];
  }
  return out;
}

}  // namespace tessik::platform::x11
