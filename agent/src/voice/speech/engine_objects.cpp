/*
 * Creates the engine's recognizer, detector and synthesizer as owning pointers, and runs single
 * recognitions and syntheses with them. Each create function turns paths into text, fills a zeroed
 * config, calls the library and wraps the handle with a deleter that also holds the library table,
 * so the table outlives the object. decode_once and generate_speech only borrow the table and the
 * object, and copy the result out before giving the engine's memory back. A std::exception from
 * the engine becomes an error result.
 */
#include "voice/speech/engine_objects.h"

#include <cstring>
#include <exception>

#include "support/text.h"

namespace tessik::voice::speech {

namespace {

// Clears padding and pointers as well, so members that are never set reach the library as zero or
// null and not as stray stack bytes.
template <class T>
void zero(T& value) {
  std::memset(static_cast<void*>(&value), 0, sizeof value);
}

// Paths as the library reads them: UTF-8 text, bytes that are not replaced.
std::string text_of(const std::filesystem::path& path) { return support::decode_utf8_lossy(path.native()); }

}  // namespace

Result<RecognizerPtr> create_recognizer(const std::shared_ptr<const EngineLibrary>& lib,
                                        const models::WhisperPaths& paths, const std::string& language) {
  // The config holds bare pointers into these strings, so they need names that live past the
  // create call. Calling c_str() on a temporary would leave a dangling pointer at the end of the
  // statement.
  const std::string encoder = text_of(paths.encoder), decoder = text_of(paths.decoder), tokens = text_of(paths.tokens);
  abi::OfflineRecognizerConfig config;
  zero(config);
  // The same rate decode_once states for its samples; change both together.
  config.feat_config.sample_rate = 16000;
  config.feat_config.feature_dim = 512;
  config.model_config.whisper.encoder = encoder.c_str();
  config.model_config.whisper.decoder = decoder.c_str();
  config.model_config.whisper.language = language.c_str();
  config.model_config.whisper.task = "transcribe";
  config.model_config.whisper.tail_paddings = 0;
  config.model_config.tokens = tokens.c_str();
  config.model_config.num_threads = 4;
  config.model_config.debug = 0;
  config.model_config.provider = "cpu";
  config.decoding_method = "greedy_search";
  try {
    const auto* made = lib->create_offline_recognizer(&config);
    if (!made) return fail("the recognizer could not be created from these files");
    return RecognizerPtr(made, [lib](const abi::OfflineRecognizer* r) { lib->destroy_offline_recognizer(r); });
  } catch (const std::exception& e) {
    return fail("{}", e.what());
  }
}

Result<std::string> decode_once(const EngineLibrary& lib, const abi::OfflineRecognizer* recognizer,
                                std::span<const float> samples) {
  const abi::OfflineStream* stream = nullptr;
  const abi::OfflineRecognizerResult* result = nullptr;
  // Holds references to the two pointers, so it sees what is assigned to them later. It runs on
  // each return and on an exception, skips what was never made, and frees the result before its
  // stream.
  struct Release {
    const EngineLibrary& lib;
    const abi::OfflineStream*& stream;
    const abi::OfflineRecognizerResult*& result;
    ~Release() {
      if (result) lib.destroy_offline_recognizer_result(result);
      if (stream) lib.destroy_offline_stream(stream);
    }
  } release{lib, stream, result};
  try {
    stream = lib.create_offline_stream(recognizer);
    if (!stream) return fail("the recognizer could not start a stream");
    // The samples must already be at 16 kHz. The count has to fit in 32 signed bits, which is
    // about 37 hours of audio.
    lib.accept_waveform_offline(stream, 16000, samples.data(), static_cast<std::int32_t>(samples.size()));
    lib.decode_offline_stream(recognizer, stream);
    result = lib.get_offline_stream_result(stream);
    // No result or no text counts as an empty transcript, not as an error.
    if (!result || !result->text) return std::string();
    // The copy is made before release gives the engine's text back.
    return std::string(result->text);
  } catch (const std::exception& e) {
    return fail("{}", e.what());
  }
}

Result<DetectorPtr> create_detector(const std::shared_ptr<const EngineLibrary>& lib, const std::filesystem::path& model,
                                    float threshold) {
  const std::string model_text = text_of(model);
  abi::VadModelConfig config;
  zero(config);
  config.silero_vad.model = model_text.c_str();
  config.silero_vad.threshold = threshold;
  // 0.03 s is 480 samples at 16 kHz, so both minimum durations are shorter than one 512-sample
  // window.
  config.silero_vad.min_silence_duration = 0.03f;
  config.silero_vad.min_speech_duration = 0.03f;
  config.silero_vad.window_size = 512;
  config.silero_vad.max_speech_duration = 30.0f;
  config.sample_rate = 16000;
  config.num_threads = 1;
  config.provider = "cpu";
  config.debug = 0;
  try {
    // The second argument is the buffer length in seconds: 480,000 samples at 16 kHz, the same
    // span as max_speech_duration.
    const auto* made = lib->create_voice_activity_detector(&config, 30.0f);
    if (!made) return fail("the voice-activity detector could not be created from this file");
    return DetectorPtr(made, [lib](const abi::VoiceActivityDetector* d) { lib->destroy_voice_activity_detector(d); });
  } catch (const std::exception& e) {
    return fail("{}", e.what());
  }
}

Result<SynthesizerPtr> create_synthesizer(const std::shared_ptr<const EngineLibrary>& lib,
                                          const models::KokoroPaths& paths) {
  // Named strings for the same reason as in create_recognizer. Both lexicon files go into one
  // field, joined by a comma.
  const std::string model = text_of(paths.model), voices = text_of(paths.voices), tokens = text_of(paths.tokens),
                    data_dir = text_of(paths.espeak_data), dict_dir = text_of(paths.dict),
                    lexicon = text_of(paths.lexicon_us_en) + "," + text_of(paths.lexicon_zh);
  abi::OfflineTtsConfig config;
  zero(config);
  // A reference into config, so the lines below fill the struct that is passed on; the other model
  // families stay zero.
  auto& kokoro = config.model.kokoro;
  kokoro.model = model.c_str();
  kokoro.voices = voices.c_str();
  kokoro.tokens = tokens.c_str();
  kokoro.data_dir = data_dir.c_str();
  kokoro.dict_dir = dict_dir.c_str();
  kokoro.lexicon = lexicon.c_str();
  kokoro.lang = "en-us";
  // Neutral here, because the speed is given with each generate_speech call.
  kokoro.length_scale = 1.0f;
  config.model.num_threads = 4;
  config.model.debug = 0;
  config.model.provider = "cpu";
  config.max_num_sentences = 1;
  config.silence_scale = 0.2f;
  try {
    const auto* made = lib->create_offline_tts(&config);
    if (!made) return fail("the synthesizer could not be created from these files");
    return SynthesizerPtr(made, [lib](const abi::OfflineTts* t) { lib->destroy_offline_tts(t); });
  } catch (const std::exception& e) {
    return fail("{}", e.what());
  }
}

Result<GeneratedSpeech> generate_speech(const EngineLibrary& lib, const abi::OfflineTts* tts, const std::string& text,
                                        std::int32_t speaker, float speed) {
  try {
    const auto* audio = lib.offline_tts_generate(tts, text.c_str(), speaker, speed);
    if (!audio) return fail("the engine returned no audio");
    // Set up once audio is known not to be null but before its contents are checked, so unusable
    // audio is given back too.
    struct Release {
      const EngineLibrary& lib;
      const abi::GeneratedAudio* audio;
      ~Release() { lib.destroy_generated_audio(audio); }
    } release{lib, audio};
    // The copy and the cast below rely on this: a negative n would make a backwards range, and a
    // rate of -1 would turn into 4294967295.
    if (!audio->samples || audio->n <= 0 || audio->sample_rate <= 0) return fail("the engine returned no audio");
    GeneratedSpeech out;
    out.samples.assign(audio->samples, audio->samples + audio->n);
    out.sample_rate = static_cast<std::uint32_t>(audio->sample_rate);
    return out;
  } catch (const std::exception& e) {
    return fail("{}", e.what());
  }
}

}  // namespace tessik::voice::speech
