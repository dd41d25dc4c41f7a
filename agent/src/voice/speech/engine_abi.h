// Our own declarations of the part of the speech engine's C interface that
// we call (the engine library ships no header). The library reads each config
// struct whole, so every struct carries the library's complete layout,
// members we never set included; always zero a struct before filling it.
// The layouts belong to version 1.13.4, which `EngineLibrary` checks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessik::voice::speech::abi {

// Compared as exact text when the library is opened. Changing it means measuring every struct
// below again, because the assertions only hold the numbers of this version.
inline constexpr const char* kEngineVersion = "1.13.4";

using Text = const char*;

struct FeatureConfig {
  std::int32_t sample_rate;
  std::int32_t feature_dim;
};

// Text is a bare pointer into the caller's string. Copying a struct does not keep the text alive,
// so the string has to outlive the call that reads the config.
struct TransducerModelConfig {
  Text encoder, decoder, joiner;
};
// One pointer in a struct has the size and alignment of the pointer itself, 8 bytes, so several
// model families can share this type.
struct SingleModelConfig {
  Text model;
};
// Four pointers and three 32-bit members end at byte 44 and are padded to 48. In the recognizer
// config this struct starts at 48, so tdnn follows at 96 and tokens at 104.
struct WhisperModelConfig {
  Text encoder, decoder, language, task;
  std::int32_t tail_paddings, enable_token_timestamps, enable_segment_timestamps;
};
// Uses 20 bytes and is padded to 24, so that the next struct's pointers stay aligned.
struct SenseVoiceModelConfig {
  Text model, language;
  std::int32_t use_itn;
};
struct MoonshineModelConfig {
  Text preprocessor, encoder, uncached_decoder, cached_decoder, merged_decoder;
};
struct EncoderDecoderModelConfig {
  Text encoder, decoder;
};
struct CanaryModelConfig {
  Text encoder, decoder, src_lang, tgt_lang;
  std::int32_t use_pnc;
};
// Member order matters more than grouping here: the four 4-byte members fill bytes 48 to 63, so
// language follows without a gap, while itn at 72 leaves four unused bytes before hotwords at 80.
struct FunasrNanoModelConfig {
  Text encoder_adaptor, llm, embedding, tokenizer, system_prompt, user_prompt;
  std::int32_t max_new_tokens;
  float temperature, top_p;
  std::int32_t seed;
  Text language;
  std::int32_t itn;
  Text hotwords;
};
// Five 4-byte members run from byte 32 to 52, so hotwords starts at 56 after a gap.
struct Qwen3AsrModelConfig {
  Text conv_frontend, encoder, decoder, tokenizer;
  std::int32_t max_total_len, max_new_tokens;
  float temperature, top_p;
  std::int32_t seed;
  Text hotwords;
};
struct CohereTranscribeModelConfig {
  Text encoder, decoder, language;
  std::int32_t use_punct, use_itn;
};

// The library finds members by position, so adding, dropping or moving one shifts all that follow.
// create_recognizer fills the whisper part, tokens, num_threads, debug and provider; the other
// members stay zero.
struct OfflineModelConfig {
  TransducerModelConfig transducer;
  SingleModelConfig paraformer;
  SingleModelConfig nemo_ctc;
  WhisperModelConfig whisper;
  SingleModelConfig tdnn;
  Text tokens;
  std::int32_t num_threads;
  std::int32_t debug;
  Text provider, model_type, modeling_unit, bpe_vocab, telespeech_ctc;
  SenseVoiceModelConfig sense_voice;
  MoonshineModelConfig moonshine;
  EncoderDecoderModelConfig fire_red_asr;
  SingleModelConfig dolphin;
  SingleModelConfig zipformer_ctc;
  CanaryModelConfig canary;
  SingleModelConfig wenet_ctc;
  SingleModelConfig omnilingual;
  SingleModelConfig medasr;
  FunasrNanoModelConfig funasr_nano;
  SingleModelConfig fire_red_asr_ctc;
  Qwen3AsrModelConfig qwen3_asr;
  CohereTranscribeModelConfig cohere_transcribe;
};

