// The speech engine as the voice models use it: the opened library, and the
// child-process check that every model passes before its first load here.
#pragma once

#include <filesystem>
#include <memory>

#include "support/result.h"
#include "voice/speech/engine_library.h"
#include "voice/speech/model_probe.h"

namespace tessik::voice::speech {

struct SpeechEngineLocations {
  std::filesystem::path engine_folder;  // holds the engine library and its runtime
  std::filesystem::path probe_program;  // tessik-speech-probe
};

// Where this build installed them: the engine's npm package in the source
// tree and the probe program in the build tree.
SpeechEngineLocations build_engine_locations();

struct SpeechEngine {
  std::shared_ptr<const EngineLibrary> library;
  std::shared_ptr<ModelProbe> probe;

  // Opens the library (version checked) and finds the probe program. The
  // error names what was looked for; voice stays off, nothing else is hurt.
  static Result<SpeechEngine> open(const SpeechEngineLocations& locations);
};

}  // namespace tessik::voice::speech
