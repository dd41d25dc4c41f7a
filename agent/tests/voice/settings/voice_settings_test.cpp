/*
 * Pins down the exact text of the voice settings, both as a file and as a one-line reply, and the
 * exact errors for bad input. Settings pass through two stages: reading turns JSON into a value
 * and refuses wrong keys or types, then validate() checks ranges and what this build supports.
 * Loading a file runs both and falls back to defaults with a reason, while saving writes the file
 * form and must leave nothing half done behind. The file tests work in a temporary folder and
 * compare raw bytes.
 */
#include "voice/settings/voice_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.h"
#include "test_support/temp_dir.h"
#include "voice/settings/voice_settings_file.h"

namespace tessik::voice {
namespace voice_settings_test {

// Key order, indentation and the missing final newline are all part of the comparison, so a new
// setting has to be added here in the position where it is written.
constexpr std::string_view kDefaultFile = R"({
  "mode": "hands_free",
  "sttEngine": "whisper",
  "sttModel": "small.en",
  "ttsEngine": "kokoro",
  "ttsVoice": "af_heart",
  "ttsSpeed": 1.0,
  "language": "en",
  "wakeWordEnabled": false,
  "wakeWord": "hey tessik",
  "endOfSpeechMs": 700,
  "streamSpeech": true,
  "bargeIn": true,
  "echoCancellation": false,
  "showCaptions": false
})";

// Binary mode keeps the bytes as they are on disk, so comparisons also catch changed line endings
// or invalid UTF-8.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(VoiceSettings, DefaultFileAndReplyFormsAreByteExact) {
  EXPECT_EQ(voice_settings_file_text(VoiceSettings{}), kDefaultFile);
  EXPECT_EQ(voice_settings_json(VoiceSettings{}),
            R"({"mode":"hands_free","sttEngine":"whisper","sttModel":"small.en","ttsEngine":"kokoro",)"
            R"("ttsVoice":"af_heart","ttsSpeed":1.0,"language":"en","wakeWordEnabled":false,"wakeWord":"hey tessik",)"
            R"("endOfSpeechMs":700,"streamSpeech":true,"bargeIn":true,"echoCancellation":false,"showCaptions":false})");
  // Speeds in their shortest 32-bit form, always with a fraction.
  for (const auto& [speed, text] : {std::pair{1.5f, "1.5"}, {0.8f, "0.8"}, {2.0f, "2.0"}, {1.1f, "1.1"}}) {
    VoiceSettings s;
    s.tts_speed = speed;
    // The comma in the search text makes sure the number ends there: 1.1f widened to a double and
    // printed in full would start with "1.1" but not match "1.1,".
    EXPECT_NE(voice_settings_json(s).find(std::string("\"ttsSpeed\":") + text + ","), std::string::npos) << text;
  }
}

TEST(VoiceSettings, ReadingIsStrictWithDefaultsForMissingKeys) {
  auto empty = read_voice_settings("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, VoiceSettings{});
  EXPECT_TRUE(empty->validate());

  // A whole number is accepted for the speed, although it is written back as 2.0. Keys left out
  // keep their defaults.
  auto partial = read_voice_settings(R"({"mode":"push_to_talk","ttsSpeed":2,"bargeIn":false})");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->mode, VoiceMode::PushToTalk);
  EXPECT_EQ(partial->tts_speed, 2.0f);
  EXPECT_FALSE(partial->barge_in);
  EXPECT_FALSE(partial->show_captions);

  // Messages are compared in full, position included. For a bad key or value the column is that of
  // its last character: in {"volume": 3} the key's closing quote is column 9. For trailing text it
  // is the first extra character, column 4 in "{} {}". The value 4294967296 is one more than a u32
  // can hold.
  const std::pair<std::string, std::string> errors[] = {
      {R"({"volume": 3})",
       "unknown field `volume`, expected one of `mode`, `sttEngine`, `sttModel`, `ttsEngine`, `ttsVoice`, "
       "`ttsSpeed`, `language`, `wakeWordEnabled`, `wakeWord`, `endOfSpeechMs`, `streamSpeech`, `bargeIn`, "
       "`echoCancellation`, `showCaptions` at line 1 column 9"},
      {"{\"mode\": \"off\",\n \"mode\": \"off\"}", "duplicate field `mode` at line 2 column 7"},
      {R"({"sttEngine": "Whisper"})",
       "unknown variant `Whisper`, expected one of `whisper`, `moonshine`, `parakeet` at line 1 column 23"},
      {R"({"endOfSpeechMs": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"endOfSpeechMs": 700.5})", "invalid type: floating point `700.5`, expected u32 at line 1 column 23"},
      {R"({"endOfSpeechMs": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"({"ttsSpeed": "fast"})", "invalid type: string \"fast\", expected f32 at line 1 column 19"},
      {R"({"bargeIn": null})", "invalid type: null, expected a boolean at line 1 column 16"},
      {R"({"language": 7})", "invalid type: integer `7`, expected a string at line 1 column 14"},
      {R"({} {})", "trailing characters at line 1 column 4"},
  };
  for (const auto& [text, error] : errors) {
    auto read = read_voice_settings(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error) << text;
  }
}

