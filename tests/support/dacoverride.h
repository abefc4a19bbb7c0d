#pragma once
// Drops the capabilities that let root ignore permission bits from the
// calling thread's effective set, and restores them afterwards, so a test
// running as root can still meet a file it may not write.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaly::test {

class DacOverrideDrop {
 public:
  DacOverrideDrop() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~DacOverrideDrop() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }
  DacOverrideDrop(const DacOverrideDrop&) = delete;
  DacOverrideDrop& operator=(const DacOverrideDrop&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

}  // namespace tessaly::test
