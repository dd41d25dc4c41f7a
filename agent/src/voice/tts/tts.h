// Kokoro synthesis of reply text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/result.h"
#include "voice/models/model_paths.h"
#include "voice/speech/speech_engine.h"
#include "voice/tts/synthesizer.h"

namespace tessik::voice {

class Tts final : public Synthesizer {
 public:
  // Audio for prepared text, a speaker id and a speed.
  using Generator = std::function<Result<SpeechAudio>(const std::string&, std::int32_t, float)>;

  // "speech model file missing: {}" / "speech model folder missing: {}" for
  // the first missing file or folder; "cannot load speech synthesis model: {}"
  // when the files do not load.
  static Result<std::unique_ptr<Tts>> create(const speech::SpeechEngine& engine, const models::KokoroPaths& paths);

  explicit Tts(Generator generator) : generator_(std::move(generator)) {}

  // "unknown voice …", "nothing to speak", or "speech synthesis failed: {}".
  Result<SpeechAudio> synthesize(std::string_view text, std::string_view voice, float speed) override;

 private:
  Generator generator_;
};

}  // namespace tessik::voice
