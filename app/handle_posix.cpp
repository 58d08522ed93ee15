// Where an open would make a missing file on POSIX systems, whichever of
// storage_linux.cpp and storage_other.cpp then tells what that place shares.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"

namespace platform {

namespace {

// The directory the last component of `path` is in: "." for a bare name,
// else the path up to its last slash, and ".". A link that ends the
// directory's path is then followed as one on the way, not as the last of
// it, as the walk to the file itself follows it: Linux's rule for links in
// shared directories is for the last link of a walk only.
template <std::size_t size>
bool directory_of(const char* path, char (&directory)[size]) {
  const char* const slash = std::strrchr(path, '/');
  const int written = slash
                          ? std::snprintf(directory, size, "%.*s.", static_cast<int>(slash - path + 1), path)
                          : std::snprintf(directory, size, ".");
  return written >= 0 && static_cast<std::size_t>(written) < size;
}

}  // namespace

const char* NewFile::last_component() const {
  const char* const slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The links are followed by hand, as an open with O_CREAT would follow
// them, so that the file is then made in the directory looked at, through
// its handle, with O_EXCL: a second open through the link could be steered
// elsewhere meanwhile, or open whatever was put at its end.
bool place_of_new_file(const char* name, NewFile& place) {
  char* const path = place.path;
  constexpr std::size_t size = sizeof place.path;
  if (std::snprintf(path, size, "%s", name) >= static_cast<int>(size)) return false;
  char directory[size];
  for (int links = 0; links < 40; ++links) {
    struct stat status {};
    if (lstat(path, &status) != 0) {
      Identity looked;
      if (errno != ENOENT || !directory_of(path, directory) ||
          !look_at_directory(directory, place.handle, looked)) {
        return false;
      }
      if (looked.kind.regular || looked.kind.device != Kind::Device::none) return false;
      place.place = Place{.device = looked.id.device, .mount = looked.mount};
      return true;
    }
    if (!S_ISLNK(status.st_mode)) return false;  // there already
    if (!directory_of(path, directory) || !may_follow_link(status.st_uid, directory)) return false;
    char target[size];
    const ssize_t length = readlink(path, target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    // A relative target is read from the link's own directory.
    const int written = target[0] == '/' ? std::snprintf(path, size, "%s", target)
                                         : std::snprintf(path, size, "%s/%s", directory, target);
    if (written < 0 || written >= static_cast<int>(size)) return false;
  }
  return false;
}

}  // namespace platform
