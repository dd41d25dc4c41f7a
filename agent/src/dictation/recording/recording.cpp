/*
 * Collects microphone audio for one recording and hands it over at the end. Recording::start
 * connects two capture callbacks to a shared RecordingBuffer, whose mutex separates them from
 * level() and take(). Finishing must stop the capture before emptying the buffer, so that no late
 * run is lost.
 */
#include "dictation/recording/recording.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessik::dictation {

void RecordingBuffer::append(std::span<const float> run) {
  std::lock_guard lock(mutex_);
  // The comparison keeps the unsigned subtraction from wrapping. With 5,759,000 samples held, a
  // run of 1,600 has room for 1,000: those are kept and the recording is marked truncated.
  const std::size_t room = samples_.size() >= kRecordingCapSamples ? 0 : kRecordingCapSamples - samples_.size();
  if (run.size() > room) truncated_ = true;
  const std::size_t kept = std::min(run.size(), room);
  samples_.insert(samples_.end(), run.begin(), run.begin() + static_cast<std::ptrdiff_t>(kept));
}

void RecordingBuffer::note_error(voice::MicError error) {
  std::lock_guard lock(mutex_);
  if (!error_) error_ = std::move(error);
}

float RecordingBuffer::level() const {
  std::lock_guard lock(mutex_);
  // A recording shorter than the window is measured over what it has; with 4,000 samples the loop
  // covers indexes 2,400 to 3,999.
  const std::size_t k = std::min(samples_.size(), kLevelSamples);
  if (k == 0) return 0.0f;
  double sum = 0;
  for (std::size_t i = samples_.size() - k; i < samples_.size(); ++i) {
    const double s = samples_[i];
    sum += s * s;
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(k)));
}

RecordingBuffer::Contents RecordingBuffer::take() {
  std::lock_guard lock(mutex_);
  Contents out{std::move(samples_), std::move(error_), truncated_};
  // A moved-from vector has unspecified contents and a moved-from optional still holds a value, so
  // both are cleared explicitly.
  samples_ = {};
  error_.reset();
  truncated_ = false;
  return out;
}

Result<std::unique_ptr<Recording>> Recording::start(Microphone& microphone, const support::Clock& clock) {
  if (auto access = microphone.ensure_access(); !access) return Error{access.failure().text()};
  auto buffer = std::make_shared<RecordingBuffer>();
  // Each callback owns a share of the buffer, so it stays alive for as long as the capture keeps
  // the callbacks.
  auto capture = microphone.start([buffer](std::span<const float> run) { buffer->append(run); },
                                  [buffer](voice::MicError error) { buffer->note_error(std::move(error)); });
  if (!capture) return Error{capture.failure().text()};
  // The constructor reads the start time, so waiting for permission and opening the stream do not
  // count towards the duration.
  return std::unique_ptr<Recording>(new Recording(std::move(*capture), std::move(buffer), clock));
}

Recording::Recording(std::unique_ptr<RunningCapture> capture, std::shared_ptr<RecordingBuffer> buffer,
                     const support::Clock& clock)
    : capture_(std::move(capture)), buffer_(std::move(buffer)), clock_(clock), started_ms_(clock.now_ms()) {}

Recording::~Recording() {
  // After finish() the pointer is null, so the capture is not shut down twice.
  if (capture_) capture_->shutdown();
}

std::uint64_t Recording::elapsed_ms() const {
  const std::uint64_t now = clock_.now_ms();
  return now > started_ms_ ? now - started_ms_ : 0;
}

Result<FinishedRecording> Recording::finish() {
  if (capture_) {
    capture_->shutdown();
    capture_.reset();
  }
  // Read after the shutdown, so it includes the time stopping took. It is clock time, not sample
  // count, and goes on growing past the cap when the recording is truncated.
  const std::uint64_t duration = elapsed_ms();
  auto contents = buffer_->take();
  // An error that came alongside some audio is dropped, and the samples are returned as a success.
  if (contents.samples.empty() && contents.error) return Error{contents.error->text()};
  return FinishedRecording{std::move(contents.samples), duration, contents.truncated};
}

}  // namespace tessik::dictation
