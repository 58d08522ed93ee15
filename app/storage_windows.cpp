// Where a file's bytes are kept, as far as Windows is asked: no layer of
// storage is followed here.

#include <cstdio>

#include "storage.h"

namespace platform {

// A missing name is made where it stands; no layer of storage is followed
// on Windows (see may_share_storage), so which volume does not matter.
bool place_of_new_file(const char* name, NewFile& place) {
  if (std::snprintf(place.directory, sizeof place.directory, "%s", name) >= static_cast<int>(sizeof place.directory)) {
    return false;
  }
  place.identity = Identity{.device = 0, .file = 0, .regular = true};
  return true;
}

// A device here is known only by its kind (see platform_windows.cpp),
// which already counts two of a kind as one; files are told apart by their
// identity alone.
bool may_share_storage(const Identity&, const char*, const Identity&, const char*) { return false; }

}  // namespace platform
