// The voice pipeline on a sound server of the test's own: null sinks stand
// for the speakers and the microphone, the real voice-activity model listens,
// espeak-ng speaks the replies and the recognizer is a fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/linux/pulse_audio_host.h"
#include "test_support/event_log.h"
#include "test_support/private_pulse_audio.h"
#include "voice/audio/wav.h"
#include "voice/engine/pipeline.h"
#include "voice/engine/voice_processing_backend.h"
#include "voice/latency/voice_clock.h"
#include "voice/microphone/capture.h"
#include "voice/speech/speech_engine.h"
#include "voice/vad/silero_classifier.h"

namespace tessik::voice {
namespace {

bool pulse_tools_available() {
  return test::PrivatePulseAudio::available() &&
         std::system("command -v espeak-ng >/dev/null 2>&1 && command -v paplay >/dev/null 2>&1") == 0;
}

const Result<speech::SpeechEngine>& opened_engine() {
  static const auto opened = speech::SpeechEngine::open(speech::build_engine_locations());
  return opened;
}

class HeardRecognizer final : public Recognizer {
 public:
  Result<Transcript> transcribe(std::span<const float> samples) override {
    return Transcript{"something was said", samples.size() / 16, 0};
  }
};

class EspeakSynthesizer final : public Synthesizer {
 public:
  explicit EspeakSynthesizer(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Result<SpeechAudio> synthesize(std::string_view text, std::string_view, float) override {
    const auto txt = folder_ / "reply.txt";
    const auto wav = folder_ / "reply.wav";
    { std::ofstream(txt) << text; }
    if (std::system(("espeak-ng -f '" + txt.string() + "' -w '" + wav.string() + "'").c_str()) != 0)
      return Error{"espeak-ng failed"};
    auto samples = TESSIK_TRY(read_mono_16k(wav));
    return SpeechAudio{std::move(samples), 16000};
  }

 private:
  std::filesystem::path folder_;
};

template <class T>
bool is_event(const PipelineEvent& e) {
  return std::holds_alternative<T>(e);
}

// The events so far, one a line, for a failure's message.
std::string described(const std::vector<PipelineEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    if (auto* s = std::get_if<event::State>(&e))
      out += "state " + std::to_string(static_cast<int>(s->state)) + " at " + std::to_string(s->at_ms);
    else if (auto* t = std::get_if<event::Transcript>(&e))
      out += "transcript " + t->utterance_id;
    else if (auto* k = std::get_if<event::Speaking>(&e))
      out += "speaking " + k->utterance_id + " " + std::to_string(static_cast<int>(k->phase));
    else if (auto* f = std::get_if<event::Error>(&e))
      out += "error " + f->message;
    else if (auto* c = std::get_if<event::RunCancelled>(&e))
      out += "cancelled " + c->run_id.value_or("-") + " " + std::to_string(static_cast<int>(c->reason));
    else
      out += "latency";
    out += '\n';
  }
  return out;
}

class VoiceOnPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pulse_tools_available()) GTEST_SKIP() << "pulseaudio, espeak-ng or paplay are not installed";
    if (!opened_engine()) GTEST_SKIP() << "no speech engine: " << opened_engine().error();
    if (!std::filesystem::exists(TESSIK_SPEECH_VAD_MODEL)) GTEST_SKIP() << "no Silero model";
    server.emplace(std::vector<std::string>{
        "module-null-sink sink_name=spk rate=48000 channels=1", "module-null-sink sink_name=mic rate=48000 channels=1",
        "module-remap-source source_name=mic_in master=mic.monitor "
        "source_properties=device.description=Test-Microphone",
        "module-remap-source source_name=spk_rec master=spk.monitor source_properties=device.description=Recorder"});
    ASSERT_FALSE(server->failed()) << server->log();
    ASSERT_EQ(server->pactl("set-default-sink spk"), 0);
    ASSERT_EQ(server->pactl("set-default-source mic_in"), 0);
    host = std::make_shared<platform::PulseAudioHost>(server->server());
    const auto folder = server->folder();
    ASSERT_EQ(std::system(("espeak-ng -v en-us+f3 -p 80 -a 200 -w '" + (folder / "user.wav").string() +
                           "' 'Could you tell me what the weather will be like tomorrow morning?'")
                              .c_str()),
              0);
  }

  std::shared_ptr<Pipeline> pipeline(bool echo_cancelling) {
    PipelineServices services{host, std::make_shared<platform::GrantedMicAccess>(), *opened_engine(), {}};
    auto backend =
        echo_cancelling ? voice_processing_backend(services) : Result<AudioBackend>(device_backend(services));
    EXPECT_TRUE(backend.ok()) << backend.error();
    auto classifier = SileroClassifier::create(*opened_engine(), TESSIK_SPEECH_VAD_MODEL, 0.5f);
    EXPECT_TRUE(classifier.ok()) << classifier.error();
    VoiceSettings settings;
    settings.echo_cancellation = echo_cancelling;
    auto made = Pipeline::assemble(settings, log.sink(),
                                   Endpointer(std::move(*classifier), EndpointerConfig{settings.end_of_speech_ms}),
                                   std::make_unique<HeardRecognizer>(),
                                   std::make_unique<EspeakSynthesizer>(server->folder()), std::move(*backend));
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? *made : nullptr;
  }

  // The user speaks into the microphone, or into the room it hears (in the
  // background).
  void user_speaks(const std::string& into = "mic") {
    server->run("paplay --device=" + into + " '" + (server->folder() / "user.wav").string() + "' &");
  }

  template <class Pred>
  std::optional<PipelineEvent> wait_event(Pred pred, std::size_t from = 0) {
    for (std::size_t n = from + 1; n < 400; ++n) {
      const auto events = log.wait_for(n);
      if (events.size() < n) return std::nullopt;
      if (pred(events[n - 1])) return events[n - 1];
    }
    return std::nullopt;
  }

  std::optional<test::PrivatePulseAudio> server;
  std::shared_ptr<platform::AudioHost> host;
  test::EventLog<PipelineEvent> log;
};

