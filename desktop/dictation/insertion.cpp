/*
 * Runs one paste at a time under the process-wide paste lock, publishing a fresh cancel flag that
 * stop() can set from another thread. mutex_ guards only the pointer to that flag and is not held
 * while pasting, so stop() need not wait for the paste.
 */
#include "desktop/dictation/insertion.h"

#include "desktop/dictation/typing_stop.h"
#include "dictation/paste/paste_lock.h"
#include "support/text.h"

namespace tessik::desktop::dictation {

Status Insertion::paste(const std::optional<tessik::dictation::TargetApp>& target, const std::string& text) {
  std::lock_guard paste(tessik::dictation::paste_lock());
  // A stop from now on reaches this paste, the one that holds the lock.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    typing_cancelled_ = cancelled;
  }
  // Noted before refocusing, so a kill switch turned on during the refocus counts too.
  const auto stop = typing_stop(cancelled, services_.kill_switch_since ? services_.kill_switch_since() : nullptr);
  Status outcome;
  if (target) outcome = services_.apps->refocus(*target);
  // A failed refocus skips the paste; empty text only refocuses.
  if (outcome && !text.empty()) {
    if (support::count_chars(text) > tessik::dictation::kMaxPasteChars)
      outcome = tessik::fail("text is longer than {} characters", tessik::dictation::kMaxPasteChars);
    else
      outcome = services_.apps->paste_text(text, stop);
  }
  std::lock_guard lock(mutex_);
  typing_cancelled_.reset();
  return outcome;
}

void Insertion::stop() {
  std::lock_guard lock(mutex_);
  if (typing_cancelled_) typing_cancelled_->store(true);
}

}  // namespace tessik::desktop::dictation
