// A dictation's final text pasted into the application it was spoken for,
// one paste at a time across the process, and the stop of the text being
// typed now. One lock, for that stop.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/dictation/services.h"
#include "dictation/paste/target_app.h"

namespace tessik::desktop::dictation {

class Insertion {
 public:
  // `services` outlives this.
  explicit Insertion(const Services& services) : services_(services) {}

  // Brings `target` (none: the application in front) back to the front and
  // pastes `text` there; blocks until it is in or has failed. A stop or the
  // kill switch ends typing key by key.
  Status paste(const std::optional<tessik::dictation::TargetApp>& target, const std::string& text);
  // Stops the text being typed now, if any.
  void stop();

 private:
  const Services& services_;

  std::mutex mutex_;
  std::shared_ptr<std::atomic<bool>> typing_cancelled_;
};

}  // namespace tessik::desktop::dictation
