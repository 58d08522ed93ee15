// A file's identity from what stat tells, on POSIX systems. Async-signal-safe:
// the signal cleanup uses it too.
#pragma once

#include <sys/stat.h>

#include "platform.h"

namespace platform {

inline Identity identity_from(const struct stat& status) {
  Identity identity{
      .id = {.device = static_cast<std::uint64_t>(status.st_dev),
             .file = static_cast<std::uint64_t>(status.st_ino)},
      .kind = {.regular = S_ISREG(status.st_mode), .empty = S_ISREG(status.st_mode) && status.st_size == 0}};
  if (S_ISBLK(status.st_mode) || S_ISCHR(status.st_mode)) {
    identity.kind.device = S_ISBLK(status.st_mode) ? Kind::Device::block : Kind::Device::character;
    identity.kind.named_device = static_cast<std::uint64_t>(status.st_rdev);
  }
  return identity;
}

}  // namespace platform
