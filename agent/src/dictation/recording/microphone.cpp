/*
 * Serves dictation's microphone interfaces from the voice capture. VoiceMicrophone holds the
 * shared audio host and permission service, and each successful start hands the caller a separate
 * VoiceCapture that owns the running stream.
 */
#include "dictation/recording/microphone.h"

#include <utility>

#include "voice/microphone/mic_permission.h"

namespace tessik::dictation {

namespace {

class VoiceCapture final : public RunningCapture {
 public:
  explicit VoiceCapture(voice::Capture capture) : capture_(std::move(capture)) {}
  void shutdown() override { capture_.shutdown(); }

 private:
  voice::Capture capture_;
};

}  // namespace

VoiceMicrophone::VoiceMicrophone(std::shared_ptr<platform::AudioHost> host, std::shared_ptr<platform::MicAccess> access)
    : host_(std::move(host)), access_(std::move(access)) {}

support::Result<void, voice::MicError> VoiceMicrophone::ensure_access() { return voice::ensure_mic_access(*access_); }

support::Result<std::unique_ptr<RunningCapture>, voice::MicError> VoiceMicrophone::start(
    voice::SamplesCallback on_samples, voice::MicErrorCallback on_error) {
  // The host is passed without being moved from, so the same microphone can start again later. The
  // nullopt names no particular device, which selects the default input.
  auto capture = voice::Capture::start(host_, std::nullopt, std::move(on_samples), std::move(on_error));
  // The error stays a typed MicError here; Recording::start turns it into text.
  if (!capture) return std::move(capture).take_error();
  return std::unique_ptr<RunningCapture>(std::make_unique<VoiceCapture>(std::move(*capture)));
}

}  // namespace tessik::dictation
