/*
 * Turns shortcuts into X11 key grabs and key events back into shortcut events. Adding a shortcut
 * resolves its key code and takes one grab per lock-key combination, counting further adds of the
 * same shortcut; the last removal gives those grabs back. Key events are matched against the same
 * entries with the lock bits stripped, and a delivered press is remembered by key code until its
 * release.
 */
#include "desktop/platform/key_grabs.h"

namespace tessik::desktop::platform {

unsigned x11_modifiers(std::uint8_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kShift) mask |= x11_mask::kShift;
  if (modifiers & kControl) mask |= x11_mask::kControl;
  if (modifiers & kAlt) mask |= x11_mask::kMod1;
  if (modifiers & kSuper) mask |= x11_mask::kMod4;
  return mask;
}

KeyGrabs::KeyGrabs(KeyGrabber& grabber, std::vector<unsigned> lock_masks,
                   std::function<std::optional<unsigned>(std::string_view key)> keycode_of)
    : grabber_(grabber), keycode_of_(std::move(keycode_of)) {
  for (unsigned m : lock_masks) {
    // Unmapped, two locks on one bit, or a lock on a bit that shortcuts use.
    if (m == 0 || (all_locks_ & m) || (m & x11_modifiers(kShift | kControl | kAlt | kSuper))) continue;
    // Masks kept here share no bits with each other, so each subset in `grab_masks` yields a
    // different mask.
    lock_masks_.push_back(m);
    all_locks_ |= m;
  }
}

std::vector<unsigned> KeyGrabs::grab_masks(unsigned modifiers) const {
  std::vector<unsigned> masks;
  const std::size_t n = lock_masks_.size();
  // Each bit of `subset` switches one lock on: modifiers 4 with locks 2 and 16 give 4, 6, 20 and
  // 22.
  for (std::size_t subset = 0; subset < (std::size_t{1} << n); ++subset) {
    unsigned mask = modifiers;
    for (std::size_t i = 0; i < n; ++i)
      if (subset & (std::size_t{1} << i)) mask |= lock_masks_[i];
    masks.push_back(mask);
  }
  return masks;
}

Status KeyGrabs::add(const Shortcut& shortcut) {
  auto found = entries_.find(shortcut);
  if (found != entries_.end()) {
    ++found->second.count;
    return {};
  }
  auto keycode = keycode_of_(shortcut.key);
  if (!keycode) return fail("the keyboard has no key named {}", shortcut.key);
  const unsigned mask = x11_modifiers(shortcut.modifiers);
  std::vector<unsigned> done;
  for (unsigned m : grab_masks(mask)) {
    if (auto grabbed = grabber_.grab(*keycode, m); !grabbed) {
      // Grabs already taken are given back, so a failed add leaves neither grabs nor an entry.
      for (unsigned undo : done) grabber_.ungrab(*keycode, undo);
      return std::move(grabbed).take_error();
    }
    done.push_back(m);
  }
  entries_.emplace(shortcut, Entry{*keycode, mask, 1});
  return {};
}

void KeyGrabs::remove(const Shortcut& shortcut) {
  auto found = entries_.find(shortcut);
  if (found == entries_.end()) return;
  if (--found->second.count > 0) return;
  // `held_` keeps its own copy of the shortcut, so a key still down now gets its release delivered
  // later.
  for (unsigned m : grab_masks(found->second.mask)) grabber_.ungrab(found->second.keycode, m);
  entries_.erase(found);
}

bool KeyGrabs::contains(const Shortcut& shortcut) const { return entries_.contains(shortcut); }

std::optional<ShortcutEvent> KeyGrabs::on_key(unsigned keycode, unsigned state, bool press) {
  if (!press) {
    // The release belongs to whatever press of this key was delivered, even
    // when the modifiers were let go first.
    auto held = held_.find(keycode);
    if (held == held_.end()) return std::nullopt;
    ShortcutEvent event{held->second, KeyState::Released};
    held_.erase(held);
    return event;
  }
  if (held_.contains(keycode)) return std::nullopt;  // auto-repeat
  // Drops pointer-button bits and locks: state 0x116 with locks 0x12 leaves 0x04, which is Control
  // alone.
  const unsigned modifiers = state & x11_mask::kAllModifiers & ~all_locks_;
  for (const auto& [shortcut, entry] : entries_) {
    if (entry.keycode != keycode || entry.mask != modifiers) continue;
    held_.emplace(keycode, shortcut);
    return ShortcutEvent{shortcut, KeyState::Pressed};
  }
  return std::nullopt;
}

}  // namespace tessik::desktop::platform
