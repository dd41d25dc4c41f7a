/*
 * Opens the engine library and pairs it with a ModelProbe, which is given the same engine folder
 * so that its children load models with the same engine.
 */
#include "voice/speech/speech_engine.h"

namespace tessik::voice::speech {

SpeechEngineLocations build_engine_locations() { return {TESSIK_SPEECH_ENGINE_DIR, TESSIK_SPEECH_PROBE_PROGRAM}; }

Result<SpeechEngine> SpeechEngine::open(const SpeechEngineLocations& locations) {
  auto library = TESSIK_TRY(open_engine_library(locations.engine_folder));
  std::error_code ec;
  // The error_code overload does not throw; a failed lookup reads as a missing program.
  if (!std::filesystem::is_regular_file(locations.probe_program, ec))
    return fail("speech engine not ready: the model check program {} is missing", locations.probe_program.string());
  return SpeechEngine{std::move(library),
                      std::make_shared<ModelProbe>(locations.probe_program, locations.engine_folder)};
}

}  // namespace tessik::voice::speech
