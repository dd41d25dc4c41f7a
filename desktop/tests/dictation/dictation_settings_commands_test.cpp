/*
 * Checks the path of dictation settings from text to registered shortcuts. The first two tests
 * feed strings and JSON straight to the parsers. The last drives one Harness through a chain of
 * set_settings calls and reads the outcome in the fake shortcuts, the event list and the saved
 * file. Its steps lean on each other: the refusals are measured against the settings accepted
 * first, and the switched-off step must clear what they registered.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/dictation/hotkey_text.h"
#include "dictation_harness.h"

namespace tessik::desktop::dictation {
namespace dictation_settings_commands_test {

using test::Harness;

TEST(DictationHotkey, ParsesTheGrammar) {
  using platform::kAlt;
  using platform::kControl;
  using platform::kShift;
  using platform::kSuper;
  // A row with a shortcut must parse to exactly that; error_end is compared only in rows without
  // one.
  struct Case {
    std::string_view text;
    std::optional<platform::Shortcut> shortcut;  // none: refused
    std::string_view error_end = "";             // the end of the refusal
  };
  // Case and outer spaces do not matter, so "  shift+ALT+keyk " and "Shift + Alt + K" both give
  // KeyK, and a repeated modifier counts once. A lone word is read as a key, which is why "Shift"
  // is an unknown key while "Control+Alt" is refused for its form.
  const Case cases[] = {
      {"Control+Alt+Space", platform::Shortcut{kControl | kAlt, "Space"}},
      {"Shift + Alt + K", platform::Shortcut{kShift | kAlt, "KeyK"}},
      {"  shift+ALT+keyk ", platform::Shortcut{kShift | kAlt, "KeyK"}},
      {"Ctrl+Ctrl+1", platform::Shortcut{kControl, "Digit1"}},
      {"CmdOrCtrl+Up", platform::Shortcut{kControl, "ArrowUp"}},
      {"Super+PageDown", platform::Shortcut{kSuper, "PageDown"}},
      {"Option+NumPlus", platform::Shortcut{kAlt, "NumpadAdd"}},
      {"Control+/", platform::Shortcut{kControl, "Slash"}},
      {"F13", platform::Shortcut{0, "F13"}},
      {"esc", platform::Shortcut{0, "Escape"}},
      {"Control+", std::nullopt, "Found empty token while parsing hotkey: Control+"},
      {"Space+Control", std::nullopt, "for example: \"Shift + Alt + K\""},
      {"Control+A+B", std::nullopt, "for example: \"Shift + Alt + K\""},
      {"Control+Alt", std::nullopt, "for example: \"Shift + Alt + K\""},
      {"Shift", std::nullopt, "Unknown key \"Shift\""},
      {"Control+Plus", std::nullopt, "Unknown key \"Plus\""},
      {"Control+Shift+Escape", std::nullopt, "is the kill switch's shortcut; choose another combination"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_hotkey(c.text, "holdHotkey");
    if (c.shortcut) {
      ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.shortcut) << c.text;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text;
      // rfind with position 0 matches only at the start, so this demands that the refusal opens
      // with the setting's name and the text as it was given.
      EXPECT_EQ(parsed.error().rfind("holdHotkey \"" + std::string(c.text) + "\" ", 0), 0u) << parsed.error();
      EXPECT_TRUE(parsed.error().ends_with(c.error_end)) << parsed.error();
    }
  }
  // Written back, the modifiers are lower case and the key has its full code, whatever spelling
  // came in.
  EXPECT_EQ(platform::text(parse_hotkey("control+alt+a", "x").value()), "control+alt+KeyA");
}

TEST(DictationMode, ReadsTheStringOrTheOneKeyObject) {
  struct Case {
    const char* json;
    std::optional<Mode> mode;
  };
  // The object form needs exactly one key, and its value must be null; names are case-sensitive,
  // so "Command" is refused.
  const Case cases[] = {
      {R"("dictate")", Mode::Dictate},
      {R"("command")", Mode::Command},
      {R"({"command": null})", Mode::Command},
      {R"({"command": 1})", std::nullopt},
      {R"("Command")", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"dictate": null, "command": null})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = support::json::read_value<Mode>(nlohmann::json::parse(c.json));
    EXPECT_EQ(read.ok() ? std::optional<Mode>(*read) : std::nullopt, c.mode) << c.json;
  }
}

TEST(DictationSettingsCommands, SetSavesAnnouncesAndRegisters) {
  Harness h;
  const auto file = h.dir.path() / "dictation.json";
  DictationSettings changed;
  changed.hold_hotkey = "Control+F12";
  changed.command_hotkey = "Shift+F12";
  auto view = h.dictation->set_settings(changed);
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_EQ(to_json(*view)["hotkeyError"], nullptr);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(h.events.at(0).first, kSettingsEvent);
  EXPECT_EQ(h.events.at(0).second["holdHotkey"], "Control+F12");
  // The hold shortcut is registered before the command one, and the comparison depends on that
  // order.
  EXPECT_EQ(h.shortcuts.registered,
            (std::vector<platform::Shortcut>{{platform::kControl, "F12"}, {platform::kShift, "F12"}}));

  // Refusals change nothing at all.
  struct Case {
    std::function<void(DictationSettings&)> change;
    std::string error;
  };
  const Case refused[] = {
      {[](auto& s) { s.history_days = 366; }, "historyDays must be between 0 and 365"},
      {[](auto& s) { s.hold_hotkey = "Control+"; },
       "holdHotkey \"Control+\" is not a valid shortcut: Found empty token while parsing hotkey: Control+"},
      {[](auto& s) { s.command_hotkey = "Ctrl+Shift+Esc"; },
       "commandHotkey \"Ctrl+Shift+Esc\" is the kill switch's shortcut; choose another combination"},
  };
  // Each row starts from a fresh copy of the accepted settings, so the one field it changes is the
  // sole cause of the refusal.
  for (const auto& c : refused) {
    DictationSettings s = changed;
    c.change(s);
    EXPECT_EQ(h.dictation->set_settings(s).error(), c.error);
  }
  EXPECT_EQ(h.dictation->settings(), changed);
  // Still only the event of the first, accepted call: a refusal announces nothing.
  EXPECT_EQ(h.events.size(), 1u);

  // Off: nothing registered, hotkey texts not read.
  DictationSettings off = changed;
  off.enabled = false;
  // The same text was refused above while dictation was enabled; here it passes because enabled is
  // false.
  off.hold_hotkey = "Control+";
  ASSERT_TRUE(h.dictation->set_settings(off).ok());
  // Empty also means that the two shortcuts of the first call were released.
  EXPECT_TRUE(h.shortcuts.registered.empty());

  // A combination another program holds: saved all the same, reported.
  DictationSettings taken;
  // Must be marked before set_settings, which tries to register at once. The default settings use
  // this combination and Control+Alt+Space, so one registration fails and the other goes through.
  h.shortcuts.taken.insert({platform::kControl | platform::kAlt | platform::kShift, "Space"});
  auto with_error = h.dictation->set_settings(taken);
  ASSERT_TRUE(with_error.ok());
  EXPECT_EQ(with_error->hotkey_error,
            "could not register shift+control+alt+Space: another program already uses this key combination");
  EXPECT_EQ(h.shortcuts.registered, (std::vector<platform::Shortcut>{{platform::kControl | platform::kAlt, "Space"}}));
  EXPECT_EQ(h.events.back().first, kSettingsEvent);
  // The registration error is kept, so a view asked for later still reports it.
  EXPECT_EQ(h.dictation->settings_view().hotkey_error, with_error->hotkey_error);
}

}  // namespace dictation_settings_commands_test
}  // namespace tessik::desktop::dictation
