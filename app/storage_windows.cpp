// Whether writing one file could change another, as far as Windows is asked:
// no layer of storage is followed here, and files are told apart by their
// identity alone.

#include "storage.h"

namespace storage {

// A device here is known only by its kind (see platform_windows.cpp), which
// already counts two of a kind as one.
bool keeps_nothing(const Identity&) { return true; }

bool may_share_storage(const Identity&, int, const Identity&, int) { return false; }
bool may_share_storage(const Place&, int, const Identity&, int) { return false; }

bool ran_short_of_memory() { return false; }

}  // namespace storage
