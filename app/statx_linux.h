// statx through its system call: musl before 1.2.5 has no function for it,
// and the kernel's own header gives its record whatever the C library.
#pragma once

#include <linux/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

inline int statx_of(int directory, const char* name, int flags, unsigned mask, struct statx* status) {
  return static_cast<int>(syscall(SYS_statx, directory, name, flags, mask, status));
}

}  // namespace platform
