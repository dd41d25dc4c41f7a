// The heads-up strip as dictation drives it: shown when a dictation begins
// listening, hidden when it ends, and never hidden for a dictation that a
// newer one has since replaced on it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "desktop/dictation/services.h"

namespace tessik::desktop::dictation {

class HeadsUp {
 public:
  // `services` outlives this.
  explicit HeadsUp(const Services& services) : services_(services) {}

  // Shows the strip for this dictation.
  void listening(const std::string& id);
  // Hides it now if it shows this dictation.
  void ended(const std::string& id);
  // Hides it after the delay if it still shows what it shows now. An empty
  // id is a press that could not begin: the strip comes up to say why.
  void failed(const std::string& id);
  // A dictation dropped unseen: the strip goes if it shows it and forgets it.
  void dropped(const std::string& id);

 private:
  const Services& services_;

  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::string owner_;
};

}  // namespace tessik::desktop::dictation
