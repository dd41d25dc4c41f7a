/*
 * Brings a Whisper model into use and turns audio into one joined text. Stt::create checks the
 * files, has a child process load them, then loads them here and wraps the recognizer in a decoder
 * function. Stt::transcribe passes each window through that decoder, padded first unless the
 * language is "en".
 */
#include "voice/stt/stt.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "voice/speech/model_files.h"
#include "voice/stt/split_windows.h"
#include "voice/stt/transcript_text.h"

namespace tessik::voice {

namespace {

Status check_files(const models::WhisperPaths& paths) {
  for (const auto* file : {&paths.encoder, &paths.decoder, &paths.tokens}) {
    std::error_code ec;
    if (!std::filesystem::exists(*file, ec)) return fail("speech model file missing: {}", file->string());
  }
  // The engine ends the process on some malformed files: look at them first.
  for (const auto* file : {&paths.encoder, &paths.decoder})
    if (auto checked = speech::check_onnx_file(*file); !checked)
      return fail("cannot load speech model: {}", checked.error());
  if (auto checked = speech::check_tokens_file(paths.tokens); !checked)
    return fail("cannot load speech model: {}", checked.error());
  return {};
}

}  // namespace

// 16000 samples become 40000, and 200000 would become 500000 but stop at 448000. The inner max
// keeps the upper bound from falling below n, which std::clamp requires. A full padded window of
// 179200 comes to exactly 448000.
std::size_t padded_length(std::size_t n) {
  const auto scaled = static_cast<std::size_t>(static_cast<float>(n) * 2.5f);
  return std::clamp(scaled, n, std::max(n, kEnglishWindowSamples));
}

Result<std::unique_ptr<Stt>> Stt::create(const speech::SpeechEngine& engine, const models::WhisperPaths& paths,
                                         const std::string& language) {
  TESSIK_TRY(check_files(paths));
  // Has to come before create_recognizer, so that a model that brings the engine down does so in
  // the child.
  if (auto probed = engine.probe->check(speech::recognizer_probe(paths, language)); !probed)
    return fail("cannot load speech model: {}", probed.error());
  auto recognizer = speech::create_recognizer(engine.library, paths, language);
  if (!recognizer) return fail("cannot load speech model: {}", recognizer.error());
  // The closure shares ownership of the library and the recognizer, so both last as long as the
  // decoder, whatever happens to `engine`.
  auto decoder = [lib = engine.library, r = std::move(*recognizer)](std::span<const float> window) {
    return speech::decode_once(*lib, r.get(), window);
  };
  return std::make_unique<Stt>(std::move(decoder), language);
}

// An empty language (detection) also pads, since the test is for "en" alone.
Stt::Stt(WindowDecoder decoder, const std::string& language, std::shared_ptr<const support::Clock> clock)
    : decoder_(std::move(decoder)),
      pad_windows_(language != "en"),
      clock_(clock ? std::move(clock) : std::make_shared<support::MonotonicClock>()) {}

Result<Transcript> Stt::transcribe(std::span<const float> samples) {
  if (samples.empty()) return fail("no audio to transcribe");
  const std::uint64_t started = clock_->now_ms();
  const auto windows = split_windows(samples, pad_windows_ ? kPaddedWindowSamples : kEnglishWindowSamples);
  std::string text;
  std::vector<float> padded;
  for (const auto& window : windows) {
    std::span<const float> heard = window;
    if (pad_windows_) {
      // Whisper does better on short non-English audio with silence after it.
      padded.assign(window.begin(), window.end());
      padded.resize(padded_length(window.size()), 0.0f);
      // Taken after the resize, which may move the buffer and leave an earlier view dangling.
      heard = padded;
    }
    auto raw = decoder_(heard);
    // One failed window fails the whole call, and the text gathered so far is dropped.
    if (!raw) return fail("speech recognition failed: {}", raw.error());
    const auto cleaned = clean_transcript(*raw);
    if (cleaned.empty()) continue;
    if (!text.empty()) text += ' ';
    text += cleaned;
  }
  const std::uint64_t now = clock_->now_ms();
  // Multiplying first keeps the milliseconds: 8000 samples give 500. The comparison below keeps
  // the unsigned latency from wrapping.
  return Transcript{std::move(text), static_cast<std::uint64_t>(samples.size()) * 1000 / 16000,
                    now > started ? now - started : 0};
}

}  // namespace tessik::voice
