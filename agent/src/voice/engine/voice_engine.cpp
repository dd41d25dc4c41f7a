/*
 * Drives a spoken conversation from one loop that takes turns between messages and microphone
 * samples. Audio goes from the ring through the endpointer or the push-to-talk buffer to submit,
 * which opens a turn and queues a recognition job. The transcript returns as a message, a run
 * begins, and its reply is split into sentences and queued for synthesis under a playback
 * generation; player events then close the turn. State and settings are shared behind locks, while
 * the open turn, flags and buffers are used without one and must stay on the loop's thread.
 */
#include "voice/engine/voice_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "voice/latency/voice_clock.h"
#include "voice/playback/output_device.h"
#include "voice/tts/speech_text.h"
#include "voice/tts/voices.h"

namespace tessik::voice {
namespace {

constexpr std::size_t kDrainCapacity = 32000;  // 2 s
// The microphone delivers about every 10 ms; draining twice as often keeps
// a frame that completes from waiting for the next drain more than 5 ms.
constexpr auto kRingPoll = std::chrono::milliseconds(5);

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 gives 0, since a negative count would turn into a huge unsigned
  // number.
  if (since.count() < 0) return 0;
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

VoiceEngine::VoiceEngine(std::shared_ptr<PipelineShared> shared, Endpointer endpointer, Sender<SttJob> stt_jobs,
                         Sender<TtsJob> tts_jobs)
    : shared_(std::move(shared)),
      endpointer_(std::move(endpointer)),
      stt_jobs_(std::move(stt_jobs)),
      tts_jobs_(std::move(tts_jobs)),
      created_ms_(wall_clock_ms()) {
  drain_buffer_.reserve(kDrainCapacity);
}

void VoiceEngine::run(Receiver<Msg> messages) {
  for (;;) {
    std::optional<Msg> message;
    // With a ring open the wait is bounded, so audio is drained even when no message comes;
    // without one the thread sleeps until a message arrives. A timeout also leaves the message
    // empty, so only `ended` tells that the channel has closed.
    if (ring_) {
      bool ended = false;
      message = messages.recv_for(kRingPoll, &ended);
      if (ended) return;
    } else {
      message = messages.recv();
      if (!message) return;
    }
    // Drained before the message is handled, so samples already waiting when a Stop or a key
    // release arrives are still processed under the old state.
    if (ring_) {
      drain_buffer_.clear();
      if (ring_->drain_into(drain_buffer_) > 0) on_audio(drain_buffer_);
    }
    if (message && !handle(std::move(*message))) return;
  }
}

bool VoiceEngine::handle(Msg message) {
  if (std::holds_alternative<msg::Shutdown>(message)) return false;
  std::visit(
      [this](auto& m) {
        // Shutdown has no `on` overload, so the call must not be compiled for it; the test above
        // has already returned in that case.
        if constexpr (!std::is_same_v<std::decay_t<decltype(m)>, msg::Shutdown>) on(m);
      },
      message);
  return true;
}

void VoiceEngine::emit(PipelineEvent event) const {
  if (shared_->sink) shared_->sink(std::move(event));
}

void VoiceEngine::set_state(VoiceState state) {
  {
    std::lock_guard lock(shared_->state_mutex);
    // Setting the state it already has emits no event. The event below goes out after the lock is
    // released, so a sink that takes this mutex cannot deadlock.
    if (shared_->state == state) return;
    shared_->state = state;
  }
  emit(event::State{state, clock_ms()});
}

VoiceState VoiceEngine::resting_state() const {
  const bool hands_free = shared_->settings_now().mode == VoiceMode::HandsFree;
  return listening_ && hands_free ? VoiceState::Listening : VoiceState::Idle;
}

bool VoiceEngine::turn_matches(const std::string& utterance_id) const {
  return turn_ && turn_->utterance_id == utterance_id;
}

void VoiceEngine::finish_turn(TurnOutcome outcome) {
  if (!turn_) return;
  // Taken out and cleared before the event is sent, so each turn is reported once and a second
  // call finds nothing open.
  Turn turn = std::move(*turn_);
  turn_.reset();
  emit(event::Latency{turn_latency(turn, outcome)});
}

void VoiceEngine::give_end_marker(std::uint64_t generation, const std::string& utterance_id) {
  auto result = shared_->output->enqueue(generation, utterance_id, {}, 16000, true);
  if (!result) emit(event::Error{result.error()});
}

void VoiceEngine::on(msg::Start& m) {
  // A microphone that failed before its start arrived has been closed and
  // reported already: listening to it would hear nothing.
  if (m.microphone == failed_microphone_) return;
  if (m.ring) ring_.emplace(std::move(*m.ring));
  listening_ = true;
  endpointer_.reset();
  ptt_held_ = false;
  ptt_buffer_.clear();
  const auto state = shared_->state_now();
  // Other states are kept: opening the microphone during a reply or a transcription does not hide
  // what is going on.
  if (state == VoiceState::Idle || state == VoiceState::Error) set_state(resting_state());
}

void VoiceEngine::on(msg::Stop&) {
  listening_ = false;
  shared_->input_level.store(0.0f);
  ring_.reset();
  endpointer_.reset();
  ptt_held_ = false;
  barge_in_pending_ = false;
  ptt_buffer_.clear();
  const auto state = shared_->state_now();
  // Transcribing and Speaking are left alone, since the pending SttDone or Player message moves
  // them on.
  if (state == VoiceState::Listening || state == VoiceState::Thinking || state == VoiceState::Error)
    set_state(VoiceState::Idle);
}

void VoiceEngine::on(msg::PushToTalk& m) {
  if (!listening_) return;
  if (m.pressed) {
    if (ptt_held_) return;
    // A press talks over the reply, so playback stops and the old turn is closed before recording
    // begins.
    if (shared_->state_now() == VoiceState::Speaking) interrupt(CancelReason::PushToTalk);
    endpointer_.reset();
    ptt_held_ = true;
    barge_in_pending_ = false;
    ptt_buffer_.clear();
    set_state(VoiceState::Listening);
    return;
  }
  if (!ptt_held_) return;
  ptt_held_ = false;
  // The exchange leaves the buffer empty for the next press. A hold that recorded too little is
  // turned away in submit.
  submit(std::exchange(ptt_buffer_, {}));
}

void VoiceEngine::on(msg::Speak& m) {
  tts::ResolvedVoice voice;
  bool stream = true;
  {
    // Voice, speed and streaming are read under one lock, so a settings change cannot mix old and
    // new values in one reply.
    std::lock_guard lock(shared_->settings_mutex);
    voice = tts::resolve_voice(m.voice, m.speed, shared_->settings.tts_voice, shared_->settings.tts_speed);
    stream = shared_->settings.stream_speech;
  }
  // Later pieces of a reply the user has cut off are answered as interrupted and never
  // synthesized, until a new reply or a new run clears the flag.
  if (m.append && reply_interrupted_) {
    emit(event::Speaking{m.utterance_id, SpeakingPhase::Interrupted});
    return;
  }
  reply_interrupted_ = false;
  AudioOutput& output = *shared_->output;
  // stop() ends the old playback and yields the generation for the new reply. An appended piece
  // joins the current generation, so it does not cut off what is playing.
  const std::uint64_t generation = m.append ? output.current_generation() : output.stop();
  barge_in_pending_ = false;
  output.begin(generation, m.utterance_id);
  auto chunks = split_sentences(m.text);
  // The output already knows this utterance from begin(), and no synthesis job will follow to end
  // it.
  if (chunks.empty()) {
    give_end_marker(generation, m.utterance_id);
    return;
  }
  set_state(VoiceState::Speaking);
  const bool sent = tts_jobs_.send(
      TtsJob{m.utterance_id, std::move(chunks), std::move(voice.voice), generation, voice.speed, stream});
  if (!sent) {
    emit(event::Error{"speech synthesizer has stopped"});
    set_state(VoiceState::Error);
  }
}

void VoiceEngine::on(msg::StopSpeaking&) {
  shared_->output->stop();
  if (shared_->state_now() != VoiceState::Speaking) return;
  // A turn whose reply has not been heard yet is not closed here.
  if (turn_ && turn_->first_audio_at_ms) finish_turn(TurnOutcome::Interrupted);
  set_state(resting_state());
}

void VoiceEngine::on(msg::ResumeListening& m) {
  // Ignores a message about a run that has been replaced, or one that comes after the state has
  // left Thinking.
  if (run_id_ != m.run_id || shared_->state_now() != VoiceState::Thinking) return;
  finish_turn(TurnOutcome::NoReply);
  set_state(resting_state());
}

void VoiceEngine::on(msg::BeginRun& m) {
  reply_interrupted_ = false;
  const std::uint64_t t = clock_ms();
  // A run joins the open turn only when that turn has its transcript and no run yet. Otherwise the
  // old turn is closed as NoReply and the run gets a turn without an end of speech, so the
  // durations counted from it stay absent.
  if (turn_ && !turn_->run_id && turn_->stt_final_at_ms) {
    turn_->run_id = m.run_id;
    turn_->run_start_at_ms = t;
  } else {
    finish_turn(TurnOutcome::NoReply);
    turn_.emplace();
    turn_->run_id = m.run_id;
    turn_->run_start_at_ms = t;
  }
  run_id_ = m.run_id;
  const auto state = shared_->state_now();
  // A reply in progress keeps its state, and so does a held push-to-talk key.
  if ((state == VoiceState::Idle || state == VoiceState::Listening) && !ptt_held_) set_state(VoiceState::Thinking);
}

void VoiceEngine::on(msg::FirstToken& m) {
  if (turn_ && turn_->run_id == m.run_id && !turn_->first_token_at_ms) turn_->first_token_at_ms = clock_ms();
}

void VoiceEngine::on(msg::UpdateSettings& m) {
  VoiceMode old_mode;
  endpointer_.set_end_of_speech_ms(m.settings.end_of_speech_ms);
  {
    std::lock_guard lock(shared_->settings_mutex);
    old_mode = shared_->settings.mode;
    shared_->settings = std::move(m.settings);
  }
  // Only a change of mode throws away the audio in progress; other settings leave a held key and
  // its buffer alone.
  if (shared_->settings_now().mode == old_mode) return;
  ptt_held_ = false;
  ptt_buffer_.clear();
  endpointer_.reset();
  const auto state = shared_->state_now();
  if (state == VoiceState::Idle || state == VoiceState::Listening) set_state(resting_state());
}

void VoiceEngine::on(msg::SttDone& m) {
  // A late result for an older utterance must not touch the times of the current turn, though its
  // transcript is still emitted.
  const bool matches = turn_matches(m.utterance_id);
  if (!m.result) {
    if (matches) finish_turn(TurnOutcome::NoSpeech);
    emit(event::Error{m.result.error()});
    if (shared_->state_now() == VoiceState::Transcribing) set_state(resting_state());
    return;
  }
  auto& transcript = m.result.value();
  if (transcript.text.empty()) {
    if (matches) finish_turn(TurnOutcome::NoSpeech);
    if (shared_->state_now() == VoiceState::Transcribing) set_state(resting_state());
    return;
  }
  if (matches) turn_->stt_final_at_ms = clock_ms();
  emit(event::Transcript{std::move(transcript.text), m.utterance_id, transcript.duration_ms});
  // Checked because a push-to-talk press during recognition has already set Listening, which has
  // to stay.
  if (shared_->state_now() == VoiceState::Transcribing) set_state(VoiceState::Thinking);
}

void VoiceEngine::on(msg::Player& m) {
  auto& e = m.event;
  switch (e.kind) {
    case PlayerEvent::Kind::Started:
      if (turn_ && !turn_->first_audio_at_ms) turn_->first_audio_at_ms = clock_ms();
      emit(event::Speaking{std::move(e.text), SpeakingPhase::Started});
      return;
    case PlayerEvent::Kind::Finished:
      emit(event::Speaking{std::move(e.text), SpeakingPhase::Finished});
      // An appended reply can finish piece by piece; the turn ends only once the output has
      // nothing left to play.
      if (!shared_->output->is_active() && shared_->state_now() == VoiceState::Speaking) {
        discard_samples_ = kMinUtteranceSamples;
        endpointer_.reset();
        finish_turn(TurnOutcome::Spoken);
        set_state(resting_state());
      }
      return;
    case PlayerEvent::Kind::Cancelled:
      emit(event::Speaking{std::move(e.text), SpeakingPhase::Interrupted});
      return;
    case PlayerEvent::Kind::Error:
      emit(event::Error{std::move(e.text)});
      return;
  }
}

void VoiceEngine::on(msg::MicError& m) {
  // Only while the slot still holds the failed microphone: one stopped or
  // replaced since (even by a stop and a start queued behind this report)
  // closes nothing. Dropped outside the lock: closing waits for its threads.
  MicrophoneHandle microphone = shared_->take_microphone_of(m.microphone);
  if (!microphone) return;
  microphone.reset();
  failed_microphone_ = m.microphone;
  ring_.reset();
  listening_ = false;
  endpointer_.reset();
  emit(event::Error{m.error.text()});
  set_state(VoiceState::Error);
}

void VoiceEngine::interrupt(CancelReason reason) {
  // The two clock readings bracket the stop, so their difference is the time stop() took.
  const std::uint64_t t1 = clock_ms();
  shared_->output->stop();
  const std::uint64_t t2 = clock_ms();
  reply_interrupted_ = true;
  // The exchange clears the run id, so a second interruption does not cancel the same run again.
  emit(event::RunCancelled{std::exchange(run_id_, std::nullopt), reason});
  // An interruption with no open turn still gets a record, holding just its two times.
  if (!turn_) turn_.emplace();
  turn_->barge_in_at_ms = t1;
  turn_->playback_stopped_at_ms = t2;
  finish_turn(TurnOutcome::Interrupted);
}

void VoiceEngine::on_audio(std::span<const float> samples) {
  if (!listening_) return;
  // Root mean square of the block: samples 0.6 and -0.8 sum to 1.0, halved to 0.5, giving a level
  // of about 0.71. An empty block gives 0 and avoids a division by zero.
  double sum = 0.0;
  for (const float s : samples) sum += double(s) * double(s);
  shared_->input_level.store(samples.empty() ? 0.0f : float(std::sqrt(sum / double(samples.size()))));

  if (ptt_held_) {
    // The inner min keeps the unsigned subtraction from wrapping. With 447900 samples kept, room
    // is 100, so a block of 160 adds its first 100 and the rest is dropped.
    const std::size_t room = kMaxPushToTalkSamples - std::min(kMaxPushToTalkSamples, ptt_buffer_.size());
    const std::size_t take = std::min(room, samples.size());
    ptt_buffer_.insert(ptt_buffer_.end(), samples.begin(), samples.begin() + std::ptrdiff_t(take));
    return;
  }
  if (shared_->settings_now().mode != VoiceMode::HandsFree) return;

  // With 4800 samples to discard, a block of 160 is dropped whole and leaves 4640. A block longer
  // than what is left passes its remainder on.
  const std::uint64_t k = std::min<std::uint64_t>(samples.size(), discard_samples_);
  discard_samples_ -= k;
  if (k == samples.size()) return;
  const auto rest = samples.subspan(std::size_t(k));

  AudioOutput& output = *shared_->output;
  const VoiceState state = shared_->state_now();
  const float factor = output.cancels_echo() ? 0.1f : 0.5f;
  // During a reply the minimum follows the output's loudness: a level of 0.4 gives 0.2 normally
  // and 0.04 with echo cancelling. It must be set before the push below to apply to this block.
  endpointer_.min_level = state == VoiceState::Speaking ? factor * output.level() : 0.0f;
  auto events = endpointer_.push(rest);

  bool barge_in_allowed = false;
  {
    std::lock_guard lock(shared_->settings_mutex);
    // Without echo cancelling, built-in speakers rule out barge-in, because the microphone can
    // pick up the reply from them.
    barge_in_allowed =
        shared_->settings.barge_in && (output.cancels_echo() || !is_builtin_speakers(output.device_name()));
  }
  if (state == VoiceState::Speaking && barge_in_allowed && endpointer_.speech_ms() >= kBargeInSpeechMs) {
    interrupt(CancelReason::BargeIn);
    barge_in_pending_ = true;
    set_state(VoiceState::Listening);
  }
  for (auto& e : events) {
    auto* utterance = std::get_if<Utterance>(&e);
    if (!utterance) continue;
    // The state is read again because the barge-in above may have just changed it: an utterance
    // that ends in the interrupting block is submitted, while one that ends under an uninterrupted
    // reply is dropped.
    if (shared_->state_now() != VoiceState::Speaking || barge_in_pending_) {
      barge_in_pending_ = false;
      submit(std::move(utterance->samples));
    }
  }
}

void VoiceEngine::submit(std::vector<float> samples) {
  // 4799 samples open no turn and use up no id; 4800 go on to recognition.
  if (samples.size() < kMinUtteranceSamples) {
    set_state(resting_state());
    return;
  }
  const std::uint64_t t = clock_ms();
  ++utterance_count_;
  // The engine's creation time keeps ids of different runs apart: created at 1000, the second
  // utterance is utt-1000-2.
  std::string utterance_id = fmt::format("utt-{}-{}", created_ms_, utterance_count_);
  // An unanswered turn is reported before the new one takes its place, or its record would be
  // lost.
  finish_turn(TurnOutcome::NoReply);
  turn_.emplace();
  turn_->end_of_speech_at_ms = t;
  turn_->utterance_id = utterance_id;
  set_state(VoiceState::Transcribing);
  if (!stt_jobs_.send(SttJob{std::move(utterance_id), std::move(samples)})) {
    emit(event::Error{"speech recognizer has stopped"});
    set_state(VoiceState::Error);
  }
}

}  // namespace tessik::voice