// Takes 16 bytes, four of them padding. It starts at 512 in the recognizer config, which puts
// decoding_method at 528.
struct LanguageModelConfig {
  Text model;
  float scale;
};
struct HomophoneReplacerConfig {
  Text dict_dir, lexicon, rule_fsts;
};

// A lone 4-byte member between pointers takes up 8 bytes: max_active_paths is at 536 and
// hotwords_file at 544.
struct OfflineRecognizerConfig {
  FeatureConfig feat_config;
  OfflineModelConfig model_config;
  LanguageModelConfig lm_config;
  Text decoding_method;
  std::int32_t max_active_paths;
  Text hotwords_file;
  float hotwords_score;
  Text rule_fsts, rule_fars;
  float blank_penalty;
  HomophoneReplacerConfig hr;
};

// Made by the library and given back through DestroyOfflineRecognizerResultFn. Its pointers must
// not be used after that, so decode_once copies the text out first.
struct OfflineRecognizerResult {
  Text text;
  const float* timestamps;
  std::int32_t count;
  Text tokens;
  const char* const* tokens_arr;
  Text json, lang, emotion, event;
  const float* durations;
  const float* ys_log_probs;
  const float* segment_timestamps;
  const float* segment_durations;
  Text segment_texts;
  const char* const* segment_texts_arr;
  std::int32_t segment_count;
};

// Durations are in seconds and window_size is in samples. The 28 bytes in use are padded to 32,
// which is where sample_rate starts in VadModelConfig.
struct SileroVadModelConfig {
  Text model;
  float threshold, min_silence_duration, min_speech_duration;
  std::int32_t window_size;
  float max_speech_duration;
};

// ten_vad has the same shape as silero_vad and so reuses its type. create_detector leaves it zero,
// but it still counts: it fills bytes 56 to 87 of the 88.
struct VadModelConfig {
  SileroVadModelConfig silero_vad;
  std::int32_t sample_rate;
  std::int32_t num_threads;
  Text provider;
  std::int32_t debug;
  SileroVadModelConfig ten_vad;
};

// The three floats end at byte 44, so dict_dir sits at 48 and the struct takes 56 bytes.
struct TtsVitsModelConfig {
  Text model, lexicon, tokens, data_dir;
  float noise_scale, noise_scale_w, length_scale;
  Text dict_dir;
};
// Two floats fill 8 bytes exactly, so unlike the struct above this one has no gap.
struct TtsMatchaModelConfig {
  Text acoustic_model, vocoder, lexicon, tokens, data_dir;
  float noise_scale, length_scale;
  Text dict_dir;
};
// The one synthesizer family that create_synthesizer fills. length_scale at 32 is followed by four
// unused bytes, then dict_dir at 40.
struct TtsKokoroModelConfig {
  Text model, voices, tokens, data_dir;
  float length_scale;
  Text dict_dir, lexicon, lang;
};
struct TtsKittenModelConfig {
  Text model, voices, tokens, data_dir;
  float length_scale;
};
struct TtsZipvoiceModelConfig {
  Text tokens, encoder, decoder, vocoder, data_dir, lexicon;
  float feat_scale, t_shift, target_rms, guidance_scale;
};
struct TtsPocketModelConfig {
  Text lm_flow, lm_main, encoder, decoder, text_conditioner, vocab_json, token_scores_json;
  std::int32_t voice_embedding_cache_capacity;
};
struct TtsSupertonicModelConfig {
  Text duration_predictor, text_encoder, vector_estimator, vocoder, tts_json, unicode_indexer, voice_style;
};

// The shared settings stand between the first two families, not at the end: 56 bytes of vits, 8
// for the two integers, 8 for provider and 56 of matcha put kokoro at 128.
struct OfflineTtsModelConfig {
  TtsVitsModelConfig vits;
  std::int32_t num_threads;
  std::int32_t debug;
  Text provider;
  TtsMatchaModelConfig matcha;
  TtsKokoroModelConfig kokoro;
  TtsKittenModelConfig kitten;
  TtsZipvoiceModelConfig zipvoice;
  TtsPocketModelConfig pocket;
  TtsSupertonicModelConfig supertonic;
};

