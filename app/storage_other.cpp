// Where the system offers no portable way to tell what a block device's
// content lies on, a block device may hold any file, or share its disk with
// any other device: it is refused rather than guessed about. Two files are
// told apart by identity alone.

#include "storage.h"

namespace platform {

bool may_share_storage(const Identity& written, const char*, const Identity& read, const char*) {
  return written.device_kind == Identity::Device::block || read.device_kind == Identity::Device::block;
}

}  // namespace platform
