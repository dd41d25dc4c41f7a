/*
 * Checks the tray menu from its words to its effects: the items and labels it is built with, the
 * label that follows the dictation settings, what a click on an item does, and the pixels of the
 * icon. Clicks go in through `on_tray_item` by item id and show up as hook calls, entries in the
 * window log and events delivered to the windows. Each table row states all three, so an item that
 * does something extra among them fails as well.
 */
#include "desktop/startup/tray_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/context/icon.h"
#include "desktop/dictation/dictation.h"
#include "desktop/dictation/init.h"
#include "desktop/status/status.h"
#include "test_app.h"

namespace tessik::desktop::startup {
namespace {

using test::TestApp;

TEST(TrayMenu, NineItemsInDisplayOrderInThisComputersWords) {
  std::vector<std::string> shown;
  for (const auto& item : tray_menu_items())
    shown.push_back(item.id + "|" + item.label + "|" + (item.enabled ? "on" : "off"));
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "kill|⛔ Pause all actions on this computer (Ctrl+Shift+Escape)|on",
                       "resume|Resume actions on this computer|on",
                       "talk|Talk to Tessik (hold Ctrl+Shift+Space)|on",
                       "look|Look at my screen|on",
                       "assistant|Show or hide the assistant panel (Ctrl+Alt+Space)|on",
                       "teach|Teach me…|on",
                       "walkthrough-next|Next step|off",
                       "open|Open Tessik|on",
                       "quit|Quit Tessik|on",
                   }));
  const auto spec = tray_spec();
  EXPECT_EQ(spec.id, "main");
  EXPECT_EQ(spec.tooltip, "Tessik");
  EXPECT_EQ(spec.icon_size, 44);
  // 44 by 44 pixels at four bytes each: 44 * 44 * 4 = 7744.
  EXPECT_EQ(spec.icon_rgba.size(), 7744u);
}

// With the default settings dictation's hold key is the panel's shortcut:
// the menu then names none, and names it again once dictation lets it go.
TEST(TrayMenu, TheAssistantItemNamesItsShortcutOnlyWhileItIsThePanels) {
  TestApp t;
  ASSERT_TRUE(dictation::init(t.app).ok());
  EXPECT_EQ(status::assistant_shortcut(t.app), std::nullopt);
  t.app.managed.tray_icon = *t.app.tray.create(tray_spec(false), [](std::string_view) {});
  EXPECT_EQ(t.tray.spec->items[4].label, "Show or hide the assistant panel");

  tessik::dictation::DictationSettings moved;
  moved.hold_hotkey = "Control+Alt+KeyH";
  const auto reply = t.invoke("main", "dictation_settings_set", {{"settings", tessik::dictation::to_json(moved)}});
  ASSERT_TRUE(reply) << reply.error();
  // Runs what is queued for the main thread, so the label is read after any change posted there.
  t.main_thread.run_pending();
  EXPECT_EQ(status::assistant_shortcut(t.app), "Ctrl+Alt+Space");
  EXPECT_EQ(t.tray.icon->labels["assistant"], "Show or hide the assistant panel (Ctrl+Alt+Space)");
}

struct Seen {
  std::vector<std::string> calls;
};

void watch(TestApp& t, Seen& seen) {
  t.app.hooks.set_kill_switch = [&seen](App&, bool on) { seen.calls.push_back(on ? "kill on" : "kill off"); };
  t.app.hooks.toggle_assistant = [&seen](App&) { seen.calls.push_back("toggle assistant"); };
  // Listens for all four events whatever the row expects, so that a wrong one among them is
  // delivered too and fails the row.
  t.listen_everywhere({"hotkey", "screen:look", "walkthrough:open", "walkthrough:next"});
  t.windows.visible.clear();
}

TEST(TrayMenu, EachItemDoesItsOneThing) {
  struct Case {
    const char* id;
    std::vector<std::string> calls;
    std::vector<std::string> windows;
    const char* event;  // to every window; null for none
    nlohmann::json payload;
  };
  const Case cases[] = {
      {"kill", {"kill on"}, {}, nullptr, nullptr},
      {"resume", {"kill off"}, {}, nullptr, nullptr},
      {"talk", {}, {"show main", "focus main"}, "hotkey", nullptr},
      {"look", {}, {}, "screen:look", {{"target", "screen"}}},
      {"assistant", {"toggle assistant"}, {}, nullptr, nullptr},
      {"teach", {}, {"show main", "focus main"}, "walkthrough:open", nullptr},
      {"walkthrough-next", {}, {}, "walkthrough:next", nullptr},
      {"open", {}, {"show main", "focus main"}, nullptr, nullptr},
      {"no-such-item", {}, {}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    TestApp t;
    Seen seen;
    watch(t, seen);
    on_tray_item(t.app, c.id);
    EXPECT_EQ(seen.calls, c.calls) << c.id;
    EXPECT_EQ(t.windows.log, c.windows) << c.id;
    // Events are broadcast: each of the five windows must get exactly one copy, or none at all
    // when the row names no event.
    for (const auto* window : {"main", "hud", "assistant", "pointer", "walkthrough"}) {
      auto got = t.delivered_to(window);
      if (!c.event) {
        EXPECT_TRUE(got.empty()) << c.id;
        continue;
      }
      ASSERT_EQ(got.size(), 1u) << c.id << " " << window;
      EXPECT_EQ(got[0].event, c.event);
      EXPECT_EQ(got[0].payload, c.payload);
    }
    EXPECT_TRUE(t.quits.empty()) << c.id;
  }
}

// Kept out of the table above, whose rows all require that the application has not been told to
// quit.
TEST(TrayMenu, QuitEndsTheApplicationWithStatusZero) {
  TestApp t;
  on_tray_item(t.app, "quit");
  EXPECT_EQ(t.quits, std::vector<int>{0});
}

TEST(TrayMenu, TheIconsAreTheMarkOnTransparency) {
  for (int size : {kTrayIconSize, context::kWindowIconSize}) {
    const auto pixels = context::mark_rgba(size);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(size * size * 4));
    int opaque = 0, clear = 0;
    // Starts at the first alpha byte and steps by whole pixels. Partly transparent pixels count
    // towards neither total.
    for (std::size_t i = 3; i < pixels.size(); i += 4) {
      opaque += pixels[i] == 255;
      clear += pixels[i] == 0;
    }
    // At size 44 the bound is 1936 / 10 = 193, so at least 194 pixels must be fully opaque and as
    // many fully clear; a blank or a solid square fails.
    EXPECT_GT(opaque, size * size / 10) << size;
    EXPECT_GT(clear, size * size / 10) << size;
    EXPECT_EQ(pixels[3], 0) << size;  // corners are clear
    // Byte offset of the centre pixel: at size 44, (22 * 44 + 22) * 4 = 3960, which puts its alpha
    // at 3963.
    const std::size_t middle = (static_cast<std::size_t>(size / 2) * size + size / 2) * 4;
    EXPECT_EQ(pixels[middle + 3], 255) << size;  // the dot
  }
  EXPECT_EQ(tray_icon_rgba(), context::mark_rgba(44));
}

}  // namespace
}  // namespace tessik::desktop::startup
