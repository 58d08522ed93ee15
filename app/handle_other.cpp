// The looks at a file that app/platform.h asks for, on POSIX systems other
// than Linux: fstat and stat, and no handle that only looks, so the output is
// opened by name and must then be the file looked at; a directory to make a
// new one in is opened for reading.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "identity_posix.h"
#include "platform.h"

namespace platform {

std::optional<Identity> identity_of_handle(int handle) {
  struct stat status {};
  if (fstat(handle, &status) != 0) return std::nullopt;
  return identity_from(status);
}

std::optional<Identity> identity_of_name(const char* name) {
  struct stat status {};
  if (stat(name, &status) != 0) return std::nullopt;
  return identity_from(status);
}

bool look_at_name(const char* name, int& handle, Identity& identity) {
  handle = -1;
  struct stat status {};
  if (stat(name, &status) != 0) return false;
  identity = identity_from(status);
  return true;
}

// A directory can be opened for reading, which no device's open can be.
bool look_at_directory(const char* path, int& handle, Identity& identity) {
  handle = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::optional<Identity> looked = handle >= 0 ? identity_of_handle(handle) : std::nullopt;
  if (!looked) {
    if (handle >= 0) close(handle);
    handle = -1;
    return false;
  }
  identity = *looked;
  return true;
}

// These systems follow any link a walk meets.
bool may_follow_link(std::uint64_t, const char*) { return true; }

// No handle here only looks: the output is opened by name, then checked.
bool reopen_looked_at(int, int&) { return false; }

int open_existing(const char* name) { return open(name, O_WRONLY); }

}  // namespace platform
