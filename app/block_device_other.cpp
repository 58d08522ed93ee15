// Where the system offers no portable way to tell what a block device's
// content lies on, two different ones may still be one disk and its
// partition: they are refused rather than guessed about.

#include "platform.h"

namespace platform {

using output_file::Identity;

void find_backing_file(int, Identity&) {}

bool may_overlap(const Identity& a, const Identity& b) {
  return a.device_kind == Identity::Device::block && b.device_kind == Identity::Device::block;
}

}  // namespace platform
