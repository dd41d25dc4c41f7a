// The speech engine's three objects (recognizer, voice-activity detector,
// synthesizer), created from model files with the settings this system uses,
// and released through the library that made them. Exceptions thrown by the
// library stay inside: its message becomes the error text.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/result.h"
#include "voice/models/model_paths.h"
#include "voice/speech/engine_library.h"

namespace tessik::voice::speech {

using RecognizerPtr = std::shared_ptr<const abi::OfflineRecognizer>;
using DetectorPtr = std::shared_ptr<const abi::VoiceActivityDetector>;
using SynthesizerPtr = std::shared_ptr<const abi::OfflineTts>;

// Whisper with `language` ("" detects it), 4 threads, greedy search.
Result<RecognizerPtr> create_recognizer(const std::shared_ptr<const EngineLibrary>& lib,
                                        const models::WhisperPaths& paths, const std::string& language);
// The text the recognizer hears in one piece of 16 kHz audio.
Result<std::string> decode_once(const EngineLibrary& lib, const abi::OfflineRecognizer* recognizer,
                                std::span<const float> samples);

// Silero with 512-sample windows, 1 thread and a 30 s buffer.
Result<DetectorPtr> create_detector(const std::shared_ptr<const EngineLibrary>& lib, const std::filesystem::path& model,
                                    float threshold);

// Kokoro, 4 threads, one sentence per call.
Result<SynthesizerPtr> create_synthesizer(const std::shared_ptr<const EngineLibrary>& lib,
                                          const models::KokoroPaths& paths);

struct GeneratedSpeech {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};
Result<GeneratedSpeech> generate_speech(const EngineLibrary& lib, const abi::OfflineTts* tts, const std::string& text,
                                        std::int32_t speaker, float speed);

}  // namespace tessik::voice::speech
