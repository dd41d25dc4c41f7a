// The echo-cancelling back end: replies and the microphone both go through
// the voice-processing engine, so the microphone does not hear the replies.
#pragma once

#include "support/result.h"
#include "voice/engine/pipeline.h"

namespace tessik::voice {

Result<AudioBackend> voice_processing_backend(const PipelineServices& services);

}  // namespace tessik::voice
