// Where a file's bytes are kept, for output_file.cpp's refusal to write over
// the input: declared apart from platform.h, since each platform answers it
// in files of its own (storage_posix.cpp with storage_linux.cpp or
// storage_other.cpp, and storage_windows.cpp).
#pragma once

#include "platform.h"

namespace platform {

// Where an open of `name` would make the file, were it missing: the
// directory it would go in, after every link on the way, and an identity for
// the file to be (that directory's filesystem, and no file yet).
struct NewFile {
  Identity identity;
  char directory[4096] = {};
};
// False when `name` already leads to a file, or where it would go cannot be told.
bool place_of_new_file(const char* name, NewFile& place);
// Whether writing `written`, which `written_name` leads to, could change what
// `read` holds, when the two are not one file: storage they share through any
// layer (a loop device, a partition, a filesystem and its image, an overlay
// and its layers). True wherever that cannot be told.
bool may_share_storage(const Identity& written, const char* written_name, const Identity& read,
                       const char* read_name);

}  // namespace platform
