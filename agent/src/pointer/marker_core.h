// The marker timeline of the pointer service, without any task or timer:
// which requests are accepted (at most 20 in any 60 s), how a burst of
// requests becomes one marker 250 ms after its first request, how long a
// marker stays, and what the sink must do at each moment. The service's
// actor owns one and feeds it the clock's time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pointer/clear_reason.h"
#include "pointer/pointer_sink.h"
#include "support/result.h"

namespace tessik::pointer {

inline constexpr std::uint64_t kShowDelayMs = 250;
inline constexpr std::uint64_t kRateWindowMs = 60'000;
inline constexpr std::size_t kRequestsPerWindow = 20;
inline constexpr std::uint64_t kSmallestHoldMs = 8'000;
inline constexpr std::uint64_t kLargestHoldMs = 30'000;

struct ClearMarker {
  std::uint64_t id = 0;
  ClearReason reason = ClearReason::Dismissed;
  bool operator==(const ClearMarker&) const = default;
};
struct EscapeRegister {
  bool operator==(const EscapeRegister&) const = default;
};
struct EscapeRelease {
  bool operator==(const EscapeRelease&) const = default;
};

// One call the sink must get.
using Effect = std::variant<ShowMarker, ClearMarker, EscapeRegister, EscapeRelease>;

class Core {
 public:
  // Accepts a request made at `now`, or refuses it with "too many markers in
  // the last minute; describe the place in words instead" (nothing changes
  // then). A request while one is pending takes its place but keeps its due
  // time.
  Status request(std::uint64_t now, std::string label, double x, double y);

  // What is due at `now`: the shown marker's expiry (Clear "timeout", Esc
  // released), then the pending request (Clear "replaced" of a marker still
  // shown, else Esc registered; then the new marker).
  std::vector<Effect> tick(std::uint64_t now);

  // Drops the pending request; a shown marker is cleared with `reason` and
  // Esc released.
  std::vector<Effect> clear(ClearReason reason);

  // The next moment something is due: the earlier of the shown marker's
  // expiry and the pending request's due time.
  std::optional<std::uint64_t> deadline() const;

  // The hold of the next marker: the setting, kept within 8000 to 30000 ms.
  void set_hold(std::uint64_t setting);
  std::uint64_t hold() const { return hold_; }

  // Forgets the shown marker if it has this id (its drawing failed); true
  // when it did.
  bool forget_if_shown(std::uint64_t id);

 private:
  struct Shown {
    std::uint64_t id;
    std::uint64_t expiry;
  };
  struct Pending {
    std::string label;
    double x;
    double y;
    std::uint64_t due;
  };

  std::optional<Shown> shown_;
  std::deque<std::uint64_t> recent_;
  std::optional<Pending> pending_;
  std::uint64_t last_id_ = 0;
  std::uint64_t hold_ = kSmallestHoldMs;
};

}  // namespace tessik::pointer
