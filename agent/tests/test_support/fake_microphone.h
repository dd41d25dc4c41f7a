// A microphone in memory: tests push runs of samples and stream errors
// through the callbacks the recording handed over, and count shutdowns.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "dictation/recording/microphone.h"

namespace tessik::test {

class FakeMicrophone final : public dictation::Microphone {
 public:
  std::optional<voice::MicError> access_error;
  std::optional<voice::MicError> start_error;
  int starts = 0;
  int shutdowns = 0;
  // Runs while a recording checks its permission, that is while it starts.
  std::function<void()> while_starting;

  support::Result<void, voice::MicError> ensure_access() override {
    if (auto hook = std::exchange(while_starting, nullptr)) hook();
    if (access_error) return *access_error;
    return {};
  }
  support::Result<std::unique_ptr<dictation::RunningCapture>, voice::MicError> start(
      voice::SamplesCallback on_samples, voice::MicErrorCallback on_error) override {
    if (start_error) return *start_error;
    ++starts;
    samples_ = std::move(on_samples);
    errors_ = std::move(on_error);
    return std::unique_ptr<dictation::RunningCapture>(std::make_unique<Running>(*this));
  }

  // What the running capture delivers; nothing after shutdown.
  void deliver(std::span<const float> run) {
    if (running_) samples_(run);
  }
  void deliver(std::size_t count, float value) {
    std::vector<float> run(count, value);
    deliver(run);
  }
  void report(voice::MicError error) {
    if (running_) errors_(std::move(error));
  }
  bool running() const { return running_; }

 private:
  struct Running final : dictation::RunningCapture {
    explicit Running(FakeMicrophone& mic) : mic(mic) { mic.running_ = true; }
    ~Running() override { shutdown(); }
    void shutdown() override {
      if (!down) {
        down = true;
        mic.running_ = false;
        ++mic.shutdowns;
      }
    }
    FakeMicrophone& mic;
    bool down = false;
  };

  voice::SamplesCallback samples_;
  voice::MicErrorCallback errors_;
  bool running_ = false;
};

}  // namespace tessik::test