// The model part takes 416 bytes, then rule_fsts brings max_num_sentences to 424. The gap after
// that integer puts rule_fars at 432 and silence_scale at 440.
struct OfflineTtsConfig {
  OfflineTtsModelConfig model;
  Text rule_fsts;
  std::int32_t max_num_sentences;
  Text rule_fars;
  float silence_scale;
};

// Owned by the library, samples included, until it is passed to DestroyGeneratedAudioFn. n counts
// the floats in samples.
struct GeneratedAudio {
  const float* samples;
  std::int32_t n;
  std::int32_t sample_rate;
};

// The layouts as measured against the library's own header (x86-64).
static_assert(sizeof(OfflineRecognizerConfig) == 608);
// A total size can stay the same when two members trade places, so offsets are pinned too. Here 8
// bytes of feat_config, 24 of transducer and two single pointers make 48.
static_assert(offsetof(OfflineRecognizerConfig, model_config.whisper) == 48);
static_assert(offsetof(OfflineRecognizerConfig, model_config.tokens) == 104);
static_assert(offsetof(OfflineRecognizerConfig, decoding_method) == 528);
static_assert(offsetof(OfflineRecognizerConfig, hr) == 584);
static_assert(sizeof(OfflineModelConfig) == 504);
static_assert(sizeof(OfflineRecognizerResult) == 128);
static_assert(sizeof(VadModelConfig) == 88);
static_assert(offsetof(VadModelConfig, sample_rate) == 32);
static_assert(sizeof(OfflineTtsConfig) == 448);
static_assert(offsetof(OfflineTtsConfig, model.kokoro) == 128);
static_assert(offsetof(OfflineTtsConfig, max_num_sentences) == 424);
static_assert(offsetof(OfflineTtsConfig, silence_scale) == 440);
static_assert(sizeof(GeneratedAudio) == 16);

// Opaque handles.
struct OfflineRecognizer;
// These types stay incomplete, so code can only pass their pointers around, and handing over one
// kind where another is expected does not compile.
struct OfflineStream;
struct VoiceActivityDetector;
struct OfflineTts;
struct SpeechSegment;

extern "C" {
using GetVersionStrFn = const char* (*)();
using CreateOfflineRecognizerFn = const OfflineRecognizer* (*)(const OfflineRecognizerConfig*);
using DestroyOfflineRecognizerFn = void (*)(const OfflineRecognizer*);
using CreateOfflineStreamFn = const OfflineStream* (*)(const OfflineRecognizer*);
using DestroyOfflineStreamFn = void (*)(const OfflineStream*);
using AcceptWaveformOfflineFn = void (*)(const OfflineStream*, std::int32_t sample_rate, const float* samples,
                                         std::int32_t n);
using DecodeOfflineStreamFn = void (*)(const OfflineRecognizer*, const OfflineStream*);
using GetOfflineStreamResultFn = const OfflineRecognizerResult* (*)(const OfflineStream*);
using DestroyOfflineRecognizerResultFn = void (*)(const OfflineRecognizerResult*);

using CreateVoiceActivityDetectorFn = const VoiceActivityDetector* (*)(const VadModelConfig*, float buffer_seconds);
using DestroyVoiceActivityDetectorFn = void (*)(const VoiceActivityDetector*);
using VadAcceptWaveformFn = void (*)(const VoiceActivityDetector*, const float* samples, std::int32_t n);
using VadEmptyFn = std::int32_t (*)(const VoiceActivityDetector*);
using VadDetectedFn = std::int32_t (*)(const VoiceActivityDetector*);
using VadPopFn = void (*)(const VoiceActivityDetector*);
using VadClearFn = void (*)(const VoiceActivityDetector*);

using CreateOfflineTtsFn = const OfflineTts* (*)(const OfflineTtsConfig*);
using DestroyOfflineTtsFn = void (*)(const OfflineTts*);
using OfflineTtsGenerateFn = const GeneratedAudio* (*)(const OfflineTts*, const char* text, std::int32_t sid,
                                                       float speed);
using DestroyGeneratedAudioFn = void (*)(const GeneratedAudio*);
using OfflineTtsNumSpeakersFn = std::int32_t (*)(const OfflineTts*);
}

}  // namespace tessik::voice::speech::abi
