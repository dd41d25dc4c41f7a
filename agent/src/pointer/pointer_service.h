// The pointer service: at most one on-screen marker at a time, drawn through
// the shell's `PointerSink`. One actor task owns the marker timeline
// (`Core`) and serves commands from an unbounded channel in the order they
// were sent; `PointerService` is the cheap handle that sends them. The actor
// ends, clearing its marker with "kill_switch", once every handle is gone.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "pointer/clear_reason.h"
#include "pointer/marker_core.h"
#include "pointer/pointer_sink.h"
#include "support/async.h"
#include "support/result.h"
#include "support/time.h"
#include "support/unbounded_channel.h"

namespace tessik::pointer {

// The service reads times from the wall clock of the support library.
using Clock = support::Clock;
using SystemClock = support::SystemClock;

// The hold of the next marker in milliseconds, owned by the tool runtime
// (8000, or 30000 while a walkthrough runs) and read by the actor.
using HoldSetting = std::atomic<std::uint64_t>;

namespace detail {
struct ReplySlot;

// Answers a show command once; dropping it unanswered tells the requester
// that the service is gone.
class Replier {
 public:
  explicit Replier(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
  Replier(Replier&&) noexcept = default;
  Replier& operator=(Replier&&) noexcept = default;
  Replier(const Replier&) = delete;
  Replier& operator=(const Replier&) = delete;
  ~Replier();
  void answer(const Status& answer);

 private:
  std::shared_ptr<ReplySlot> slot_;
};

struct ShowCommand {
  std::string label;
  double x = 0;
  double y = 0;
  Replier reply;
};
struct ClearCommand {
  ClearReason reason;
};
using Command = std::variant<ShowCommand, ClearCommand>;
}  // namespace detail

class PointerService {
 public:
  // Starts the actor on a strand of `executor` and returns its first handle.
  // Without a sleeper the actor waits on the steady clock.
  static PointerService start_with_hold(const support::asio::any_io_executor& executor,
                                        std::shared_ptr<PointerSink> sink, std::shared_ptr<const Clock> clock,
                                        std::shared_ptr<const HoldSetting> hold,
                                        std::shared_ptr<support::Sleeper> sleeper = nullptr);

  // Asks for a marker at a global point. Success means accepted: the marker
  // is drawn 250 ms after the first request of a burst unless something
  // clears it first. Errors: the sink's check, "too many markers in the last
  // minute; describe the place in words instead", and "the on-screen marker
  // is not available" once the actor has ended.
  support::awaitable<Status> show(std::string label, double x, double y) const;

  // Clears the marker (and drops a pending request); returns at once.
  void clear(ClearReason reason) const;

 private:
  explicit PointerService(support::UnboundedSender<detail::Command> sender) : sender_(std::move(sender)) {}
  support::UnboundedSender<detail::Command> sender_;
};

// Runs the effects on the sink in order. A marker that cannot be drawn is
// written to standard error ("pointer: could not draw the marker: {}") and
// forgotten, and Esc is released.
void apply(PointerSink& sink, Core& core, std::vector<Effect> effects);

}  // namespace tessik::pointer
