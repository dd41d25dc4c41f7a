/*
 * Loads the speech model and turns one piece of text into audio. create checks the files, has the
 * engine's probe try them, and only then builds the synthesizer, which it wraps in a generator
 * function. synthesize looks up the voice, cleans the text and calls that generator. Failures come
 * back as values, with the message saying which stage failed.
 */
#include "voice/tts/tts.h"

#include "voice/speech/engine_objects.h"
#include "voice/speech/model_files.h"
#include "voice/tts/speech_text.h"
#include "voice/tts/voices.h"

namespace tessik::voice {

namespace {

Status check_files(const models::KokoroPaths& p) {
  for (const auto* file : {&p.model, &p.voices, &p.tokens, &p.lexicon_us_en, &p.lexicon_zh}) {
    // With an error code the check does not throw; a path that cannot be examined is reported as
    // missing.
    std::error_code ec;
    if (!std::filesystem::exists(*file, ec)) return fail("speech model file missing: {}", file->string());
  }
  for (const auto* folder : {&p.espeak_data, &p.dict}) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*folder, ec)) return fail("speech model folder missing: {}", folder->string());
  }
  // The engine ends the process on some malformed files: look at them first.
  Status checked = speech::check_onnx_file(p.model);
  // Each check runs only while the ones before it passed, so the message below carries the first
  // failure.
  if (checked) checked = speech::check_plain_file(p.voices, 4);
  if (checked) checked = speech::check_tokens_file(p.tokens);
  if (checked) checked = speech::check_plain_file(p.lexicon_us_en);
  if (checked) checked = speech::check_plain_file(p.lexicon_zh);
  if (checked) checked = speech::check_plain_file(p.espeak_data / "phontab");
  if (!checked) return fail("cannot load speech synthesis model: {}", checked.error());
  return {};
}

}  // namespace

Result<std::unique_ptr<Tts>> Tts::create(const speech::SpeechEngine& engine, const models::KokoroPaths& paths) {
  TESSIK_TRY(check_files(paths));
  // The probe must pass before create_synthesizer opens the same files through the library.
  if (auto probed = engine.probe->check(speech::synthesizer_probe(paths)); !probed)
    return fail("cannot load speech synthesis model: {}", probed.error());
  auto made = speech::create_synthesizer(engine.library, paths);
  if (!made) return fail("cannot load speech synthesis model: {}", made.error());
  // The closure shares ownership of the library and holds the synthesizer, so both last as long as
  // the Tts that stores it.
  auto generator = [lib = engine.library, tts = std::move(*made)](const std::string& text, std::int32_t speaker,
                                                                  float speed) -> Result<SpeechAudio> {
    auto speech = speech::generate_speech(*lib, tts.get(), text, speaker, speed);
    if (!speech) return std::move(speech).take_error();
    return SpeechAudio{std::move(speech->samples), speech->sample_rate};
  };
  return std::make_unique<Tts>(std::move(generator));
}

Result<SpeechAudio> Tts::synthesize(std::string_view text, std::string_view voice, float speed) {
  // The voice is looked up before the text is examined, so a wrong name is reported even when the
  // text is empty too.
  const auto speaker = TESSIK_TRY(tts::speaker_id(voice));
  const std::string prepared = sanitize_for_speech(text);
  // Text made only of markers, such as "**", ends here without reaching the engine.
  if (prepared.empty()) return fail("nothing to speak");
  auto audio = generator_(prepared, speaker, speed);
  if (!audio) return fail("speech synthesis failed: {}", audio.error());
  // A successful call without samples is turned into a failure, so a caller that gets audio has at
  // least one sample.
  if (audio->samples.empty()) return fail("speech synthesis failed: the engine returned no audio");
  return audio;
}

}  // namespace tessik::voice
