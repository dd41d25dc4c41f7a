// The speech engine library, opened at run time from the folder of its npm
// package (it needs the neural-network runtime library from the same folder).
// Opening checks that every function we call is there and that the library
// is the version whose struct layouts engine_abi.h declares.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/result.h"
#include "voice/speech/engine_abi.h"

namespace tessik::voice::speech {

inline constexpr std::string_view kEngineLibraryFile = "libsherpa-onnx-c-api.so";
inline constexpr std::string_view kRuntimeLibraryFile = "libonnxruntime.so";
inline constexpr std::string_view kEnginePackage = "sherpa-onnx-linux-x64@1.13.4";

// The functions we call, resolved once. Never closed: the library keeps
// process-wide state that does not survive being unloaded.
struct EngineLibrary {
  std::filesystem::path folder;
  std::string version;

  abi::CreateOfflineRecognizerFn create_offline_recognizer = nullptr;
  abi::DestroyOfflineRecognizerFn destroy_offline_recognizer = nullptr;
  abi::CreateOfflineStreamFn create_offline_stream = nullptr;
  abi::DestroyOfflineStreamFn destroy_offline_stream = nullptr;
  abi::AcceptWaveformOfflineFn accept_waveform_offline = nullptr;
  abi::DecodeOfflineStreamFn decode_offline_stream = nullptr;
  abi::GetOfflineStreamResultFn get_offline_stream_result = nullptr;
  abi::DestroyOfflineRecognizerResultFn destroy_offline_recognizer_result = nullptr;

  abi::CreateVoiceActivityDetectorFn create_voice_activity_detector = nullptr;
  abi::DestroyVoiceActivityDetectorFn destroy_voice_activity_detector = nullptr;
  abi::VadAcceptWaveformFn vad_accept_waveform = nullptr;
  abi::VadEmptyFn vad_empty = nullptr;
  abi::VadDetectedFn vad_detected = nullptr;
  abi::VadPopFn vad_pop = nullptr;
  abi::VadClearFn vad_clear = nullptr;

  abi::CreateOfflineTtsFn create_offline_tts = nullptr;
  abi::DestroyOfflineTtsFn destroy_offline_tts = nullptr;
  abi::OfflineTtsGenerateFn offline_tts_generate = nullptr;
  abi::DestroyGeneratedAudioFn destroy_generated_audio = nullptr;
  abi::OfflineTtsNumSpeakersFn offline_tts_num_speakers = nullptr;
};

// Opens the library in `folder` (once per folder and process). The errors
// name the file that was looked for, so a user can see what to install.
Result<std::shared_ptr<const EngineLibrary>> open_engine_library(const std::filesystem::path& folder);

}  // namespace tessik::voice::speech
