// Whether writing one file could change another, for output_file.cpp's
// refusal to write over the input: declared apart from platform.h, since
// each platform answers it in files of its own (storage_posix.cpp with
// storage_linux.cpp or storage_other.cpp, and storage_windows.cpp).
#pragma once

#include "platform.h"

namespace platform {

// Where an open of `name` would make the file, were it missing: its path,
// after every link on the way (a dangling link's target), a handle on the
// directory it would go in (look_at_directory; -1 on Windows, where
// last_component() is the whole path), and the identity of the file to be
// (made false: that directory's filesystem and mount).
// make_file(handle, last_component()) makes it there, and nowhere else.
struct NewFile {
  Identity identity;
  int handle = -1;
  char path[4096] = {};
  const char* last_component() const;
};
// False when `name` already leads to a file, when a link on the way is one
// the system would not follow (may_follow_link), or where it would go cannot
// be told.
bool place_of_new_file(const char* name, NewFile& place);

// Whether `written` is of a kind that may be written at all: a regular file
// (or one to be made), a FIFO, a terminal, or a device that keeps nothing.
bool may_be_written(const Identity& written);
// Whether writing `written` could change what `read` holds, when the two are
// not one file: storage they share, or a filesystem whose file identities
// cannot be trusted to tell them apart. True wherever that cannot be told.
// Each handle is one `written` or `read` was looked at or opened through,
// or -1 where there is none.
bool may_share_storage(const Identity& written, int written_handle, const Identity& read, int read_handle);
// Whether a look that may_share_storage made could not get memory: then the
// doubt it answered with is a shortage of memory, and is reported as one.
bool storage_looks_ran_short_of_memory();

}  // namespace platform
