// Whether writing one file could change another, on POSIX systems other than
// Linux, which show nothing of what a filesystem is kept on: two files of one
// filesystem are told apart by identity, and names on two filesystems are
// refused. Of devices, only /dev/null and terminals may be written: every
// disk node, raw ones included, may hold the input.

#include <sys/stat.h>
#include <unistd.h>

#include "storage.h"

namespace storage {
namespace {

bool is_device(const char* name, const Identity& identity) {
  struct stat status {};
  return name && stat(name, &status) == 0 && S_ISCHR(status.st_mode) &&
         static_cast<std::uint64_t>(status.st_rdev) == identity.kind.named_device;
}

}  // namespace

// Where a program cannot tell a terminal by its device number, those of its
// own standard handles and its controlling terminal are the ones it can name.
bool keeps_nothing(const Identity& device) {
  if (is_device("/dev/null", device) || is_device("/dev/tty", device)) return true;
  for (const int handle : {0, 1, 2}) {
    if (isatty(handle) && is_device(ttyname(handle), device)) return true;
  }
  return false;
}

namespace {

bool kept_on_storage(const Identity& identity) {
  return identity.kind.regular || identity.kind.device == Kind::Device::block ||
         (identity.kind.device == Kind::Device::character && !keeps_nothing(identity));
}

}  // namespace

bool may_share_storage(const Identity& written, int, const Identity& read, int) {
  if (!kept_on_storage(written) || !kept_on_storage(read)) return false;
  return written.kind.device != Kind::Device::none || read.kind.device != Kind::Device::none ||
         written.id.device != read.id.device;
}

bool may_share_storage(const Place& written, int, const Identity& read, int) {
  if (!kept_on_storage(read)) return false;
  return read.kind.device != Kind::Device::none || written.device != read.id.device;
}

bool ran_short_of_memory() { return false; }

}  // namespace storage
