// What a dictation recording needs of the microphone: the permission to
// record and a running capture of the default input, as 16 kHz mono samples.
// The voice capture serves it on this computer; tests give their own.
#pragma once

#include <memory>

#include "platform/audio_host.h"
#include "platform/mic_access.h"
#include "support/result.h"
#include "voice/microphone/capture.h"
#include "voice/microphone/mic_error.h"

namespace tessik::dictation {

// A capture that runs until it is shut down; once `shutdown` (or the
// destructor) has returned, no callback runs any more.
class RunningCapture {
 public:
  virtual ~RunningCapture() = default;
  virtual void shutdown() = 0;
};

class Microphone {
 public:
  virtual ~Microphone() = default;
  // Blocks while the user is asked, when the system has not decided yet.
  virtual support::Result<void, voice::MicError> ensure_access() = 0;
  // Opens the default input; returns once its stream runs.
  virtual support::Result<std::unique_ptr<RunningCapture>, voice::MicError> start(voice::SamplesCallback on_samples,
                                                                                  voice::MicErrorCallback on_error) = 0;
};

// The voice capture on the system's audio host.
class VoiceMicrophone final : public Microphone {
 public:
  VoiceMicrophone(std::shared_ptr<platform::AudioHost> host, std::shared_ptr<platform::MicAccess> access);

  support::Result<void, voice::MicError> ensure_access() override;
  support::Result<std::unique_ptr<RunningCapture>, voice::MicError> start(voice::SamplesCallback on_samples,
                                                                          voice::MicErrorCallback on_error) override;

 private:
  std::shared_ptr<platform::AudioHost> host_;
  std::shared_ptr<platform::MicAccess> access_;
};

}  // namespace tessik::dictation