constexpr const char* kLongReply =
    "This is a long reply that goes on for quite a while. It has several sentences in it. Each of them is "
    "spoken one after another. The user may interrupt it at any time by talking over it. That should stop the "
    "sound at once.";

TEST_F(VoiceOnPulse, SpeechInTheMicrophoneGivesATranscript) {
  auto p = pipeline(false);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->start().ok());
  user_speaks();
  EXPECT_TRUE(wait_event(is_event<event::Transcript>));
}

TEST_F(VoiceOnPulse, ASpokenReplyIsHeardOnTheSpeakers) {
  struct Heard {
    std::mutex mutex;
    double peak = 0;
  };
  auto heard = std::make_shared<Heard>();
  auto recorder = Capture::start(
      host, "Recorder",
      [heard](std::span<const float> s) {
        std::lock_guard lock(heard->mutex);
        for (const float v : s) heard->peak = std::max(heard->peak, double(std::fabs(v)));
      },
      [](MicError) {});
  ASSERT_TRUE(recorder) << recorder.failure().text();
  auto p = pipeline(false);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->speak_as("Hello, here is a short reply.", "u1", {}, {}, false).ok());
  auto finished = wait_event([](const PipelineEvent& e) {
    auto* s = std::get_if<event::Speaking>(&e);
    return s && s->phase == SpeakingPhase::Finished;
  });
  ASSERT_TRUE(finished);
  const auto events = log.events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const PipelineEvent& e) {
    auto* s = std::get_if<event::Speaking>(&e);
    return s && s->phase == SpeakingPhase::Started && s->utterance_id == "u1";
  }));
  recorder->shutdown();
  std::lock_guard lock(heard->mutex);
  EXPECT_GT(heard->peak, 0.05);
}

// Speech over the reply (a second stream into the microphone) interrupts it.
TEST_F(VoiceOnPulse, TalkingOverTheReplyCancelsTheRun) {
  for (const bool echo_cancelling : {false, true}) {
    SCOPED_TRACE(echo_cancelling ? "echo cancelling" : "device");
    const std::size_t from = log.events().size();
    auto p = pipeline(echo_cancelling);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->start().ok());
    ASSERT_TRUE(p->begin_run("run-1").ok());
    ASSERT_TRUE(p->speak_as(kLongReply, "u1", {}, {}, false).ok());
    ASSERT_TRUE(wait_event(
        [](const PipelineEvent& e) {
          auto* s = std::get_if<event::Speaking>(&e);
          return s && s->phase == SpeakingPhase::Started;
        },
        from));
    user_speaks();
    auto cancelled = wait_event(is_event<event::RunCancelled>, from);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(std::get<event::RunCancelled>(*cancelled).run_id, "run-1");
    EXPECT_EQ(std::get<event::RunCancelled>(*cancelled).reason, CancelReason::BargeIn);
    p.reset();
  }
}

