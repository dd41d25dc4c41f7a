#include "voice/engine/speech_workers.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine_fixture.h"

namespace tessik::voice {
namespace {

using test::EngineHarness;

// Synthesizes 100 ms of a quiet tone per chunk; `during(i)` runs while chunk
// i is being synthesized, and chunk `fail_at` fails.
class ScriptedSynthesizer final : public Synthesizer {
 public:
  std::function<void(int)> during = [](int) {};
  int fail_at = -1;
  // Shared, as the worker destroys the synthesizer when it ends.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  Result<SpeechAudio> synthesize(std::string_view, std::string_view, float) override {
    const int i = (*calls)++;
    during(i);
    if (i == fail_at) return Error{"speech synthesis failed: model broke"};
    return SpeechAudio{std::vector<float>(2400, 0.1f), 24000};
  }
};

class FixedRecognizer final : public Recognizer {
 public:
  Result<Transcript> transcribe(std::span<const float> samples) override {
    return Transcript{"heard", samples.size() / 16, 1};
  }
};

// Runs the synthesis worker on this thread over one job, to its end.
void synthesize_reply(EngineHarness& h, std::unique_ptr<Synthesizer> synthesizer, bool stream) {
  const auto generation = h.shared->output->current_generation();
  h.shared->output->begin(generation, "u");
  auto [jobs, receiver] = channel<TtsJob>();
  jobs.send(TtsJob{"u", {"One.", "Two.", "Three."}, "af_heart", generation, 1.0f, stream});
  { auto gone = std::move(jobs); }
  tts_worker(h.shared, std::move(synthesizer), std::move(receiver));
}

TEST(SynthesisWorker, AnInterruptionStopsTheReplyAtTheNextChunk) {
  for (const bool stream : {true, false}) {
    SCOPED_TRACE(stream ? "streaming" : "whole reply");
    EngineHarness h;
    auto synthesizer = std::make_unique<ScriptedSynthesizer>();
    auto calls = synthesizer->calls;
    synthesizer->during = [&](int i) {
      if (i == 1) h.shared->output->stop();  // the user talks over the reply
    };
    synthesize_reply(h, std::move(synthesizer), stream);
    EXPECT_EQ(*calls, 2);  // the third chunk is never synthesized
    // Streaming played the first chunk only; a whole reply plays nothing.
    EXPECT_EQ(h.fake->scheduled().size(), stream ? 1u : 0u);
  }
}

TEST(SynthesisWorker, ASynthesisErrorStillFinishesTheUtterance) {
  EngineHarness h;
  auto synthesizer = std::make_unique<ScriptedSynthesizer>();
  synthesizer->fail_at = 1;
  synthesize_reply(h, std::move(synthesizer), true);
  ASSERT_EQ(h.fake->scheduled().size(), 1u);  // the first chunk plays
  h.pump(1);                                  // Started
  h.reply_heard();                            // then the end marker finishes it
  EXPECT_EQ(h.described(), (std::vector<std::string>{"error speech synthesis failed: model broke", "speaking u started",
                                                     "speaking u finished"}));
}

TEST(SynthesisWorker, AnOutputFailureIsReportedAndTheUtteranceEnds) {
  EngineHarness h;
  h.fake->fail_prepare("the echo-cancelling audio engine has stopped");
  synthesize_reply(h, std::make_unique<ScriptedSynthesizer>(), true);
  h.pump(1);
  EXPECT_EQ(h.described(),
            (std::vector<std::string>{"error the echo-cancelling audio engine has stopped", "speaking u finished"}));
  EXPECT_TRUE(h.fake->scheduled().empty());
}

TEST(RecognitionWorker, SendsEachResultAndStopsWhenTheEngineIsGone) {
  EngineHarness h;
  h.shared->recognizer = std::make_unique<FixedRecognizer>();
  auto [jobs, job_receiver] = channel<SttJob>();
  auto [messages, message_receiver] = channel<Msg>();
  jobs.send(SttJob{"utt-a", std::vector<float>(16000, 0.0f)});
  jobs.send(SttJob{"utt-b", std::vector<float>(1600, 0.0f)});
  { auto gone = std::move(jobs); }
  std::optional<Receiver<Msg>> engine_end(std::move(message_receiver));
  stt_worker(h.shared, std::move(job_receiver), messages);
  auto first = engine_end->try_recv();
  ASSERT_TRUE(first);
  const auto& done = std::get<msg::SttDone>(*first);
  EXPECT_EQ(done.utterance_id, "utt-a");
  EXPECT_EQ(done.result->duration_ms, 1000u);
  EXPECT_TRUE(engine_end->try_recv());

  // With the engine gone the worker ends at its first result.
  auto [more_jobs, more_receiver] = channel<SttJob>();
  more_jobs.send(SttJob{"utt-c", std::vector<float>(1600, 0.0f)});
  engine_end.reset();
  stt_worker(h.shared, std::move(more_receiver), messages);  // returns although a sender is alive
}

}  // namespace
}  // namespace tessik::voice
