/*
 * Remembers a bounded set of ids, pairing a hash set for lookup with a queue for age.
 */
#include "runtime/handled_calls.h"

namespace tessik::runtime {

bool HandledCalls::add(std::string_view id) {
  std::lock_guard lock(mutex_);
  // A repeated id keeps its old place in the queue, so it is not renewed.
  if (!ids_.emplace(id).second) return false;
  order_.emplace_back(id);
  while (order_.size() > capacity_) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

bool HandledCalls::contains(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(std::string(id));
}

void HandledCalls::add_all(std::span<const std::string> ids) {
  for (const auto& id : ids) (void)add(id);
}

}  // namespace tessik::runtime
