// The words table, checked once for every text the application shows a
// person: nothing that is only true on a Mac survives it, and what it gives
// is final.
#include "desktop/words/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/startup/tray_menu.h"
#include "permissions/linux_probe.h"
#include "permissions/permissions.h"
#include "voice/echo_canceller/echo_cancelling_engine.h"

namespace tessik::desktop::words {
namespace {

// Words that name what this computer does not have. ("macOS" may still name
// the other system: "the tools that script macOS applications".)
const std::vector<std::string> kMacOnly{"Mac", "Keychain", "System Settings", "⌘", "⇧", "⌃",
                                        "⌥",   "Command",  "Ctrl+Shift+Esc)"};

std::vector<std::string> mac_words_in(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& word : kMacOnly)
    if (text.find(word) != std::string::npos) found.push_back(word);
  return found;
}

// Every text the C++ side hands a person, as the code words it before the
// table, and a few that the pages show.
std::vector<std::string> person_texts() {
  std::vector<std::string> texts{
      "⛔ Pause all Mac actions (⌘⇧Esc)",
      "Resume Mac actions",
      "Talk to Tessik (hold ⌘⇧Space)",
      "Show or hide the assistant panel (⌃⌥Space)",
      "Kill switch on: Mac actions stopped",
      "Kill switch off: Mac actions resumed",
      "cannot press Command: the display is gone",
      "Microphone access is denied. Allow it in System Settings > Privacy & Security > Microphone.",
      "It stays in the macOS Keychain.",
      "Pair this Mac",
      "My Mac",
      "Everything below runs on this Mac",
      "what can you do on my Mac?",
      "Paused on the Mac's built-in speakers",
      "All Mac actions are paused by the kill switch.",
      "Mac actions are unavailable in this build.",
  };
  // What the echo-cancelling engine says when it may not record.
  texts.push_back(tessik::voice::echo_canceller::kPermissionText);
  // The permission details, whatever the probe answers.
  for (const auto authorization :
       {tessik::platform::MicAuthorization::Authorized, tessik::platform::MicAuthorization::Denied,
        tessik::platform::MicAuthorization::Restricted, tessik::platform::MicAuthorization::NotDetermined}) {
    if (auto d = permissions::microphone_status(authorization).detail) texts.push_back(*d);
  }
  for (const std::optional<std::int64_t> state : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{2}})
    if (auto d = permissions::eventkit_status(state, permissions::PermissionKind::Calendars).detail)
      texts.push_back(*d);
  permissions::LinuxPermissionProbe probe(
      {.accessibility_bus_answers = [] { return false; }, .screen_capture_granted = [] { return false; }});
  for (const auto& s : permissions::status(probe))
    if (s.detail) texts.push_back(*s.detail);
  for (const auto kind : permissions::kAllKinds)
    if (auto g = probe.open_settings(kind); g && g->hint) texts.push_back(*g->hint);
  return texts;
}

TEST(Words, NothingOnlyTrueOnAMacReachesAPerson) {
  for (const auto& text : person_texts()) {
    const std::string shown = for_person(text);
    EXPECT_EQ(mac_words_in(shown), std::vector<std::string>{}) << text << "\n  became: " << shown;
    EXPECT_EQ(for_person(shown), shown) << "not final: " << shown;
  }
  for (const auto& item : startup::tray_menu_items(true))
    EXPECT_EQ(mac_words_in(item.label), std::vector<std::string>{}) << item.label;
}

TEST(Words, TheTableIsFinalAndKeepsOtherWordsWhole) {
  for (const auto& row : table()) EXPECT_EQ(for_person(row.to), row.to) << row.from;
  const struct {
    std::string_view text, shown;
  } cases[] = {
      {"⛔ Pause all Mac actions (⌘⇧Esc)", "⛔ Pause all actions on this computer (Ctrl+Shift+Escape)"},
      {"Talk to Tessik (hold ⌘⇧Space)", "Talk to Tessik (hold Ctrl+Shift+Space)"},
      {"the Machine and the iMac", "the Machine and the iMac"},
      {"Macintosh", "Macintosh"},
      {"Hold the key while you speak.", "Hold the key while you speak."},
      {"No microphone is available.",
       "No microphone is available: connect one, or choose it as the input in your sound settings."},
      {"", ""},
      // A replacement that begins a sentence begins with a capital letter.
      {"Mac actions are paused. Resume Mac actions? Mac actions: none.",
       "Actions on this computer are paused. Resume actions on this computer? Actions on this computer: none."},
      {"Kill switch on: Mac actions stopped", "Kill switch on: actions on this computer stopped"},
      {"Echo cancellation uses the microphone. Allow Tessik in System Settings > Privacy & Security > Microphone, or "
       "turn it off.",
       "Echo cancellation uses the microphone. Make sure the sound server lets Tessik record (see your desktop's sound "
       "settings), or turn it off."},
  };
  for (const auto& c : cases) EXPECT_EQ(for_person(c.text), c.shown);
}

}  // namespace
}  // namespace tessik::desktop::words