TEST(VoiceSettings, ValidationReportsTheFirstFailingCheck) {
  struct Case {
    std::string json;
    std::string error;  // empty: valid
  };
  // When two values are wrong the speed is reported first, as in the case with speed 3 and 10 ms.
  // Length checks ignore outer spaces, so " x " counts as one character, but names are looked up
  // as given, so " small.en" passes the length check and is then unknown. The wake word is checked
  // even while detection is off.
  const Case cases[] = {
      {R"({"ttsSpeed": 0.5})", ""},
      {R"({"ttsSpeed": 2.0, "endOfSpeechMs": 3000})", ""},
      {R"({"endOfSpeechMs": 200})", ""},
      {R"({"ttsSpeed": 0.49})", "ttsSpeed must be between 0.5 and 2.0"},
      {R"({"ttsSpeed": 2.01})", "ttsSpeed must be between 0.5 and 2.0"},
      {R"({"ttsSpeed": 3, "endOfSpeechMs": 10})", "ttsSpeed must be between 0.5 and 2.0"},
      {R"({"endOfSpeechMs": 199})", "endOfSpeechMs must be between 200 and 3000"},
      {R"({"endOfSpeechMs": 3001})", "endOfSpeechMs must be between 200 and 3000"},
      {R"({"sttModel": "   "})", "sttModel must be 1-60 characters"},
      {R"({"ttsVoice": ""})", "ttsVoice must be 1-60 characters"},
      {R"({"language": "e"})", "language must be 2-10 characters"},
      {R"({"language": "abcdefghijk"})", "language must be 2-10 characters"},
      {R"({"wakeWord": " x "})", "wakeWord must be 2-40 characters"},
      {R"({"sttEngine": "moonshine"})", "only the whisper speech-to-text engine is available in this build"},
      {R"({"ttsEngine": "system"})", "only the kokoro text-to-speech engine is available in this build"},
      {R"({"wakeWordEnabled": true})", "wake-word detection is not available in this build"},
      {R"({"sttModel": " small.en"})",
       "unknown whisper model ' small.en'; available: base.en, small.en, base, small, turbo"},
      {R"({"sttModel": "Small.en"})",
       "unknown whisper model 'Small.en'; available: base.en, small.en, base, small, turbo"},
      {R"({"ttsVoice": "af_Heart"})",
       "unknown voice 'af_Heart'; try af_heart, af_bella, am_adam, bf_emma or bm_george"},
  };
  for (const auto& c : cases) {
    auto read = read_voice_settings(c.json);
    // Each case must get through reading, which proves that the expected error comes from
    // validate() and not from the parser.
    ASSERT_TRUE(read) << c.json << ": " << read.error();
    const auto valid = read->validate();
    EXPECT_EQ(valid.ok() ? "" : valid.error(), c.error) << c.json;
  }
}

