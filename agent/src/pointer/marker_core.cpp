/*
 * Keeps the marker timeline as plain state and returns effects for the caller to run in order. A
 * request only fills the pending slot; tick turns it into the shown marker once it is due, and
 * deadline says when tick is next needed. Times come in as arguments, so no clock is read here.
 */
#include "pointer/marker_core.h"

#include <algorithm>
#include <limits>

namespace tessik::pointer {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A time later than now counts as no time ago.
std::uint64_t age(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

Status Core::request(std::uint64_t now, std::string label, double x, double y) {
  while (!recent_.empty() && age(now, recent_.front()) >= kRateWindowMs) recent_.pop_front();
  // A refused request is not recorded, so retrying does not prolong the refusal: a slot frees up
  // once the oldest accepted request is 60000 ms old.
  if (recent_.size() >= kRequestsPerWindow)
    return fail("too many markers in the last minute; describe the place in words instead");
  recent_.push_back(now);
  if (pending_) {
    pending_->label = std::move(label);
    pending_->x = x;
    pending_->y = y;
  } else {
    // Requests at 1000 and 1200 ms give one marker at 1250, with the second one's label and place.
    pending_ = Pending{std::move(label), x, y, saturating_add(now, kShowDelayMs)};
  }
  return {};
}

std::vector<Effect> Core::tick(std::uint64_t now) {
  std::vector<Effect> effects;
  if (shown_ && now >= shown_->expiry) {
    effects.emplace_back(ClearMarker{shown_->id, ClearReason::Timeout});
    effects.emplace_back(EscapeRelease{});
    shown_.reset();
  }
  if (pending_ && now >= pending_->due) {
    Pending next = std::move(*pending_);
    pending_.reset();
    // A replacement keeps Esc registered. If the old marker expired in this same tick, Esc was
    // just released and must be registered again.
    if (shown_)
      effects.emplace_back(ClearMarker{shown_->id, ClearReason::Replaced});
    else
      effects.emplace_back(EscapeRegister{});
    const std::uint64_t id = ++last_id_;
    shown_ = Shown{id, saturating_add(now, hold_)};
    effects.emplace_back(ShowMarker{std::move(next.label), id, next.x, next.y, hold_});
  }
  return effects;
}

std::vector<Effect> Core::clear(ClearReason reason) {
  std::vector<Effect> effects;
  pending_.reset();
  if (shown_) {
    effects.emplace_back(ClearMarker{shown_->id, reason});
    effects.emplace_back(EscapeRelease{});
    shown_.reset();
  }
  return effects;
}

std::optional<std::uint64_t> Core::deadline() const {
  std::optional<std::uint64_t> due;
  if (shown_) due = shown_->expiry;
  if (pending_) due = due ? std::min(*due, pending_->due) : pending_->due;
  return due;
}

void Core::set_hold(std::uint64_t setting) { hold_ = std::clamp(setting, kSmallestHoldMs, kLargestHoldMs); }

// The id must match so that a failed drawing cannot drop a different marker.
bool Core::forget_if_shown(std::uint64_t id) {
  if (!shown_ || shown_->id != id) return false;
  shown_.reset();
  return true;
}

}  // namespace tessik::pointer
