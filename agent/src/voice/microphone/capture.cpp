/*
 * Opens a microphone stream on a thread of its own and keeps it there until shutdown. The thread
 * reports over a channel how the opening went, so start returns only once the stream is open or
 * has failed. After that it waits on a condition variable, while the stream's callbacks convert
 * the data and pass it on. Shutdown raises the stop flag and wakes the thread, which then destroys
 * the stream.
 */
#include "voice/microphone/capture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "voice/audio/mic_converter.h"
#include "voice/threads/channel.h"
#include "voice/threads/named_thread.h"

namespace tessik::voice {

using platform::AudioErrorKind;

// Where the capture thread waits, owning the stream, until shutdown.
struct Capture::Parking {
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<bool> stop{false};
};

namespace {

using OpenResult = support::Result<std::unique_ptr<platform::AudioStream>, MicError>;

OpenResult open_input(platform::AudioHost& host, const std::optional<std::string>& name, SamplesCallback on_samples,
                      MicErrorCallback on_error) {
  auto found = host.find_input(name);
  if (!found) return mic_open_error(found.failure());
  // The search can succeed and still find nothing. A missing named device is reported by its name,
  // a missing default as no device.
  if (!*found) {
    if (name) return MicError::other(fmt::format("microphone '{}' was not found", *name));
    return MicError::no_device();
  }
  const platform::InputDevice& device = **found;
  const platform::StreamConfig config = device.config;
  using platform::SampleFormat;
  if (config.format != SampleFormat::F32 && config.format != SampleFormat::I16 && config.format != SampleFormat::U16)
    return MicError::other(
        fmt::format("unsupported microphone sample format {}", platform::format_name(config.format)));
  auto converter = MicConverter::create(config);
  if (!converter) return MicError::other(converter.error());

  platform::InputCallbacks callbacks;
  callbacks.data = [converter = std::make_shared<MicConverter>(std::move(*converter)),
                    on_samples = std::move(on_samples)](std::span<const std::byte> data) {
    on_samples(converter->convert(data));
  };
  callbacks.error = [on_error = std::move(on_error)](platform::AudioError error) {
    // Kinds that mic_stream_error maps to nothing do not reach the caller's callback.
    if (auto mapped = mic_stream_error(error)) on_error(std::move(*mapped));
  };
  auto stream = host.open_input(device, config, std::move(callbacks));
  if (!stream) return mic_open_error(stream.failure());
  return std::move(*stream);
}

}  // namespace

support::Result<Capture, MicError> Capture::start(std::shared_ptr<platform::AudioHost> host,
                                                  std::optional<std::string> device, SamplesCallback on_samples,
                                                  MicErrorCallback on_error) {
  // Owned jointly with the thread, so the mutex and the flag stay alive for it even if shutdown
  // detaches it.
  auto parking = std::make_shared<Parking>();
  auto [report, reports] = channel<support::Result<void, MicError>>();
  auto thread = start_named_thread(
      "voice-input", [host = std::move(host), device = std::move(device), on_samples = std::move(on_samples),
                      on_error = std::move(on_error), parking, report = std::move(report)]() mutable {
        try {
          auto stream = open_input(*host, device, std::move(on_samples), std::move(on_error));
          if (!stream) {
            report.send(std::move(stream).take_error());
            return;
          }
          report.send({});
          {
            std::unique_lock lock(parking->mutex);
            // The flag is tested before the first wait, so a stop raised early is not missed, and
            // a spurious wake-up goes back to waiting.
            parking->wake.wait(lock, [&] { return parking->stop.load(std::memory_order_acquire); });
          }
          stream->reset();  // the stream stops on the thread that made it
        } catch (...) {
          // Ends the thread; an open that never reported shows as "audio input thread exited".
        }
      });
  if (!thread) return MicError::other("cannot start audio input thread: " + thread.error());

  // Blocks until the thread has reported; no value means it ended without doing so.
  auto outcome = reports.recv();
  if (outcome && outcome->ok()) return Capture(std::move(parking), std::move(*thread));
  thread->join();  // it has ended, or is about to
  if (!outcome) return MicError::other("audio input thread exited");
  return std::move(*outcome).take_error();
}

Capture::Capture(std::shared_ptr<Parking> parking, std::thread thread)
    : parking_(std::move(parking)), thread_(std::move(thread)) {}

Capture::Capture(Capture&&) noexcept = default;

Capture& Capture::operator=(Capture&& other) noexcept {
  if (this != &other) {
    // The own thread has to be ended first: assigning over a joinable std::thread terminates the
    // process.
    shutdown();
    parking_ = std::move(other.parking_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Capture::~Capture() { shutdown(); }

void Capture::shutdown() {
  // Covers a second call and a moved-from object, whose parking_ is null and must not be touched.
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(parking_->mutex);
    // Set under the mutex so that it cannot fall between the thread's test of the flag and its
    // wait, which would lose the wake-up.
    parking_->stop.store(true, std::memory_order_release);
  }
  parking_->wake.notify_all();
  join_or_detach(thread_);
}

std::optional<MicError> mic_stream_error(const platform::AudioError& error) {
  switch (error.kind) {
    case AudioErrorKind::RouteChanged:
    case AudioErrorKind::RealtimeDenied:
    case AudioErrorKind::Xrun:
      // These kinds are not passed on as microphone failures; all others are mapped the same way
      // as errors on opening.
      return std::nullopt;
    default:
      return mic_open_error(error);
  }
}

MicError mic_open_error(const platform::AudioError& error) {
  switch (error.kind) {
    case AudioErrorKind::DeviceNotAvailable:
      return MicError::no_device();
    case AudioErrorKind::PermissionDenied:
      return MicError::permission_denied();
    default:
      return MicError::other("microphone error: " + error.text());
  }
}

std::vector<std::string> input_devices(platform::AudioHost& host) {
  auto names = host.input_device_names();
  // A failed listing looks the same to the caller as a machine without microphones.
  if (!names) return {};
  return std::move(*names);
}

}  // namespace tessik::voice
