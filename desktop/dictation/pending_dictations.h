// The finished recordings that wait for their text, by dictation id. One
// lock; a dictation left waiting too long is dropped by the next store or
// take, and handed to `on_dropped` once the lock is let go.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/dictation/mode.h"
#include "dictation/paste/target_app.h"
#include "support/result.h"
#include "support/time.h"

namespace tessik::desktop::dictation {

using tessik::dictation::TargetApp;

// A pending dictation expires once this many whole seconds have passed.
inline constexpr std::uint64_t kPendingLifetimeSeconds = 120;

inline constexpr std::string_view kExpiredOrInserted = "this dictation has expired or was already inserted";

// A finished recording waiting for its text.
struct Pending {
  std::optional<TargetApp> target;
  std::optional<std::string> selection;
  std::optional<std::vector<float>> samples;  // none once handed to a recognizer
  std::uint64_t created_ms = 0;               // monotonic
  std::uint64_t duration_ms = 0;
  Mode mode = Mode::Dictate;
  bool resume_voice = false;
  bool truncated = false;
};

class PendingDictations {
 public:
  using OnDropped = std::function<void(const std::string& id, const Pending& pending)>;
  PendingDictations(std::shared_ptr<const support::Clock> monotonic, OnDropped on_dropped)
      : monotonic_(std::move(monotonic)), on_dropped_(std::move(on_dropped)) {}

  // Stamped with the time now; replaces one of the same id.
  void store(const std::string& id, Pending pending);
  // Out for good.
  Result<Pending> take(const std::string& id);
  // Runs `fn` on the one waiting under `id`, with the lock held; false when
  // there is none.
  bool with(const std::string& id, const std::function<void(Pending&)>& fn);
  std::size_t size() const;

 private:
  std::vector<std::pair<std::string, Pending>> drop_expired_locked();
  void report(const std::vector<std::pair<std::string, Pending>>& dropped) const;

  const std::shared_ptr<const support::Clock> monotonic_;
  const OnDropped on_dropped_;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Pending> pending_;
};

}  // namespace tessik::desktop::dictation
