// The accessibility tree through AT-SPI. Every call runs on one thread of
// its own ("accessibility"); each call into an application waits at most
// 2 s, and an application that let one call time out is not asked again
// within the same tool call (it is hung), so a hung application costs one
// time limit, not one per element. The front application is the owner of
// the active window, which the window manager names.
#pragma once

#include <memory>

#include "platform/accessibility.h"
#include "platform/workspace.h"
#include "support/async.h"

namespace tessik::platform {

class AtspiAccessibility final : public Accessibility {
 public:
  explicit AtspiAccessibility(std::shared_ptr<Workspace> workspace);
  ~AtspiAccessibility() override;

  support::BlockingPool& thread() override { return *thread_; }
  bool trusted() override;
  std::optional<AxApplication> frontmost_application() override;
  std::optional<AxApplication> application(std::int32_t pid) override;

 private:
  bool ensure_started();

  std::shared_ptr<Workspace> workspace_;
  std::unique_ptr<support::BlockingPool> thread_;
  int started_ = -1;  // -1 not tried, 0 failed, 1 running
};

}  // namespace tessik::platform
