// A playback engine that plays nothing: it records what it is asked, and the
// test sends its reports (Played, Failed) on the channel it hands out.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "voice/playback/playback_engine.h"
#include "voice/threads/channel.h"

namespace tessik::test {

class FakePlaybackEngine final : public voice::PlaybackEngine {
 public:
  explicit FakePlaybackEngine(std::uint32_t rate = 48000, bool cancels_echo = true)
      : rate_(rate), cancels_echo_(cancels_echo) {
    auto [sender, receiver] = voice::channel<voice::EngineReport>();
    reports_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
  }

  // The receiving end to give the player; once.
  voice::Receiver<voice::EngineReport> take_reports() { return std::move(*receiver_); }
  // Reports as the engine would.
  void played(std::uint64_t id) { reports_->send(voice::EngineReport::played(id)); }
  void failed(std::string text) { reports_->send(voice::EngineReport::failed(std::move(text))); }
  // Closes the report channel, as an engine that has stopped.
  void close_reports() { reports_.reset(); }

  // Set: `prepare` fails with it.
  void fail_prepare(std::string text) {
    std::lock_guard lock(mutex_);
    prepare_error_ = std::move(text);
  }

  struct Scheduled {
    std::uint64_t id;
    std::vector<float> samples;
  };
  std::vector<Scheduled> scheduled() const {
    std::lock_guard lock(mutex_);
    return scheduled_;
  }
  int prepares() const {
    std::lock_guard lock(mutex_);
    return prepares_;
  }
  int flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
  }

  std::uint32_t sample_rate() const override { return rate_; }
  Status prepare() override {
    std::lock_guard lock(mutex_);
    ++prepares_;
    if (prepare_error_) return Error{*prepare_error_};
    return {};
  }
  void schedule(std::uint64_t id, std::vector<float> samples) override {
    std::lock_guard lock(mutex_);
    scheduled_.push_back({id, std::move(samples)});
  }
  void flush() override {
    std::lock_guard lock(mutex_);
    ++flushes_;
  }
  bool cancels_echo() const override { return cancels_echo_; }

 private:
  const std::uint32_t rate_;
  const bool cancels_echo_;
  std::optional<voice::Sender<voice::EngineReport>> reports_;
  std::optional<voice::Receiver<voice::EngineReport>> receiver_;
  mutable std::mutex mutex_;
  std::optional<std::string> prepare_error_;
  std::vector<Scheduled> scheduled_;
  int prepares_ = 0;
  int flushes_ = 0;
};

}  // namespace tessik::test
