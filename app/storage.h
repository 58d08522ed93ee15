// Whether writing one file could change another, for output_file.cpp's
// refusal to write over the input: declared apart from platform.h, since
// each platform answers it in files of its own (storage_posix.cpp with
// storage_linux.cpp or storage_other.cpp, and storage_windows.cpp).
#pragma once

#include "platform.h"

namespace platform {

// Where an open of `name` would make the file, were it missing: the
// directory it would go in, after every link on the way, looked at as
// look_at_name does (a handle, or -1), and the identity of the file to be
// (made false: that directory's filesystem and mount).
struct NewFile {
  Identity identity;
  int handle = -1;
  char directory[4096] = {};
};
// False when `name` already leads to a file, or where it would go cannot be told.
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

}  // namespace platform
