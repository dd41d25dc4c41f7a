/*
 * Pins down the dictation settings from JSON text to file on disk. Reading a text checks its form
 * and fills missing keys with defaults, validation applies the limits separately, and loading and
 * saving combine both with file access. The tests follow that order, so a failure in the last one
 * alone points at the file handling. Error texts are compared too, whole or in part, so rewording
 * one breaks a test.
 */
#include "dictation/settings/dictation_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "test_support/temp_dir.h"

namespace tessik::dictation {
namespace dictation_settings_test {

// Binary mode keeps line endings untranslated, so that comparisons with the expected text are byte
// for byte.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_whole(const std::filesystem::path& path, std::string_view text) {
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // caller loads it. Missing folders are not created.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(DictationSettings, FileFormIsFixedByteForByte) {
  // The file form is indented by two spaces and has no newline at the end; the compact form below
  // keeps the same key order. Changing a default, a key name or the order fails here.
  EXPECT_EQ(dictation_settings_file_text(DictationSettings{}),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"holdHotkey\": \"Control+Alt+Space\",\n"
            "  \"commandHotkey\": \"Control+Alt+Shift+Space\",\n"
            "  \"sttProvider\": \"local\",\n"
            "  \"localModel\": \"qwen3:4b-instruct\",\n"
            "  \"cleanup\": true,\n"
            "  \"defaultStyle\": \"auto\",\n"
            "  \"whisperMode\": false,\n"
            "  \"privacyMode\": false,\n"
            "  \"historyDays\": 30\n"
            "}");
  EXPECT_EQ(to_json(DictationSettings{}).dump(),
            R"({"enabled":true,"holdHotkey":"Control+Alt+Space","commandHotkey":"Control+Alt+Shift+Space",)"
            R"("sttProvider":"local","localModel":"qwen3:4b-instruct","cleanup":true,"defaultStyle":"auto",)"
            R"("whisperMode":false,"privacyMode":false,"historyDays":30})");
}

TEST(DictationSettings, ReadingTakesDefaultsKeyByKeyAndRefusesTheRest) {
  struct Case {
    std::string_view text;
    bool ok;
    // An empty part is found in any message, so those cases only require a refusal.
    std::string_view error_part;  // when refused
  };
  // Unknown and repeated keys are refused by name, and enum values are case-sensitive. A number
  // has to be whole and fit the field: 65536, one past the unsigned 16-bit range, fails here,
  // while 366 is left to validation.
  const Case cases[] = {
      {"{}", true, ""},
      {R"({"enabled": false})", true, ""},
      {R"({"sttProvider": "cloud", "defaultStyle": "raw", "historyDays": 365})", true, ""},
      {R"({"historyDays": 366})", true, ""},  // a limit, checked by validate
      {"", false, ""},
      {R"("text")", false, ""},
      {"3", false, ""},
      {R"({"later": 1})", false, "later"},
      {R"({"enabled": true, "enabled": false})", false, "enabled"},
      {R"({"enabled": "yes"})", false, "invalid type"},
      {R"({"historyDays": -1})", false, ""},
      {R"({"historyDays": 2.5})", false, ""},
      {R"({"historyDays": 65536})", false, ""},
      {R"({"localModel": null})", false, ""},
      {R"({"sttProvider": "Cloud"})", false, ""},
      {R"({} x)", false, ""},
  };
  for (const auto& c : cases) {
    auto read = read_dictation_settings(c.text);
    EXPECT_EQ(read.ok(), c.ok) << c.text;
    if (!read.ok()) {
      EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
    }
  }
  EXPECT_FALSE(read_dictation_settings(R"({"enabled": false})")->enabled);
  // A key missing from the text keeps its default even when others are given.
  EXPECT_EQ(read_dictation_settings(R"({"enabled": false})")->hold_hotkey, "Control+Alt+Space");
}

TEST(DictationSettings, ValidateAppliesTheLimitsInOrder) {
  // Each case changes fresh defaults, which are valid themselves, so only the changed field can
  // cause the error.
  auto with = [](const std::function<void(DictationSettings&)>& change) {
    DictationSettings s;
    change(s);
    return s.validate();
  };
  struct Case {
    std::function<void(DictationSettings&)> change;
    std::string_view error;  // empty: valid
  };
  // Lengths are measured without surrounding spaces: 60 letters between two spaces pass, and a
  // field of spaces counts as empty. The two hotkeys are compared without regard to case or outer
  // spaces, but key names are not treated as synonyms, so Ctrl and Control differ.
  const Case cases[] = {
      {[](auto&) {}, ""},
      {[](auto& s) { s.hold_hotkey = "F1"; }, "holdHotkey must be 3-60 characters"},
      {[](auto& s) { s.hold_hotkey = "  F13  "; }, ""},
      {[](auto& s) { s.hold_hotkey = std::string(61, 'a'); }, "holdHotkey must be 3-60 characters"},
      {[](auto& s) { s.hold_hotkey = " " + std::string(60, 'a') + " "; }, ""},
      {[](auto& s) { s.command_hotkey = "  "; }, "commandHotkey must be 3-60 characters"},
      {[](auto& s) { s.command_hotkey = " control+alt+SPACE "; },
       "the dictation and command hotkeys must be different"},
      {[](auto& s) { s.command_hotkey = "Ctrl+Alt+Space"; }, ""},
      {[](auto& s) { s.local_model = std::string(120, 'm'); }, ""},
      {[](auto& s) { s.local_model = std::string(121, 'm'); }, "localModel must be 1-120 characters"},
      {[](auto& s) { s.local_model = "   "; }, "localModel must be 1-120 characters"},
      {[](auto& s) { s.history_days = 365; }, ""},
      {[](auto& s) { s.history_days = 366; }, "historyDays must be between 0 and 365"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto valid = with(cases[i].change);
    if (cases[i].error.empty())
      EXPECT_TRUE(valid.ok()) << i << ": " << valid.error();
    else
      EXPECT_EQ(valid.ok() ? "" : valid.error(), cases[i].error) << i;
  }
  // The limit counts bytes: 41 characters are far below 120, but at three bytes each they exceed
  // it.
  DictationSettings three_byte;
  three_byte.local_model.clear();
  for (int i = 0; i < 41; ++i) three_byte.local_model += "\u20ac";  // 123 bytes
  EXPECT_EQ(three_byte.validate().error(), "localModel must be 1-120 characters");
}

TEST(DictationSettings, LoadAndSave) {
  test::TempDir dir;
  // The config folder does not exist yet, so the checks below can tell whether a call created it.
  const auto path = dir.path() / "config" / "dictation.json";
  // Missing: the defaults, and no file is made.
  auto missing = load_dictation_settings(path);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, DictationSettings{});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config"));

  // An invalid record is not saved and leaves the folder alone.
  DictationSettings bad;
  bad.history_days = 400;
  EXPECT_EQ(save_dictation_settings(path, bad).error(), "historyDays must be between 0 and 365");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config"));

  // The spaces around the hotkey must survive the round trip, since trimming serves only the
  // checks and the stored value stays as given. Zero days is the lowest value allowed.
  DictationSettings changed;
  changed.stt_provider = SttProvider::Cloud;
  changed.hold_hotkey = " Shift+F13 ";
  changed.history_days = 0;
  ASSERT_TRUE(save_dictation_settings(path, changed).ok());
  EXPECT_EQ(read_whole(path), dictation_settings_file_text(changed));
  EXPECT_EQ(*load_dictation_settings(path), changed);
  // Saving may leave nothing beside the settings file, such as a temporary one.
  EXPECT_EQ(test::TempDir::entries(dir.path() / "config"), std::vector<std::string>{"dictation.json"});

  struct Case {
    std::string_view text;
    std::string_view error_start;
  };
  // Loading also validates, so the 366 that reading alone accepts is refused here. A byte that is
  // not UTF-8 counts as a failure to read the file, not as invalid settings, and gets the other
  // prefix.
  const Case cases[] = {
      {"", "dictation settings file is invalid: "},
      {R"({"later": true})", "dictation settings file is invalid: "},
      {R"({"historyDays": 366})", "dictation settings file is invalid: historyDays must be between 0 and 365"},
      {"{\"localModel\": \"\xff\"}", "cannot read dictation settings: "},
  };
  for (const auto& c : cases) {
    // This relies on the successful save above having created the folder.
    write_whole(path, c.text);
    auto loaded = load_dictation_settings(path);
    ASSERT_FALSE(loaded.ok()) << c.text;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(loaded.error().rfind(c.error_start, 0), 0u) << loaded.error();
  }
  std::filesystem::remove(path);
  // A directory in the file's place exists but cannot be read, so it must give an error and not
  // the defaults that a missing file gives.
  std::filesystem::create_directory(path);
  EXPECT_EQ(load_dictation_settings(path).error().rfind("cannot read dictation settings: ", 0), 0u);
}

}  // namespace dictation_settings_test
}  // namespace tessik::dictation
