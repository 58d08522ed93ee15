// The steps of opening the output that are the same on every system, written
// once on the primitives each platform gives (platform.h).

#include <cerrno>

#include "platform.h"

namespace platform {

// Where the handle looked through cannot be reopened, the name is opened, and
// what it leads to must be the very file looked at, reached through the same
// mount where the system numbers mounts.
int open_looked_at(int looked, const char* name, const Identity& identity) {
  int handle = -1;
  if (reopen_looked_at(looked, handle)) return handle;
  handle = open_existing(name);
  if (handle < 0) return -1;
  const std::optional<Identity> opened = identity_of_handle(handle);
  if (!opened || !same_file(*opened, identity) || opened->mount != identity.mount) {
    close_handle(handle);
    errno = EXDEV;
    return -1;
  }
  return handle;
}

}  // namespace platform
