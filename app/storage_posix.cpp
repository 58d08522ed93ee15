// Where an open would make a missing file on POSIX systems, whichever of
// storage_linux.cpp and storage_other.cpp then tells what that place shares.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "storage.h"

namespace platform {

// An open with O_CREAT follows links, a dangling one included, and makes the
// file where the last one leads.
bool place_of_new_file(const char* name, NewFile& place) {
  char path[sizeof place.directory];
  if (std::snprintf(path, sizeof path, "%s", name) >= static_cast<int>(sizeof path)) return false;
  for (int links = 0; links < 40; ++links) {
    struct stat status {};
    if (lstat(path, &status) == 0) {
      if (!S_ISLNK(status.st_mode)) return false;  // there already
      char target[sizeof path];
      const ssize_t length = readlink(path, target, sizeof target - 1);
      if (length <= 0) return false;
      target[length] = '\0';
      // A relative target is read from the link's own directory.
      const char* const slash = std::strrchr(path, '/');
      char next[sizeof path];
      const int written = target[0] == '/' || !slash
                              ? std::snprintf(next, sizeof next, "%s", target)
                              : std::snprintf(next, sizeof next, "%.*s/%s", static_cast<int>(slash - path), path, target);
      if (written < 0 || written >= static_cast<int>(sizeof next)) return false;
      std::memcpy(path, next, sizeof path);
      continue;
    }
    if (errno != ENOENT) return false;
    const char* const slash = std::strrchr(path, '/');
    const int written = !slash ? std::snprintf(place.directory, sizeof place.directory, ".")
                        : slash == path ? std::snprintf(place.directory, sizeof place.directory, "/")
                                        : std::snprintf(place.directory, sizeof place.directory, "%.*s",
                                                        static_cast<int>(slash - path), path);
    if (written < 0 || written >= static_cast<int>(sizeof place.directory) ||
        stat(place.directory, &status) != 0 || !S_ISDIR(status.st_mode)) {
      return false;
    }
    place.identity = Identity{.device = static_cast<std::uint64_t>(status.st_dev), .file = 0, .regular = true};
    return true;
  }
  return false;
}

}  // namespace platform
