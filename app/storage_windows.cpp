// Whether writing one file could change another, as far as Windows is asked:
// no layer of storage is followed here, and files are told apart by their
// identity alone.

#include <cstdio>

#include "storage.h"

namespace platform {

// A missing name is made where it stands; which volume does not matter here.
const char* NewFile::last_component() const { return path; }

bool place_of_new_file(const char* name, NewFile& place) {
  if (std::snprintf(place.path, sizeof place.path, "%s", name) >= static_cast<int>(sizeof place.path)) {
    return false;
  }
  place.identity = Identity{.regular = true, .made = false};
  return true;
}

// A device here is known only by its kind (see platform_windows.cpp), which
// already counts two of a kind as one.
bool may_be_written(const Identity&) { return true; }

bool may_share_storage(const Identity&, int, const Identity&, int) { return false; }

bool storage_looks_ran_short_of_memory() { return false; }

}  // namespace platform
