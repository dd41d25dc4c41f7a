// The ids of the calls this computer has handled for one caller, the newest
// kept. A cloud call handed out a second time (its result could not be
// posted, or the agent loop restarted while it ran) is known by its id and
// does not run again; a page's call that the log already holds a line for is
// past its approval card.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tessik::runtime {

// How many ids each record keeps: far more calls than the cloud hands out
// again, or a page keeps waiting.
inline constexpr std::size_t kHandledCallIds = 1024;

// Thread-safe; its lock is held only inside its own calls.
class HandledCalls {
 public:
  explicit HandledCalls(std::size_t capacity = kHandledCallIds) : capacity_(capacity) {}

  // Adds the id as the newest, dropping the oldest beyond the capacity.
  // False when the id is held already: it was handled before.
  bool add(std::string_view id);
  bool contains(std::string_view id) const;

  // Ids handled before this record existed, oldest first.
  void add_all(std::span<const std::string> ids);

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<std::string> order_;  // oldest first
  std::unordered_set<std::string> ids_;
};

}  // namespace tessik::runtime
