#include "tools/permit.h"

#include <mutex>

namespace tessik::tools {

struct Permit::State {
  std::mutex mutex;
  support::MayGoOn withdrawn_by;
  std::optional<std::string> reason;
  bool acted = false;
  bool withdrawn_while_acting = false;
  std::optional<ApprovedWindow> approved_window;  // set once, before any copy
};

Permit::Permit() : Permit(support::MayGoOn{}) {}

Permit::Permit(support::MayGoOn withdrawn, std::optional<ApprovedWindow> approved_window)
    : state_(std::make_shared<State>()) {
  state_->withdrawn_by = std::move(withdrawn);
  state_->approved_window = std::move(approved_window);
}

Status Permit::look(bool acting) const {
  // One lock for the look and the step's mark: a stop either comes first
  // and the step is not taken, or comes after and finds the step begun.
  std::lock_guard lock(state_->mutex);
  if (!state_->reason) {
    if (auto go_on = support::ask(state_->withdrawn_by); !go_on) {
      state_->reason = std::move(go_on).take_error().message;
      state_->withdrawn_while_acting = state_->acted;
    }
  }
  if (state_->reason) return Error{*state_->reason};
  if (acting) state_->acted = true;
  return {};
}

const std::optional<ApprovedWindow>& Permit::approved_window() const { return state_->approved_window; }

Status Permit::check() const { return look(false); }

Status Permit::act() const { return look(true); }

bool Permit::withdraw(std::string reason) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->reason) {
    state_->reason = std::move(reason);
    state_->withdrawn_while_acting = state_->acted;
  }
  return state_->withdrawn_while_acting;
}

std::optional<std::string> Permit::withdrawn_while_acting() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->withdrawn_while_acting) return std::nullopt;
  return state_->reason;
}

}  // namespace tessik::tools
