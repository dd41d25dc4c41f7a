/*
 * Checks where a global key event goes and what happens when a fixed shortcut cannot be
 * registered. The routing test swaps the application's hooks for recorders that append to one
 * list, sends a single event through `on_shortcut`, then compares that list and the window log
 * with a table row. Since the recorders share the list, the order of the calls is checked along
 * with the calls.
 */
#include "desktop/startup/shortcuts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_app.h"

namespace tessik::desktop::startup {
namespace {

using platform::KeyState;
using platform::Shortcut;
using test::TestApp;

struct Routed {
  std::vector<std::string> calls;
};

void watch(TestApp& t, Routed& r, bool dictation_takes_panel_key) {
  auto& n = t.app.hooks;
  n.clear_pointer = [&r](App&, pointer::ClearReason reason) {
    r.calls.push_back("clear pointer " + std::string(pointer::json_name(reason)));
  };
  n.dictation_shortcut = [&r, dictation_takes_panel_key](App&, const Shortcut& s, KeyState state) {
    r.calls.push_back("offered " + platform::text(s) + (state == KeyState::Pressed ? " down" : " up"));
    // True means dictation has used the key and routing ends there. With the flag set, pressing
    // control+alt+Space records the offer alone; without it, the offer is followed by "toggle
    // assistant".
    return dictation_takes_panel_key && s == kAssistantShortcut;
  };
  n.toggle_assistant = [&r](App&) { r.calls.push_back("toggle assistant"); };
  n.set_kill_switch = [&r](App&, bool on) { r.calls.push_back(on ? "kill on" : "kill off"); };
  n.push_to_talk = [&r](App&, bool pressed) { r.calls.push_back(pressed ? "talk down" : "talk up"); };
}

TEST(ShortcutHandler, RoutesEachEvent) {
  struct Case {
    Shortcut shortcut;
    KeyState state;
    bool dictation_takes_panel_key;
    std::vector<std::string> calls;
    std::vector<std::string> windows;
  };
  // Shares its key with the kill shortcut but not the modifiers, so its row shows that the whole
  // combination must match: it is offered to dictation and then does nothing.
  const Shortcut alt_escape{platform::kAlt, "Escape"};
  const Case cases[] = {
      {kEscapeShortcut, KeyState::Pressed, false, {"clear pointer escape"}, {}},
      {kEscapeShortcut, KeyState::Released, false, {}, {}},
      {kAssistantShortcut, KeyState::Pressed, false, {"offered control+alt+Space down", "toggle assistant"}, {}},
      {kAssistantShortcut, KeyState::Released, false, {"offered control+alt+Space up"}, {}},
      // Dictation's hold hotkey is the same key by default: dictation wins.
      {kAssistantShortcut, KeyState::Pressed, true, {"offered control+alt+Space down"}, {}},
      {kKillShortcut, KeyState::Pressed, false, {"offered shift+control+Escape down", "kill on"}, {}},
      {kKillShortcut, KeyState::Released, false, {"offered shift+control+Escape up"}, {}},
      {kTalkShortcut,
       KeyState::Pressed,
       false,
       {"offered shift+control+Space down", "talk down"},
       {"show main", "focus main"}},
      {kTalkShortcut, KeyState::Released, false, {"offered shift+control+Space up", "talk up"}, {}},
      {alt_escape, KeyState::Pressed, false, {"offered alt+Escape down"}, {}},
  };
  for (const auto& c : cases) {
    TestApp t;
    Routed r;
    watch(t, r, c.dictation_takes_panel_key);
    on_shortcut(t.app, c.shortcut, c.state);
    EXPECT_EQ(r.calls, c.calls) << platform::text(c.shortcut);
    EXPECT_EQ(t.windows.log, c.windows) << platform::text(c.shortcut);
  }
}

TEST(ShortcutHandler, FixedShortcutsAreRegisteredInOrderAndAFailureOnlyCostsThatOne) {
  TestApp t;
  t.shortcuts.taken.insert(kKillShortcut);
  testing::internal::CaptureStderr();
  register_fixed_shortcuts(t.app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "global shortcut shift+control+Escape unavailable: another program already uses this key combination\n");
  // The refused shortcut stands between these two in registration order, so finding the
  // assistant's here proves that registration went on after the failure.
  EXPECT_EQ(t.shortcuts.registered, (std::vector<Shortcut>{kTalkShortcut, kAssistantShortcut}));
}

}  // namespace
}  // namespace tessik::desktop::startup
