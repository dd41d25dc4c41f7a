// A voice engine driven by hand: its handlers are called on the test's
// thread, the output is the scheduled player over a fake engine, and the
// fakes' results are given by the test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "test_support/fake_playback_engine.h"
#include "voice/engine/voice_engine.h"

namespace tessik::test {

// Speech is any frame whose first sample is loud.
class LoudFrameClassifier final : public voice::SpeechClassifier {
 public:
  bool is_speech(std::span<const float> frame) override { return !frame.empty() && frame[0] > 0.5f; }
  void reset() override {}
};

inline std::string describe(const voice::PipelineEvent& e, const std::string& utt_prefix) {
  using namespace voice;
  auto utt = [&](std::string id) {
    if (id.starts_with(utt_prefix)) id = "utt-" + id.substr(utt_prefix.size());
    return id;
  };
  auto phase = [](SpeakingPhase p) {
    return p == SpeakingPhase::Started ? "started" : p == SpeakingPhase::Finished ? "finished" : "interrupted";
  };
  if (auto* s = std::get_if<event::State>(&e)) return fmt::format("state {}", voice_state_text(s->state));
  if (auto* t = std::get_if<event::Transcript>(&e))
    return fmt::format("transcript {} {}", t->text, utt(t->utterance_id));
  if (auto* s = std::get_if<event::Speaking>(&e))
    return fmt::format("speaking {} {}", s->utterance_id, phase(s->phase));
  if (auto* r = std::get_if<event::Error>(&e)) return "error " + r->message;
  if (auto* c = std::get_if<event::RunCancelled>(&e))
    return fmt::format("cancelled {} {}", c->run_id.value_or("-"), cancel_reason_text(c->reason));
  const auto& l = std::get<event::Latency>(e).record;
  return fmt::format("latency {} {} {}", outcome_text(l.outcome), utt(l.utterance_id.value_or("-")),
                     l.run_id.value_or("-"));
}

class EngineHarness {
 public:
  explicit EngineHarness(voice::VoiceSettings settings = {}, bool cancels_echo = true,
                         std::string device_name = "Speakers")
      : fake(std::make_shared<FakePlaybackEngine>(48000, cancels_echo)) {
    auto [player_sender, player_receiver] = voice::channel<voice::Msg>();
    player_messages.emplace(std::move(player_receiver));
    auto player = voice::ScheduledPlayer::create(
        fake, fake->take_reports(), std::move(device_name),
        [s = player_sender](voice::PlayerEvent e) { s.send(voice::msg::Player{std::move(e)}); });
    EXPECT_TRUE(player.ok());
    shared = std::make_shared<voice::PipelineShared>(
        std::make_unique<voice::AudioOutput>(std::move(player).value()),
        [this](voice::PipelineEvent e) { events.push_back(std::move(e)); }, settings, nullptr);
    auto [stt_sender, stt_receiver] = voice::channel<voice::SttJob>();
    auto [tts_sender, tts_receiver] = voice::channel<voice::TtsJob>();
    stt_jobs.emplace(std::move(stt_receiver));
    tts_jobs.emplace(std::move(tts_receiver));
    engine.emplace(shared,
                   voice::Endpointer(std::make_unique<LoudFrameClassifier>(),
                                     voice::EndpointerConfig{settings.end_of_speech_ms, 96, 320, 28000}),
                   std::move(stt_sender), std::move(tts_sender));
    utt_prefix = fmt::format("utt-{}-", engine->created_ms());
  }

  void handle(voice::Msg m) { engine->handle(std::move(m)); }
  // What the pipeline's start does: the microphone of opening `n` goes into
  // the shared slot on the caller's thread, then the engine is told.
  void open_microphone(std::uint64_t n) {
    put_microphone(n);
    handle(voice::msg::Start{voice::sample_ring(1024).second, n});
  }
  // Only the first half of that: the engine has not heard of it yet.
  void put_microphone(std::uint64_t n) {
    shared->microphone = std::make_shared<int>(int(n));
    shared->microphone_opening = n;
  }
  void frames(int count, float value) {
    for (int i = 0; i < count; ++i) {
      const std::vector<float> frame(512, value);
      engine->on_audio(frame);
    }
  }
  void speech(int count) { frames(count, 0.9f); }
  void silence(int count) { frames(count, 0.0f); }
  void samples(std::size_t n) { engine->on_audio(std::vector<float>(n, 0.2f)); }

  // Takes `count` player events off their channel and hands them to the engine.
  void pump(int count) {
    for (int i = 0; i < count; ++i) {
      auto m = player_messages->recv_for(std::chrono::seconds(10));
      ASSERT_TRUE(m) << "a player event did not come";
      engine->handle(std::move(*m));
    }
  }
  voice::SttJob next_stt_job() {
    auto job = stt_jobs->try_recv();
    EXPECT_TRUE(job) << "no recognition job";
    return job ? std::move(*job) : voice::SttJob{};
  }
  voice::TtsJob next_tts_job() {
    auto job = tts_jobs->try_recv();
    EXPECT_TRUE(job) << "no synthesis job";
    return job ? std::move(*job) : voice::TtsJob{};
  }
  // The recognizer's answer for the last job.
  void transcript(const std::string& text) {
    auto job = next_stt_job();
    handle(voice::msg::SttDone{job.utterance_id, voice::Transcript{text, 1000, 5}});
  }
  // The synthesis of the last reply job reaches the output: Started.
  void reply_starts() {
    auto job = next_tts_job();
    auto queued = shared->output->enqueue(job.generation, job.utterance_id, std::vector<float>(480, 0.1f), 48000, true);
    ASSERT_TRUE(queued.ok() && *queued);
    pump(1);
  }
  // The output has played everything it was given: Finished.
  void reply_heard() {
    auto scheduled = fake->scheduled();
    ASSERT_FALSE(scheduled.empty());
    fake->played(scheduled.back().id);
    pump(1);
  }

  std::vector<std::string> described() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(describe(e, utt_prefix));
    return out;
  }

  std::shared_ptr<FakePlaybackEngine> fake;
  std::optional<voice::Receiver<voice::Msg>> player_messages;
  std::shared_ptr<voice::PipelineShared> shared;
  std::optional<voice::Receiver<voice::SttJob>> stt_jobs;
  std::optional<voice::Receiver<voice::TtsJob>> tts_jobs;
  std::optional<voice::VoiceEngine> engine;
  std::vector<voice::PipelineEvent> events;
  std::string utt_prefix;
};

}  // namespace tessik::test
