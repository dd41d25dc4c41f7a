/*
 * Runs the two model loops: one takes recorded utterances and sends their transcripts back to the
 * engine as messages, the other synthesizes reply chunks and queues the audio on the shared
 * output. Both block on their job channel and end when it closes. The generation number carried by
 * a reply is compared with the output's before each chunk, so an outdated reply is dropped without
 * an error.
 */
#include "voice/engine/speech_workers.h"

#include <utility>
#include <vector>

namespace tessik::voice {
namespace {

void emit_error(PipelineShared& shared, std::string text) {
  if (shared.sink) shared.sink(event::Error{std::move(text)});
}

// The empty last piece that makes the output report the utterance finished.
void give_end_marker(PipelineShared& shared, const TtsJob& job) {
  (void)shared.output->enqueue(job.generation, job.utterance_id, {}, 16000, true);
}

bool generation_current(PipelineShared& shared, const TtsJob& job) {
  return shared.output->current_generation() == job.generation;
}

// Hands one piece to the output; false abandons the job.
bool hand_over(PipelineShared& shared, const TtsJob& job, const SpeechAudio& audio, bool last) {
  auto queued = shared.output->enqueue(job.generation, job.utterance_id, audio.samples, audio.sample_rate, last);
  if (!queued) {
    report_playback_error(shared, job, queued.error());
    return false;
  }
  // False without an error means the output did not take the piece, so the job stops quietly.
  return *queued;
}

void speak(PipelineShared& shared, Synthesizer& synthesizer, const TtsJob& job) {
  // Filled only when the job does not stream: nothing is queued until the last chunk is
  // synthesized, so a failure midway plays none of the reply.
  std::vector<SpeechAudio> kept;
  for (std::size_t i = 0; i < job.chunks.size(); ++i) {
    if (!generation_current(shared, job)) return;
    auto audio = synthesizer.synthesize(job.chunks[i], job.voice, job.speed);
    if (!audio) {
      emit_error(shared, audio.error());
      give_end_marker(shared, job);
      return;
    }
    // Of three chunks only i = 2 gives 3 == 3, so the third piece ends the utterance.
    const bool last = i + 1 == job.chunks.size();
    if (job.stream) {
      if (!hand_over(shared, job, *audio, last)) return;
    } else {
      kept.push_back(std::move(*audio));
    }
  }
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!hand_over(shared, job, kept[i], i + 1 == kept.size())) return;
}

}  // namespace

void report_playback_error(PipelineShared& shared, const TtsJob& job, const std::string& error) {
  emit_error(shared, error);
  give_end_marker(shared, job);
}

void stt_worker(std::shared_ptr<PipelineShared> shared, Receiver<SttJob> jobs, Sender<Msg> messages) {
  while (auto job = jobs.recv()) {
    Result<Transcript> result = [&] {
      // Held for the transcription alone and released before the result is sent.
      std::lock_guard lock(shared->recognizer_mutex);
      return shared->recognizer->transcribe(job->samples);
    }();
    if (!messages.send(msg::SttDone{std::move(job->utterance_id), std::move(result)})) return;
  }
}

void tts_worker(std::shared_ptr<PipelineShared> shared, std::unique_ptr<Synthesizer> synthesizer,
                Receiver<TtsJob> jobs) {
  while (auto job = jobs.recv()) speak(*shared, *synthesizer, *job);
}

}  // namespace tessik::voice
