/*
 * Runs KeyGrabs against a fake grabber, so no display is needed. Adding a shortcut looks up its
 * keycode and grabs it once for each combination of the lock-key modifiers; on_key then turns raw
 * key events back into shortcut events. Two things are remembered between calls: how often a
 * shortcut was added, so that the last removal lets go of the keys, and which shortcut a held key
 * pressed, so that its release can be matched.
 */
#include "desktop/platform/key_grabs.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tessik::desktop::platform {
namespace {

constexpr unsigned kNum = 1u << 4;     // Mod2 on most keyboards
constexpr unsigned kScroll = 1u << 5;  // Mod3 where mapped
constexpr unsigned kSpace = 65;
constexpr unsigned kEscape = 9;

class FakeGrabber final : public KeyGrabber {
 public:
  // A set hides a pair grabbed twice, which is why the calls are counted as well.
  std::set<std::pair<unsigned, unsigned>> held;
  std::set<std::pair<unsigned, unsigned>> taken;  // held by another program
  int grabs = 0;
  Status grab(unsigned keycode, unsigned mask) override {
    // Counted before the check, so refused attempts are included.
    ++grabs;
    if (taken.contains({keycode, mask})) return fail("another program already uses this key combination");
    held.emplace(keycode, mask);
    return {};
  }
  void ungrab(unsigned keycode, unsigned mask) override { held.erase({keycode, mask}); }
};

struct Fixture {
  FakeGrabber grabber;
  // The grabber is declared first because this member is built with it. The lookup knows two keys
  // and returns nothing for others, which makes add fail.
  KeyGrabs grabs{grabber, {x11_mask::kLock, kNum, kScroll}, [](std::string_view key) -> std::optional<unsigned> {
                   if (key == "Space") return kSpace;
                   if (key == "Escape") return kEscape;
                   return std::nullopt;
                 }};
};

// The same key as kPanel, so the two are told apart by their modifiers alone.
const Shortcut kTalk{kControl | kShift, "Space"};
const Shortcut kPanel{kControl | kAlt, "Space"};
const Shortcut kEscapeKey{0, "Escape"};
const unsigned kTalkMask = x11_mask::kControl | x11_mask::kShift;

TEST(KeyGrabs, GrabsEveryLockKeyVariant) {
  Fixture f;
  ASSERT_TRUE(f.grabs.add(kTalk));
  std::set<unsigned> masks;
  for (auto [code, mask] : f.grabber.held) {
    EXPECT_EQ(code, kSpace);
    masks.insert(mask);
  }
  const unsigned L = x11_mask::kLock;
  // X11 matches a grab's modifiers exactly, so a shortcut grabbed once would go dead with Caps
  // Lock on. Three lock modifiers, each on or off, give 2 x 2 x 2 = 8 masks.
  EXPECT_EQ(masks,
            (std::set<unsigned>{kTalkMask, kTalkMask | L, kTalkMask | kNum, kTalkMask | kScroll, kTalkMask | L | kNum,
                                kTalkMask | L | kScroll, kTalkMask | kNum | kScroll, kTalkMask | L | kNum | kScroll}));
}

TEST(KeyGrabs, UnmappedLockKeysAreLeftOut) {
  FakeGrabber grabber;
  KeyGrabs grabs(grabber, {x11_mask::kLock, 0, 0}, [](std::string_view) { return std::optional<unsigned>{kSpace}; });
  ASSERT_TRUE(grabs.add(kTalk));
  // A mask of 0 means the key is not mapped and adds no variant: Lock alone, on or off, leaves 2
  // grabs.
  EXPECT_EQ(grabber.held.size(), 2u);
}

TEST(KeyGrabs, CountsRegistrationsPerCombination) {
  Fixture f;
  ASSERT_TRUE(f.grabs.add(kPanel));  // dictation's hotkey
  ASSERT_TRUE(f.grabs.add(kPanel));  // the assistant panel's shortcut
  // One grab for each of the 8 variants; the second add only raised the count.
  EXPECT_EQ(f.grabber.grabs, 8);     // grabbed once
  f.grabs.remove(kPanel);
  EXPECT_TRUE(f.grabs.contains(kPanel));
  EXPECT_EQ(f.grabber.held.size(), 8u);
  f.grabs.remove(kPanel);
  EXPECT_FALSE(f.grabs.contains(kPanel));
  EXPECT_TRUE(f.grabber.held.empty());
  f.grabs.remove(kPanel);  // once more: nothing to do
}

TEST(KeyGrabs, ACombinationHeldElsewhereIsRefusedWhole) {
  Fixture f;
  // One of the eight variants is enough to refuse the shortcut. Kept in part, it would work or not
  // depending on which lock keys are on.
  f.grabber.taken.insert({kSpace, kTalkMask | kNum});
  auto added = f.grabs.add(kTalk);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "another program already uses this key combination");
  EXPECT_TRUE(f.grabber.held.empty());  // the variants grabbed before were let go
  EXPECT_FALSE(f.grabs.contains(kTalk));
  EXPECT_EQ(f.grabs.add(Shortcut{kControl, "Hyper_Unknown"}).error(), "the keyboard has no key named Hyper_Unknown");
}

