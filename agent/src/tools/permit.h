// Whether an admitted call may still change anything. The gate hands one to
// every call it runs; the kill switch and the user's interrupt withdraw it.
// Blocking work can wait a long while before it starts (the accessibility
// thread is one thread, the pool a few), so the work of a tool that changes
// something asks the permit before it starts and again right before each
// step that cannot be undone (a press, a key, a quit, a clipboard or setting
// write). The gate in turn learns from it whether such a step had begun when
// the call was stopped, so its record says what really happened.
//
// A copy shares the one state: the gate keeps one, the work another, and
// work that outlives its call (a blocking task whose caller was stopped)
// still finds it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/may_go_on.h"
#include "support/result.h"
#include "tools/approved_window.h"

namespace tessik::tools {

class Permit {
 public:
  // Never withdrawn but by `withdraw` (work run outside the gate).
  Permit();
  // `withdrawn` is asked at every look (why the call may no longer act): the
  // gate's view of the interrupts that concern the call, so a stop counts
  // from the moment it is made, before anyone has told the call.
  // `approved_window`: the application window the person's approval named
  // as the one that receives the call's keys or click; the input tools give
  // it to no other window.
  explicit Permit(support::MayGoOn withdrawn, std::optional<ApprovedWindow> approved_window = std::nullopt);

  const std::optional<ApprovedWindow>& approved_window() const;

  // Before blocking work starts: nothing, or why it must not.
  Status check() const;
  // Right before a step that cannot be undone: nothing, and the step counts
  // as begun; or why it must not be taken (and no later step will be).
  Status act() const;

  // Withdraws it with this reason (the first reason stays). True when a
  // step had begun before it was withdrawn: the work's own outcome is then
  // what happened.
  bool withdraw(std::string reason) const;
  // Why it was withdrawn, when that came after a step had begun.
  std::optional<std::string> withdrawn_while_acting() const;

 private:
  struct State;
  Status look(bool acting) const;
  // Everything lives in the one shared state: the race hands a copy of the
  // permit to each of its sides, and all of them see one window and one
  // withdrawal.
  std::shared_ptr<State> state_;
};

}  // namespace tessik::tools