TEST_F(VoiceOnPulse, WithEchoCancellingTheReplyHeardByTheMicrophoneIsNotSpeech) {
  // The speakers and the user are in one room, which the microphone hears:
  // the reply reaches it at the room's own fixed delay, as sound in a room
  // does. (A loopback module from the speakers into the microphone is no such
  // room: it keeps its latency by resampling, and on a starved machine its
  // latency jumps mid-reply, which measured as a reply hearing itself in 10
  // of 40 replies where the room gave 1.)
  ASSERT_EQ(server->pactl("load-module module-null-sink sink_name=room rate=48000 channels=1 >/dev/null"), 0);
  ASSERT_EQ(server->pactl("load-module module-remap-source source_name=room_mic master=room.monitor "
                          "source_properties=device.description=Room-Microphone >/dev/null"),
            0);
  ASSERT_EQ(server->pactl("set-default-sink room"), 0);
  ASSERT_EQ(server->pactl("set-default-source room_mic"), 0);
  auto p = pipeline(true);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->start().ok());
  // The canceller follows the reply through the audio threads' callbacks. On
  // a machine starved well past their deadlines (three or four busy loops on
  // the test's two CPUs) a first reply heard itself in 3 of 50 fresh
  // pipelines, and a later one in 1 of 40, until the canceller kept the
  // microphone silent while it learned the room (then 0 of 50). One that
  // does not work hears itself every time: one of two replies must be heard
  // as silence.
  std::vector<PipelineEvent> heard;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const std::size_t from = log.events().size();
    const std::string utterance = "u1-" + std::to_string(attempt);
    ASSERT_TRUE(p->begin_run("run-1-" + std::to_string(attempt)).ok());
    ASSERT_TRUE(p->speak_as(kLongReply, utterance, {}, {}, false).ok());
    ASSERT_TRUE(wait_event(
        [&](const PipelineEvent& e) {
          auto* s = std::get_if<event::Speaking>(&e);
          return s && s->utterance_id == utterance && s->phase != SpeakingPhase::Started;
        },
        from))
        << described(log.events());
    heard = log.events();
    const bool interrupted = std::any_of(heard.begin() + static_cast<std::ptrdiff_t>(from), heard.end(),
                                         [](const PipelineEvent& e) {
                                           return is_event<event::RunCancelled>(e) || is_event<event::Transcript>(e);
                                         });
    if (!interrupted) break;
    ASSERT_LT(attempt, 2) << "the reply interrupted itself, or was taken for the user, twice:\n" << described(heard);
    // The interrupted reply's transcript of itself comes before the second.
    (void)wait_event(is_event<event::Transcript>, from);
  }

  // Real speech over the next reply still interrupts it.
  ASSERT_TRUE(p->begin_run("run-2").ok());
  ASSERT_TRUE(p->speak_as(kLongReply, "u2", {}, {}, false).ok());
  ASSERT_TRUE(wait_event(
      [](const PipelineEvent& e) {
        auto* s = std::get_if<event::Speaking>(&e);
        return s && s->phase == SpeakingPhase::Started && s->utterance_id == "u2";
      },
      heard.size()));
  user_speaks("room");
  auto cancelled = wait_event(is_event<event::RunCancelled>, heard.size());
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(std::get<event::RunCancelled>(*cancelled).run_id, "run-2");
}

