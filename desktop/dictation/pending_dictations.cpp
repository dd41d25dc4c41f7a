/*
 * Holds pending dictations in a map under one mutex and sweeps out expired ones on store and take,
 * without a timer. Dropped entries are moved out under the lock and reported after it is released,
 * so the callback may use this object again.
 */
#include "desktop/dictation/pending_dictations.h"

namespace tessik::desktop::dictation {

std::vector<std::pair<std::string, Pending>> PendingDictations::drop_expired_locked() {
  std::vector<std::pair<std::string, Pending>> dropped;
  const std::uint64_t now = monotonic_->now_ms();
  for (auto it = pending_.begin(); it != pending_.end();) {
    // A clock reading not past the stamp counts as age 0; the unsigned subtraction would otherwise
    // wrap to a huge age.
    const std::uint64_t age_ms = now > it->second.created_ms ? now - it->second.created_ms : 0;
    // Whole seconds: 119,999 ms gives 119 and stays, 120,000 ms gives 120 and is dropped.
    if (age_ms / 1000 >= kPendingLifetimeSeconds) {
      dropped.emplace_back(it->first, std::move(it->second));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return dropped;
}

void PendingDictations::report(const std::vector<std::pair<std::string, Pending>>& dropped) const {
  for (const auto& [id, pending] : dropped) on_dropped_(id, pending);
}

void PendingDictations::store(const std::string& id, Pending pending) {
  std::vector<std::pair<std::string, Pending>> dropped;
  {
    std::lock_guard lock(mutex_);
    // Swept before inserting, so an expired entry of the same id is reported, while a live one is
    // replaced unreported.
    dropped = drop_expired_locked();
    pending.created_ms = monotonic_->now_ms();
    pending_.insert_or_assign(id, std::move(pending));
  }
  report(dropped);
}

Result<Pending> PendingDictations::take(const std::string& id) {
  std::optional<Pending> taken;
  std::vector<std::pair<std::string, Pending>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = drop_expired_locked();
    if (auto it = pending_.find(id); it != pending_.end()) {
      taken = std::move(it->second);
      pending_.erase(it);
    }
  }
  report(dropped);
  if (!taken) return Error{std::string(kExpiredOrInserted)};
  return std::move(*taken);
}

// Does not sweep, so an expired entry may still be found. `fn` must not call back into this
// object: the mutex is not recursive.
bool PendingDictations::with(const std::string& id, const std::function<void(Pending&)>& fn) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return false;
  fn(it->second);
  return true;
}

std::size_t PendingDictations::size() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace tessik::desktop::dictation
