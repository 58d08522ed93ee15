// Where an open would make a missing file on POSIX systems, whichever of
// storage_linux.cpp and storage_other.cpp then tells what that place shares.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "storage.h"

namespace platform {

namespace {

// The directory the last component of `path` is in: "." for a bare name.
template <std::size_t size>
bool directory_of(const char* path, char (&directory)[size]) {
  const char* const slash = std::strrchr(path, '/');
  const int written = !slash ? std::snprintf(directory, size, ".")
                      : slash == path
                          ? std::snprintf(directory, size, "/")
                          : std::snprintf(directory, size, "%.*s", static_cast<int>(slash - path), path);
  return written >= 0 && static_cast<std::size_t>(written) < size;
}

}  // namespace

// An open with O_CREAT follows links, a dangling one included, and makes the
// file where the last one leads.
bool place_of_new_file(const char* name, NewFile& place) {
  char path[sizeof place.directory];
  if (std::snprintf(path, sizeof path, "%s", name) >= static_cast<int>(sizeof path)) return false;
  for (int links = 0; links < 40; ++links) {
    struct stat status {};
    if (lstat(path, &status) != 0) {
      if (errno != ENOENT || !directory_of(path, place.directory) ||
          !look_at_name(place.directory, place.handle, place.identity)) {
        return false;
      }
      if (place.identity.regular || place.identity.device_kind != Identity::Device::none) return false;
      place.identity.made = false;
      place.identity.regular = true;
      return true;
    }
    if (!S_ISLNK(status.st_mode)) return false;  // there already
    char target[sizeof path];
    const ssize_t length = readlink(path, target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    // A relative target is read from the link's own directory.
    char directory[sizeof path];
    const int written = target[0] == '/' ? std::snprintf(path, sizeof path, "%s", target)
                        : directory_of(path, directory)
                            ? std::snprintf(path, sizeof path, "%s/%s", directory, target)
                            : -1;
    if (written < 0 || written >= static_cast<int>(sizeof path)) return false;
  }
  return false;
}

}  // namespace platform