namespace latency_bench {

// Times on the voice clock when the microphone's signal first and last
// rose above a threshold, seen by a recorder of the same source.
struct Onsets {
  std::mutex mutex;
  std::optional<std::uint64_t> first_loud;
  std::optional<std::uint64_t> last_loud;
  void reset() {
    std::lock_guard lock(mutex);
    first_loud.reset();
    last_loud.reset();
  }
};

std::uint64_t median(std::vector<std::uint64_t> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Records a source and notes when its signal was loud.
Result<Capture> record_onsets(const std::shared_ptr<platform::AudioHost>& host, const std::string& source,
                              std::shared_ptr<Onsets> onsets) {
  auto capture = Capture::start(
      host, source,
      [onsets](std::span<const float> s) {
        bool loud = false;
        for (const float v : s) loud = loud || std::fabs(v) > 0.02f;
        if (!loud) return;
        const auto now = clock_ms();
        std::lock_guard lock(onsets->mutex);
        if (!onsets->first_loud) onsets->first_loud = now;
        onsets->last_loud = now;
      },
      [](MicError) {});
  if (!capture) return Error{capture.failure().text()};
  return std::move(*capture);
}

void print_figure(const char* what, const std::vector<std::uint64_t>& values) {
  std::string all;
  for (const auto v : values) all += std::to_string(v) + " ";
  std::printf("%s: median %llu ms, max %llu ms (%s)\n", what, (unsigned long long)median(values),
              (unsigned long long)*std::max_element(values.begin(), values.end()), all.c_str());
}

}  // namespace latency_bench

// A measurement, not a check: run by hand with --gtest_also_run_disabled_tests
// (TESSIK_VOICE_BENCH_ROUNDS sets the rounds per output, 5 by default).
// Every time is taken where the audio callbacks of recorders of the same
// kind see the sound, so the sound server's capture delay cancels out.
TEST_F(VoiceOnPulse, DISABLED_BargeInAndTranscriptLatency) {
  using latency_bench::Onsets;
  ASSERT_EQ(server->pactl("load-module module-remap-source source_name=mic_rec master=mic.monitor "
                          "source_properties=device.description=Mic-Recorder >/dev/null"),
            0);
  auto onsets = std::make_shared<Onsets>();
  auto recorder = latency_bench::record_onsets(host, "Mic-Recorder", onsets);
  ASSERT_TRUE(recorder) << recorder.error();
  // What the speakers play: the reply's last sound after a barge-in.
  auto played = std::make_shared<Onsets>();
  auto speakers = latency_bench::record_onsets(host, "Recorder", played);
  ASSERT_TRUE(speakers) << speakers.error();
  const char* rounds_text = std::getenv("TESSIK_VOICE_BENCH_ROUNDS");
  const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : 5;
  for (const bool echo_cancelling : {false, true}) {
    auto p = pipeline(echo_cancelling);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->start().ok());

    std::vector<std::uint64_t> barge_in, silent, transcript;
    for (int round = 0; round < rounds; ++round) {
      // End of speech to transcript.
      std::size_t from = log.events().size();
      onsets->reset();
      user_speaks();
      auto t = wait_event(is_event<event::Transcript>, from);
      ASSERT_TRUE(t);
      const auto at = clock_ms();
      {
        std::lock_guard lock(onsets->mutex);
        ASSERT_TRUE(onsets->last_loud);
        transcript.push_back(at - *onsets->last_loud);
      }
      // Barge-in: first speech sample to playback stopped.
      from = log.events().size();
      ASSERT_TRUE(p->begin_run("run-" + std::to_string(round)).ok());
      ASSERT_TRUE(p->speak_as(kLongReply, "u" + std::to_string(round), {}, {}, false).ok());
      ASSERT_TRUE(wait_event(
          [](const PipelineEvent& e) {
            auto* s = std::get_if<event::Speaking>(&e);
            return s && s->phase == SpeakingPhase::Started;
          },
          from));
      onsets->reset();
      played->reset();
      user_speaks();
      auto record = wait_event(
          [](const PipelineEvent& e) {
            auto* l = std::get_if<event::Latency>(&e);
            return l && l->record.outcome == TurnOutcome::Interrupted;
          },
          from);
      ASSERT_TRUE(record);
      const auto stopped = *std::get<event::Latency>(*record).record.playback_stopped_at_ms;
      {
        std::lock_guard lock(onsets->mutex);
        ASSERT_TRUE(onsets->first_loud);
        barge_in.push_back(stopped - *onsets->first_loud);
      }
      // Let the interrupting speech end and be transcribed before the next
      // round; the reply has long been silent by then.
      ASSERT_TRUE(wait_event(is_event<event::Transcript>, from));
      {
        std::scoped_lock lock(onsets->mutex, played->mutex);
        ASSERT_TRUE(played->last_loud);
        silent.push_back(*played->last_loud > *onsets->first_loud ? *played->last_loud - *onsets->first_loud : 0);
      }
    }
    std::printf("%s\n", echo_cancelling ? "echo cancelling:" : "device output:");
    latency_bench::print_figure("barge-in (first speech sample to playback stopped)", barge_in);
    latency_bench::print_figure("barge-in (first speech sample to the reply's last sound on the speakers)", silent);
    latency_bench::print_figure("end of speech to transcript (instant recognizer)", transcript);
  }
  recorder->shutdown();
  speakers->shutdown();
}

}  // namespace
}  // namespace tessik::voice