TEST(KeyGrabs, PressesAndReleasesBecomeShortcutEvents) {
  Fixture f;
  ASSERT_TRUE(f.grabs.add(kTalk));
  ASSERT_TRUE(f.grabs.add(kPanel));
  ASSERT_TRUE(f.grabs.add(kEscapeKey));

  // Lock keys on do not matter; the modifiers must match exactly.
  auto press = f.grabs.on_key(kSpace, kTalkMask | kNum | x11_mask::kLock, true);
  ASSERT_TRUE(press);
  EXPECT_EQ(press->shortcut, kTalk);
  EXPECT_EQ(press->state, KeyState::Pressed);
  // Auto-repeat: further presses while held count for nothing.
  EXPECT_FALSE(f.grabs.on_key(kSpace, kTalkMask, true));
  EXPECT_FALSE(f.grabs.on_key(kSpace, kTalkMask, true));
  // The release pairs with the press, though Control was let go first.
  auto release = f.grabs.on_key(kSpace, x11_mask::kShift, false);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->shortcut, kTalk);
  EXPECT_EQ(release->state, KeyState::Released);
  // A release with no press before it is nobody's.
  EXPECT_FALSE(f.grabs.on_key(kSpace, kTalkMask, false));

  // Extra modifiers make another combination.
  EXPECT_FALSE(f.grabs.on_key(kSpace, kTalkMask | x11_mask::kMod1, true));
  // Alt arrives as Mod1, so Control with Mod1 is kPanel; the press before it also had Shift and
  // matched neither shortcut.
  EXPECT_EQ(f.grabs.on_key(kSpace, x11_mask::kControl | x11_mask::kMod1, true)->shortcut, kPanel);
  // No modifier is left at the release, which still belongs to kPanel because the press is
  // remembered by its key.
  EXPECT_EQ(f.grabs.on_key(kSpace, 0, false)->state, KeyState::Released);
  EXPECT_EQ(f.grabs.on_key(kEscape, kNum, true)->shortcut, kEscapeKey);
  // Pointer buttons held down do not count as modifiers.
  EXPECT_EQ(f.grabs.on_key(kEscape, 0, false)->shortcut, kEscapeKey);
  EXPECT_EQ(f.grabs.on_key(kEscape, 1u << 8, true)->shortcut, kEscapeKey);
}

TEST(KeyGrabs, AReleaseAfterUnregisteringStillArrives) {
  Fixture f;
  ASSERT_TRUE(f.grabs.add(kEscapeKey));
  ASSERT_TRUE(f.grabs.on_key(kEscape, 0, true));
  // Removed while the key is down. The release must still be reported, or whoever acted on the
  // press would never learn that it ended.
  f.grabs.remove(kEscapeKey);
  auto release = f.grabs.on_key(kEscape, 0, false);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->state, KeyState::Released);
  // The remembered press is used up and the shortcut is gone, so a new press is nobody's.
  EXPECT_FALSE(f.grabs.on_key(kEscape, 0, true));
}

TEST(Shortcut, TextForm) {
  // The order is fixed as shift, control, alt, super, then the key. The modifiers are bits in one
  // number, so the order they were written in is not kept.
  EXPECT_EQ(text(kTalk), "shift+control+Space");
  EXPECT_EQ(text(kPanel), "control+alt+Space");
  EXPECT_EQ(text(Shortcut{kShift | kControl, "Escape"}), "shift+control+Escape");
  EXPECT_EQ(text(Shortcut{kSuper | kAlt | kShift | kControl, "F5"}), "shift+control+alt+super+F5");
  EXPECT_EQ(text(kEscapeKey), "Escape");
}

}  // namespace
}  // namespace tessik::desktop::platform