TEST(VoiceSettingsFile, LoadingNeverFailsAndKeepsTheReason) {
  test::TempDir dir;
  const auto path = dir.path() / "voice.json";
  struct Case {
    std::optional<std::string> content;  // none: no file
    std::string error;                   // empty: none
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"{\"mode\": \"off\"}", ""},
      {"{\"wakeWordEnabled\": true}",
       "voice settings file is invalid: wake-word detection is not available in this build"},
      {"{\"colour\": 1}",
       "voice settings file is invalid: unknown field `colour`, expected one of `mode`, `sttEngine`, `sttModel`, "
       "`ttsEngine`, `ttsVoice`, `ttsSpeed`, `language`, `wakeWordEnabled`, `wakeWord`, `endOfSpeechMs`, "
       "`streamSpeech`, `bargeIn`, `echoCancellation`, `showCaptions` at line 1 column 9"},
      {"\xff\xfe", "cannot read voice settings: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    // Each case starts without a file, so the first one really tests a missing file. Removing a
    // path that does not exist is not an error.
    std::filesystem::remove(path);
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before it is loaded.
    if (c.content) std::ofstream(path) << *c.content;
    const auto loaded = load_voice_settings(path);
    EXPECT_EQ(loaded.error.value_or(""), c.error);
    // A file that fails at either stage yields complete defaults, not the keys that could be read.
    if (!c.error.empty()) {
      EXPECT_EQ(loaded.settings, VoiceSettings{});
    }
    if (c.content) {
      EXPECT_EQ(read_all(path), *c.content);  // never repaired
    }
  }
  // The last case left a file here, and a folder cannot be created in its place until that is
  // gone.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(load_voice_settings(path).error.value_or(""),
            "cannot read voice settings: " + path.string() + " is a folder, not a file");
}

TEST(VoiceSettingsFile, SavingCreatesTheFolderAndWritesTheFileForm) {
  test::TempDir dir;
  // Neither "new" nor "config" exists yet, so saving has to create more than one level.
  const auto path = dir.path() / "new" / "config" / "voice.json";
  VoiceSettings settings;
  settings.mode = VoiceMode::Off;
  settings.tts_speed = 0.8f;
  ASSERT_TRUE(save_settings(path, settings));
  EXPECT_EQ(read_all(path), voice_settings_file_text(settings));
  EXPECT_EQ(read_all(path).back(), '}');
  // The speed survives the round trip exactly, because the shortest 32-bit form of 0.8f reads back
  // as the same float.
  EXPECT_EQ(load_voice_settings(path).settings, settings);
  // A single entry shows that no temporary file remains after a successful save.
  EXPECT_EQ(test::TempDir::entries(path.parent_path()), std::vector<std::string>{"voice.json"});
}

TEST(VoiceSettingsFile, AFailedSaveLeavesWhatWasThere) {
  test::TempDir dir;
  // The rename cannot replace a folder: what stands there stays, and no
  // temporary file is left behind.
  const auto path = dir.path() / "voice.json";
  std::filesystem::create_directory(path);
  std::ofstream(path / "keep") << "kept";
  const auto saved = save_settings(path, VoiceSettings{});
  ASSERT_FALSE(saved);
  // Just the start is compared, as the rest gives the cause of the failure.
  EXPECT_TRUE(saved.error().starts_with("cannot save voice settings: ")) << saved.error();
  EXPECT_EQ(read_all(path / "keep"), "kept");
  EXPECT_EQ(test::TempDir::entries(dir.path()), std::vector<std::string>{"voice.json"});

  const auto blocked = dir.path() / "plain-file";
  // A plain file stands where the parent folder should be, so creating the folder fails before
  // anything is written. Error 20 is ENOTDIR on Linux.
  std::ofstream(blocked) << "x";
  const auto no_folder = save_settings(blocked / "voice.json", VoiceSettings{});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "cannot create settings folder: Not a directory (os error 20)");
}

}  // namespace voice_settings_test
}  // namespace tessik::voice
