/*
 * Tests the assembled pipeline with its real engine, recognition and synthesis threads, and fakes
 * only at the edges. PipelineRig supplies the audio backend: its opener hands the ring's producer
 * to the test, which pushes frames as if spoken, and its output plays into a fake engine. Results
 * come from other threads, so tests wait for them in the event log. The last test swaps in the
 * real voice-processing backend over a fake host that denies the microphone.
 */
#include "voice/engine/pipeline.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine_fixture.h"
#include "test_support/event_log.h"
#include "test_support/fake_audio_host.h"
#include "test_support/fake_mic_access.h"
#include "test_support/thread_names.h"
#include "voice/echo_canceller/echo_cancelling_graph.h"
#include "voice/engine/voice_processing_backend.h"

namespace tessik::voice {
namespace {

// Answers with the same text whatever it hears. The duration is in milliseconds, with 16 samples
// to each at 16 kHz: 5120 samples give 320.
class EchoRecognizer final : public Recognizer {
 public:
  Result<Transcript> transcribe(std::span<const float> samples) override {
    return Transcript{"you said something", samples.size() / 16, 0};
  }
};

// Returns one second of sound for any text: 24000 samples at 24000 per second.
class ToneSynthesizer final : public Synthesizer {
 public:
  Result<SpeechAudio> synthesize(std::string_view, std::string_view, float) override {
    return SpeechAudio{std::vector<float>(24000, 0.1f), 24000};
  }
};

// The microphone the test speaks into, and how often it was opened.
struct FakeMicrophone {
  std::mutex mutex;
  std::optional<SampleProducer> producer;
  // While this is set, the opener fails with this text and leaves `opened` and `producer` as they
  // were.
  std::optional<std::string> refuse;
  int opened = 0;
  int closed = 0;
};

struct PipelineRig {
  std::shared_ptr<test::FakePlaybackEngine> fake = std::make_shared<test::FakePlaybackEngine>();
  std::shared_ptr<FakeMicrophone> mic = std::make_shared<FakeMicrophone>();
  test::EventLog<PipelineEvent> log;

  AudioBackend backend() {
    AudioBackend b;
    b.output = [fake = fake](PlayerEventSink events) -> Result<std::unique_ptr<AudioOutput>> {
      auto player = TESSIK_TRY(ScheduledPlayer::create(fake, fake->take_reports(), "Speakers", std::move(events)));
      return std::make_unique<AudioOutput>(std::move(player));
    };
    b.opener = [mic = mic](SampleProducer producer, MicErrorReport) -> Result<MicrophoneHandle> {
      std::lock_guard lock(mic->mutex);
      if (mic->refuse) return Error{*mic->refuse};
      ++mic->opened;
      mic->producer.emplace(std::move(producer));
      // The handle holds a dummy int; its deleter is what matters, as it counts the close when the
      // pipeline lets go. It keeps its own pointer to the microphone, so the count works whatever
      // becomes of the rig.
      return MicrophoneHandle(new int(0), [mic](void* p) {
        delete static_cast<int*>(p);
        ++mic->closed;  // the pipeline drops it outside its own locks
      });
    };
    return b;
  }

  // The three worker threads run as soon as this returns, but the microphone stays closed until
  // start().
  std::shared_ptr<Pipeline> assemble(VoiceSettings settings = {}) {
    auto pipeline = Pipeline::assemble(
        settings, log.sink(),
        Endpointer(std::make_unique<test::LoudFrameClassifier>(), EndpointerConfig{settings.end_of_speech_ms}),
        std::make_unique<EchoRecognizer>(), std::make_unique<ToneSynthesizer>(), backend());
    EXPECT_TRUE(pipeline.ok()) << pipeline.error();
    return pipeline.ok() ? *pipeline : nullptr;
  }

  // Needs a started pipeline, since the opener sets the producer. A frame is 512 samples, 32 ms at
  // 16 kHz, and 0.9 is above the 0.5 that LoudFrameClassifier takes for speech. The silence after
  // it lets the endpointer end the utterance.
  void speak_into_microphone(int speech_frames, int silence_frames) {
    std::lock_guard lock(mic->mutex);
    ASSERT_TRUE(mic->producer);
    for (int i = 0; i < speech_frames + silence_frames; ++i)
      mic->producer->push(std::vector<float>(512, i < speech_frames ? 0.9f : 0.0f));
  }

