// A voice pipeline double that writes every call into one log, and the
// services that hand it out, for the desktop voice tests.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/voice/runtime.h"
#include "desktop/voice/voice_pipeline.h"
#include "test_app.h"

namespace tessik::desktop::test {

// What every fake pipeline did, in order, shared by the test and the threads.
struct VoiceLog {
  // Taken in each method below around `calls` or `failures`, because a worker thread may add an
  // entry while the test reads.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> calls;
  // An entry stays until the test removes it, so each later call of that name fails too. The key
  // is the bare name without arguments: "push_to_talk" covers both the press and the release.
  std::map<std::string, std::string> failures;  // call name -> its error text

  // The inner block ends before the notify, so a thread woken in wait_for can take the lock at
  // once.
  void note(std::string call) {
    {
      std::lock_guard guard(lock);
      calls.push_back(std::move(call));
    }
    changed.notify_all();
  }
  // A name that has no entry succeeds. The lookup uses find, so asking adds nothing to the map.
  Status outcome(const std::string& name) {
    std::lock_guard guard(lock);
    if (auto it = failures.find(name); it != failures.end()) return Error{it->second};
    return {};
  }
  std::vector<std::string> snapshot() {
    std::lock_guard guard(lock);
    return calls;
  }
  // Waits until `count` calls were made (a worker thread makes them).
  std::vector<std::string> wait_for(std::size_t count) {
    // Gives up after ten seconds and returns what there is, so a missing call shows up as a failed
    // comparison and not as a hanging test. `count` is a minimum: the result can hold more.
    std::unique_lock guard(lock);
    changed.wait_for(guard, std::chrono::seconds(10), [&] { return calls.size() >= count; });
    return calls;
  }
};

class FakeVoicePipeline final : public voice::VoicePipeline {
 public:
  explicit FakeVoicePipeline(std::shared_ptr<VoiceLog> log) : log_(std::move(log)) {}

  // These three are atomic and public, so a test can set them while another thread reads them
  // through the getters below.
  std::atomic<bool> mic_open{false};
  std::atomic<tessik::voice::VoiceState> now{tessik::voice::VoiceState::Idle};
  std::atomic<float> level{0.25f};

  Status start() override {
    // The call is noted before its outcome is looked up, so a failed start is in the log as well.
    // The microphone opens only on success.
    log_->note("start");
    auto done = log_->outcome("start");
    if (done) mic_open = true;
    return done;
  }
  Status stop() override {
    log_->note("stop");
    // The microphone closes even when the test has made "stop" fail.
    mic_open = false;
    return log_->outcome("stop");
  }
  Status push_to_talk(bool pressed) override {
    log_->note(fmt::format("push_to_talk {}", pressed));
    // A closed microphone refuses before `failures` is asked, but after the call was noted, so the
    // log still shows it.
    if (!mic_open) return fail("voice is not started");
    return log_->outcome("push_to_talk");
  }
  Status speak_as(const std::string& text, const std::string& utterance_id, std::optional<std::string> voice,
                  std::optional<float> speed, bool append) override {
    // An absent voice or speed is written as "-": text "Hi" with id "u1" and neither of them gives
    // "speak_as Hi u1 - - false".
    log_->note(fmt::format("speak_as {} {} {} {} {}", text, utterance_id, voice.value_or("-"),
                           speed ? fmt::format("{}", *speed) : "-", append));
    return log_->outcome("speak_as");
  }
  Status stop_speaking() override { return call("stop_speaking"); }
  Status resume_listening(const std::string& run_id) override { return call("resume_listening " + run_id); }
  Status begin_run(const std::string& run_id) override { return call("begin_run " + run_id); }
  Status first_token(const std::string& run_id) override { return call("first_token " + run_id); }
  Status update_settings(const tessik::voice::VoiceSettings& settings) override {
    return call(fmt::format("update_settings {}", settings.tts_speed));
  }
  tessik::voice::VoiceState state() const override { return now; }
  float input_level() const override { return level; }
  bool microphone_open() const override { return mic_open; }
  Result<tessik::voice::Transcript> transcribe_samples(std::span<const float> samples) override {
    log_->note(fmt::format("transcribe_samples {}", samples.size()));
    // The blanks around the text let a test see whether the caller trims it.
    return tessik::voice::Transcript{" hello there ", 1000, 5};
  }
  Result<tessik::voice::Transcript> transcribe_wav(const std::filesystem::path& path) override {
    log_->note("transcribe_wav " + path.filename().string());
    return tessik::voice::Transcript{"from the file", 1500, 42};
  }

 private:
  Status call(std::string entry) {
    // Takes the name up to the first blank: "begin_run r" looks up "begin_run", and
    // "stop_speaking" has no blank and is used whole. It must be copied before the entry is moved
    // into the log.
    auto name = entry.substr(0, entry.find(' '));
    log_->note(std::move(entry));
    return log_->outcome(name);
  }
  std::shared_ptr<VoiceLog> log_;
};

// A test application whose voice uses fake pipelines and fixed devices.
struct VoiceTestApp : TestApp {
  std::shared_ptr<VoiceLog> log = std::make_shared<VoiceLog>();
  // Counts attempts, so a refused build is included.
  std::atomic<int> made{0};
  std::optional<std::string> make_error;  // set before the first build
  std::vector<tessik::voice::VoiceSettings> built_with;
  std::shared_ptr<FakeVoicePipeline> last;
  std::mutex made_lock;
  // When set, each build waits until the test opens it.
  std::function<void()> before_build;

  VoiceTestApp() {
    voice::use_services(
        app,
        voice::VoiceServices{
            .make_pipeline = [this](const std::filesystem::path&, const tessik::voice::VoiceSettings& settings,
                                    tessik::voice::PipelineEventSink) -> Result<std::shared_ptr<voice::VoicePipeline>> {
              // Runs first, so a build that is held here has neither been counted nor logged yet.
              if (before_build) before_build();
              // Copied before "new" is logged: a test that waits for "new" can then reset
              // `make_error` without changing the result of this build.
              auto refusal = make_error;
              ++made;
              log->note("new");
              if (refusal) return Error{*refusal};
              auto pipeline = std::make_shared<FakeVoicePipeline>(log);
              // Covers only `built_with` and `last`; waiting in `before_build` happens without it.
              std::lock_guard guard(made_lock);
              built_with.push_back(settings);
              last = pipeline;
              return std::shared_ptr<voice::VoicePipeline>(pipeline);
            },
            .devices =
                [] {
                  return voice::AudioDevices{
                      .permission = tessik::voice::MicPermission::Granted,
                      .inputs = {"Built-in Microphone"},
                      .default_output = std::string("Built-in Audio Analog Stereo"),
                  };
                },
            .models_dir = [this]() -> Result<std::filesystem::path> { return dir.path() / "models"; },
        });
  }

  // The voice threads use this object's services: they end first.
  ~VoiceTestApp() { app.voice->stop(); }

  // Unwraps twice without a check, so it may be called only where the runtime is available.
  voice::VoiceRuntime& voice_runtime() { return **voice::runtime(app); }
};

}  // namespace tessik::desktop::test
