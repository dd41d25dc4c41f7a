/*
 * Hands a single recording between the callers that begin, meter and end it. A begin that claim()
 * accepts must then call exactly one of store() or abandon(), since each lowers beginning_ by one.
 * The methods that end a recording move it out, so the caller can stop it without holding the
 * lock.
 */
#include "desktop/dictation/capture.h"

#include <utility>

namespace tessik::desktop::dictation {

Capture::~Capture() {
  std::optional<Active> taken = take();
  if (taken) taken->stop->store(true);
  // `taken` goes here, with no lock held: its meter's last pass may still be
  // waiting for the lock.
}

bool Capture::claim() {
  std::lock_guard lock(mutex_);
  // Only a stored recording refuses: two begins can both pass here, and the later store replaces
  // the earlier.
  if (active_) return false;
  ++beginning_;
  return true;
}

void Capture::abandon() {
  std::lock_guard lock(mutex_);
  if (--beginning_ == 0) release_waiting_ = false;
}

Capture::Stored Capture::store(Active active) {
  Stored out;
  std::lock_guard lock(mutex_);
  if (active_) {
    // This begin found voice already paused by the one it replaces.
    active.resume_voice = active.resume_voice || active_->resume_voice;
    out.replaced = std::move(active_);
  }
  active_ = std::move(active);
  out.release_waiting = release_waiting_;
  // The first store uses up the release, so with two begins open the second recording is not ended
  // by it.
  if (--beginning_ == 0 || out.release_waiting) release_waiting_ = false;
  return out;
}

void Capture::attach(const std::string& id, std::unique_ptr<MeterThread>& meter) {
  std::lock_guard lock(mutex_);
  if (active_ && active_->id == id) active_->meter = std::move(meter);
}

std::optional<Active> Capture::take_on_release() {
  std::lock_guard lock(mutex_);
  if (!active_ && beginning_ > 0) release_waiting_ = true;
  return std::exchange(active_, std::nullopt);
}

std::optional<Active> Capture::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(active_, std::nullopt);
}

std::optional<float> Capture::level(const std::string& id) const {
  std::lock_guard lock(mutex_);
  if (!active_ || active_->id != id) return std::nullopt;
  return active_->recording->level();
}

bool Capture::recording() const {
  std::lock_guard lock(mutex_);
  return active_.has_value();
}

}  // namespace tessik::desktop::dictation