  // Waits for an event the predicate accepts.
  template <class Pred>
  bool wait_event(Pred pred) {
    // Goes through the log from its first event, so one that came before the call counts too. It
    // gives up when the next event does not come in time, or after 199 events.
    for (std::size_t n = 1; n < 200; ++n) {
      const auto events = log.wait_for(n);
      if (events.size() < n) return false;
      if (pred(events[n - 1])) return true;
    }
    return false;
  }
};

// Counts by thread name over the whole process, so tests compare with an earlier count and not
// with a fixed number.
int voice_threads() {
  return test::threads_named("voice-engine") + test::threads_named("voice-stt") + test::threads_named("voice-tts");
}

TEST(Pipeline, CommandsCheckTheirArguments) {
  PipelineRig rig;
  auto pipeline = rig.assemble();
  EXPECT_EQ(pipeline->push_to_talk(true).error(), "voice is not started");
  // Both ends of the limit: 101 characters are too many, and three spaces count as empty. The id
  // accepted below has 100 characters with its leading spaces. Empty text is no error, and
  // speaking does not need a started pipeline.
  EXPECT_EQ(pipeline->speak_as("hi", std::string(101, 'x'), {}, {}, false).error(),
            "utteranceId must be 1-100 characters");
  EXPECT_EQ(pipeline->speak_as("hi", "   ", {}, {}, false).error(), "utteranceId must be 1-100 characters");
  EXPECT_TRUE(pipeline->speak_as("", "  " + std::string(98, 'y'), {}, {}, false).ok());
  VoiceSettings bad;
  bad.tts_speed = 9.0f;
  EXPECT_FALSE(pipeline->update_settings(bad).ok());
  EXPECT_EQ(pipeline->state(), VoiceState::Idle);
}

TEST(Pipeline, TheMicrophoneOpensOnceAndARefusalIsReported) {
  PipelineRig rig;
  auto pipeline = rig.assemble();
  ASSERT_TRUE(pipeline->start().ok());
  // A second start succeeds but must not open the device again, so the count stays at 1.
  ASSERT_TRUE(pipeline->start().ok());
  EXPECT_EQ(rig.mic->opened, 1);
  EXPECT_TRUE(pipeline->microphone_open());
  ASSERT_TRUE(pipeline->stop().ok());
  // Read right after stop() returns, so the handle has to be let go within that call.
  EXPECT_EQ(rig.mic->closed, 1);
  EXPECT_FALSE(pipeline->microphone_open());
  EXPECT_TRUE(pipeline->stop().ok());  // closed already: still fine

  rig.mic->refuse = "Microphone access is denied. Allow it in System Settings > Privacy & Security > Microphone.";
  // The opener's own text must reach the caller unchanged.
  EXPECT_EQ(pipeline->start().error(), *rig.mic->refuse);
  EXPECT_FALSE(pipeline->microphone_open());
}

TEST(Pipeline, SpeechInTheMicrophoneBecomesATranscript) {
  PipelineRig rig;
  auto pipeline = rig.assemble();
  ASSERT_TRUE(pipeline->start().ok());
  // A state event shows that the engine has begun its work before any sound is pushed.
  ASSERT_TRUE(rig.wait_event([](const PipelineEvent& e) { return std::holds_alternative<event::State>(e); }));
  // 320 ms of speech, then 800 ms of silence.
  rig.speak_into_microphone(10, 25);
  // The middle of the id differs from run to run, so only its ends are matched; the final 1 marks
  // the first utterance.
  EXPECT_TRUE(rig.wait_event([](const PipelineEvent& e) {
    auto* t = std::get_if<event::Transcript>(&e);
    return t && t->text == "you said something" && t->utterance_id.starts_with("utt-") &&
           t->utterance_id.ends_with("-1");
  })) <<
      [&] {
        std::string all;
        for (const auto& e : rig.log.events()) all += test::describe(e, "") + "; ";
        return all;
      }();
}

TEST(Pipeline, DroppingItWhileAReplyPlaysStopsEverything) {
  const int before = voice_threads();
  PipelineRig rig;
  auto pipeline = rig.assemble();
  EXPECT_EQ(voice_threads(), before + 3);
  ASSERT_TRUE(pipeline->start().ok());
  ASSERT_TRUE(pipeline->speak_as("A reply that is playing now.", "u1", {}, {}, false).ok());
  ASSERT_TRUE(rig.wait_event([](const PipelineEvent& e) {
    auto* s = std::get_if<event::Speaking>(&e);
    return s && s->phase == SpeakingPhase::Started;
  }));
  // Earlier steps may have flushed too, so only a rise from here on counts.
  const int flushes = rig.fake->flushes();
  const auto t0 = std::chrono::steady_clock::now();
  pipeline.reset();
  // The reply is one second long and nothing has reported it heard, so staying under half a second
  // shows that the destructor does not wait for it to play out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_GT(rig.fake->flushes(), flushes);  // the sound stopped at once
  EXPECT_EQ(rig.mic->closed, 1);
  // Counted with no wait, so the destructor must have ended all three threads before it returned.
  EXPECT_EQ(voice_threads(), before);
}

TEST(Pipeline, WithEchoCancellingAndNoMicrophonePermissionListeningDoesNotBegin) {
  auto host = std::make_shared<test::FakeAudioHost>();
  host->output = platform::OutputDevice{"Speakers", "id:spk", {1, 48000, platform::SampleFormat::F32}, std::nullopt};
  PipelineServices services{host,
                            std::make_shared<test::FakeMicAccess>(platform::MicAuthorization::Denied),
                            {},
                            echo_canceller::echo_cancelling_graph_factory(host)};
  auto backend = voice_processing_backend(services);
  ASSERT_TRUE(backend.ok()) << backend.error();
  PipelineRig rig;
  auto pipeline = Pipeline::assemble(
      {}, rig.log.sink(), Endpointer(std::make_unique<test::LoudFrameClassifier>(), EndpointerConfig{}),
      std::make_unique<EchoRecognizer>(), std::make_unique<ToneSynthesizer>(), std::move(*backend));
  ASSERT_TRUE(pipeline.ok()) << pipeline.error();
  // The host has no input device either, yet the error must be the one about permission. Building
  // the backend and the pipeline succeeds without it; only start() fails.
  EXPECT_EQ((*pipeline)->start().error(), MicError::permission_denied().text());
  EXPECT_FALSE((*pipeline)->microphone_open());
  EXPECT_EQ((*pipeline)->state(), VoiceState::Idle);
}

}  // namespace
}  // namespace tessik::voice
