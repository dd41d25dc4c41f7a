// The echo-cancelling voice-processing engine: one audio graph that plays
// the replies and records the microphone cleaned of them. Only its worker
// thread "voice-vpio" (voice-processing I/O, as thread lists show it) touches
// the graph; everything else posts commands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/mic_access.h"
#include "support/result.h"
#include "support/time.h"
#include "voice/echo_canceller/hardware.h"
#include "voice/playback/playback_engine.h"
#include "voice/threads/channel.h"

namespace tessik::voice::echo_canceller {

// The sentence for a microphone the user has not allowed.
extern const char* const kPermissionText;

struct EchoCancellingOptions {
  // The longest wait for the worker to start the graph or open the microphone.
  std::chrono::milliseconds reply_timeout{10000};
  // How long the worker waits for a command before its periodic check.
  std::chrono::milliseconds poll{250};
  // Milliseconds, monotonic: idleness is measured on it.
  std::shared_ptr<const support::Clock> clock = std::make_shared<support::MonotonicClock>();
};

// The open microphone; dropping it closes it.
class EchoCancellingMicrophone {
 public:
  explicit EchoCancellingMicrophone(Sender<Command> commands) : commands_(std::move(commands)) {}
  EchoCancellingMicrophone(const EchoCancellingMicrophone&) = delete;
  EchoCancellingMicrophone& operator=(const EchoCancellingMicrophone&) = delete;
  ~EchoCancellingMicrophone() { commands_.send(command::CloseMic{}); }

 private:
  Sender<Command> commands_;
};

class EchoCancellingEngine final : public PlaybackEngine {
 public:
  // Starts "voice-vpio"; no audio hardware is touched before the first
  // command that needs it. Fails with "cannot start the echo-cancelling
  // audio thread: {}".
  static Result<std::shared_ptr<EchoCancellingEngine>> start(Sender<EngineReport> reports, HardwareFactory factory,
                                                             std::shared_ptr<platform::MicAccess> access,
                                                             EchoCancellingOptions options = {});

  EchoCancellingEngine(const EchoCancellingEngine&) = delete;
  EchoCancellingEngine& operator=(const EchoCancellingEngine&) = delete;
  // Sends Shutdown and waits for the worker.
  ~EchoCancellingEngine() override;

  // "the echo-cancelling audio engine has stopped" once the worker is gone.
  Status send(Command command) const;
  // From then on the worker pushes 16 kHz mono samples into `producer`;
  // `on_error` runs on the worker if the microphone is lost later.
  Result<std::unique_ptr<EchoCancellingMicrophone>> open_microphone(SampleProducer producer,
                                                                    std::function<void(std::string)> on_error);

  std::uint32_t sample_rate() const override { return 48000; }
  Status prepare() override;
  void schedule(std::uint64_t id, std::vector<float> samples) override;
  void flush() override;
  bool cancels_echo() const override { return true; }

  // Whether the graph exists and runs.
  bool running() const { return running_->load(std::memory_order_acquire); }

 private:
  EchoCancellingEngine(Sender<Command> commands, std::shared_ptr<platform::MicAccess> access,
                       std::shared_ptr<std::atomic<bool>> running, std::chrono::milliseconds reply_timeout)
      : commands_(std::move(commands)),
        access_(std::move(access)),
        running_(std::move(running)),
        reply_timeout_(reply_timeout) {}

  Sender<Command> commands_;
  std::shared_ptr<platform::MicAccess> access_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::chrono::milliseconds reply_timeout_;
  std::thread worker_;
};

}  // namespace tessik::voice::echo_canceller
