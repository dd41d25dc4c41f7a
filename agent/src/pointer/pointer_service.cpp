/*
 * Runs the marker timeline in one coroutine, so Core needs no lock. Handles put commands into a
 * channel; the actor serves them, sleeps until the core's next deadline or a new command, and
 * passes the resulting effects to the sink. A show command carries a one-use reply back to the
 * waiting requester, while a clear command gets no answer.
 */
#include "pointer/pointer_service.h"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>

namespace tessik::pointer {

namespace detail {

struct ReplySlot {
  // Room for one message lets the actor answer without waiting, even before the requester has
  // begun to receive.
  explicit ReplySlot(const support::asio::any_io_executor& executor) : channel(executor, 1) {}
  // The refusal's text, or none when the request was accepted.
  support::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<std::string>)> channel;
};

// Runs with a slot only when the command was dropped unanswered; closing the channel then wakes
// the requester with an error. A moved-from or answered replier has no slot left.
Replier::~Replier() {
  if (slot_) slot_->channel.close();
}

void Replier::answer(const Status& answer) {
  if (!slot_) return;
  std::optional<std::string> refusal;
  if (!answer) refusal = answer.error();
  slot_->channel.try_send(boost::system::error_code{}, std::move(refusal));
  // Gives up the slot so that a second answer does nothing and the destructor does not close the
  // channel.
  slot_.reset();
}

}  // namespace detail

namespace {

namespace asio = support::asio;
using asio::experimental::awaitable_operators::operator||;
using detail::Command;

constexpr std::string_view kNotAvailable = "the on-screen marker is not available";
// A deadline further off than this is waited for in steps of it.
constexpr std::uint64_t kLongestWaitMs = 24ull * 60 * 60 * 1000;

// The sink's check comes first, so a point it refuses does not count against the rate limit.
void serve(PointerSink& sink, Core& core, const Clock& clock, Command command) {
  if (auto* show = std::get_if<detail::ShowCommand>(&command)) {
    Status answer = sink.check(show->x, show->y);
    if (answer) answer = core.request(clock.now_ms(), std::move(show->label), show->x, show->y);
    show->reply.answer(answer);
    return;
  }
  apply(sink, core, core.clear(std::get<detail::ClearCommand>(command).reason));
}

support::awaitable<void> run_actor(support::UnboundedReceiver<Command> commands, std::shared_ptr<PointerSink> sink,
                                   std::shared_ptr<const Clock> clock, std::shared_ptr<const HoldSetting> hold,
                                   std::shared_ptr<support::Sleeper> sleeper) {
  Core core;
  for (;;) {
    // Waiting commands go before the timer, so a clear already queued cancels a marker that has
    // just come due.
    if (auto command = commands.try_receive()) {
      serve(*sink, core, *clock, std::move(*command));
      continue;
    }
    // Reached only with no command left to take; the last clear removes a marker still shown and
    // releases Esc before the actor ends.
    if (commands.finished()) {
      apply(*sink, core, core.clear(ClearReason::KillSwitch));
      co_return;
    }
    const auto deadline = core.deadline();
    if (!deadline) {
      co_await commands.wait();
      continue;
    }
    const std::uint64_t now = clock->now_ms();
    // A deadline already reached skips the sleep, which also keeps the subtraction below from
    // wrapping around.
    bool timer = *deadline <= now;
    if (!timer) {
      // A wait cut to 24 hours is harmless: tick finds nothing due, and the loop computes the rest
      // anew.
      const auto wait = std::chrono::milliseconds(std::min(*deadline - now, kLongestWaitMs));
      const auto first = co_await (sleeper->sleep(wait) || commands.wait());
      // Index 0 means the sleep finished first; otherwise the loop goes round to take the command.
      timer = first.index() == 0;
    }
    if (timer) {
      // Read just before the tick because tick fixes the new marker's expiry from it; a marker
      // already shown keeps its old one.
      core.set_hold(hold->load());
      apply(*sink, core, core.tick(clock->now_ms()));
    }
  }
}

}  // namespace

PointerService PointerService::start_with_hold(const asio::any_io_executor& executor, std::shared_ptr<PointerSink> sink,
                                               std::shared_ptr<const Clock> clock,
                                               std::shared_ptr<const HoldSetting> hold,
                                               std::shared_ptr<support::Sleeper> sleeper) {
  if (!sleeper) sleeper = std::make_shared<support::SteadySleeper>();
  // The actor races its timer against the channel, which belongs on a strand
  // of its own (not the strand of whichever call started it).
  asio::any_io_executor base = executor;
  // Unwraps a strand to the executor beneath it, so the actor is not serialized with the caller's
  // other work.
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) base = strand->get_inner_executor();
  const auto strand = asio::make_strand(base);
  auto [sender, receiver] = support::make_unbounded_channel<Command>();
  asio::co_spawn(strand,
                 run_actor(std::move(receiver), std::move(sink), std::move(clock), std::move(hold), std::move(sleeper)),
                 asio::detached);
  return PointerService(std::move(sender));
}

support::awaitable<Status> PointerService::show(std::string label, double x, double y) const {
  auto slot = std::make_shared<detail::ReplySlot>(co_await asio::this_coro::executor);
  // The replier is moved into the command, so its fate follows the command's, while this coroutine
  // keeps its own share of the slot to receive on.
  if (!sender_.send(detail::ShowCommand{std::move(label), x, y, detail::Replier(slot)}))
    co_return fail("{}", kNotAvailable);
  boost::system::error_code ec;
  auto refusal = co_await slot->channel.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail("{}", kNotAvailable);
  if (refusal) co_return Error{std::move(*refusal)};
  co_return Status{};
}

// A failed send is ignored, as an actor that has ended has already cleared its marker.
void PointerService::clear(ClearReason reason) const { (void)sender_.send(detail::ClearCommand{reason}); }

void apply(PointerSink& sink, Core& core, std::vector<Effect> effects) {
  // A queue, because a failed show adds a further effect while the list is being run.
  std::deque<Effect> queue(std::make_move_iterator(effects.begin()), std::make_move_iterator(effects.end()));
  while (!queue.empty()) {
    Effect effect = std::move(queue.front());
    queue.pop_front();
    if (const auto* show = std::get_if<ShowMarker>(&effect)) {
      if (auto drawn = sink.show(*show); !drawn) {
        std::fprintf(stderr, "pointer: could not draw the marker: %s\n", drawn.error().c_str());
        // Forgetting the marker stops a later timeout from clearing something that was never
        // drawn. Esc is released only if the core still held that marker.
        if (core.forget_if_shown(show->id)) queue.emplace_back(EscapeRelease{});
      }
    } else if (const auto* clear = std::get_if<ClearMarker>(&effect)) {
      sink.clear(clear->id, clear->reason);
    } else if (std::holds_alternative<EscapeRegister>(effect)) {
      sink.escape_register();
    } else {
      sink.escape_release();
    }
  }
}

}  // namespace tessik::pointer
