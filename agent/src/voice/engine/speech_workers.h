// The two threads that run the speech models for the engine: "voice-stt"
// turns utterances into text, "voice-tts" turns reply chunks into audio and
// hands it to the output, following the playback generation so that an
// interrupted reply stops at its next chunk.
#pragma once

#include <memory>
#include <string>

#include "voice/engine/engine_message.h"
#include "voice/engine/pipeline_shared.h"
#include "voice/engine/speech_jobs.h"
#include "voice/threads/channel.h"
#include "voice/tts/synthesizer.h"

namespace tessik::voice {

// Until the job channel ends or the engine refuses a result.
void stt_worker(std::shared_ptr<PipelineShared> shared, Receiver<SttJob> jobs, Sender<Msg> messages);

// Until the job channel ends; the synthesizer belongs to this thread.
void tts_worker(std::shared_ptr<PipelineShared> shared, std::unique_ptr<Synthesizer> synthesizer,
                Receiver<TtsJob> jobs);

// Reports an output failure for `job` and ends its utterance, so the engine
// still leaves the speaking state.
void report_playback_error(PipelineShared& shared, const TtsJob& job, const std::string& error);

}  // namespace tessik::voice
