// A scope in which file modes hold for this thread, as they do for a
// person's own account: run as root, a test would read a file of mode 0000
// and never see the refusal it checks. Root's privileges to pass by file
// modes are dropped from the thread's effective set and given back at the
// end of the scope; other users have none to drop.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessik::desktop::test {

class WithoutFileOverride {
 public:
  WithoutFileOverride() {
    if (::geteuid() != 0 || ::syscall(SYS_capget, &header_, data_) != 0) return;
    kept_ = data_[0].effective;
    data_[0].effective &= ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH));
    dropped_ = ::syscall(SYS_capset, &header_, data_) == 0;
  }
  ~WithoutFileOverride() {
    if (!dropped_) return;
    data_[0].effective = kept_;
    (void)::syscall(SYS_capset, &header_, data_);
  }
  WithoutFileOverride(const WithoutFileOverride&) = delete;
  WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

  // False when modes still do not hold (root that could not drop them).
  bool modes_hold() const { return ::geteuid() != 0 || dropped_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data_[_LINUX_CAPABILITY_U32S_3]{};
  __u32 kept_ = 0;
  bool dropped_ = false;
};

}  // namespace tessik::desktop::test
