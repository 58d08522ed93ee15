// Whether writing one file could change another, for output_file.cpp's
// refusal to write over the input: the storage policy, in a namespace of its
// own above platform.h's system calls. Every answer errs towards sharing:
// where a system cannot tell, writing is refused.
#pragma once

#include "platform.h"

namespace storage {

using platform::Identity;
using platform::Kind;
using platform::Place;

// Whether writing `written` could change what `read` holds: the same file, a
// kind of file that is never written, or storage the two share through any
// layer. True wherever that cannot be told. Each handle is one the file was
// looked at or opened through, or -1 where there is none.
bool may_change(const Identity& written, int written_handle, const Identity& read, int read_handle);
// The same for a file an open is yet to make at `written`, through the handle
// on its directory.
bool may_change(const Place& written, int written_handle, const Identity& read, int read_handle);

// Whether `written` is of a kind that may be written at all: a regular file,
// a FIFO, a terminal, or a device that keeps nothing. A file yet to be made is one.
bool may_be_written(const Identity& written);
// Whether the character device `device` keeps nothing written to it: a
// terminal, /dev/null and its kin, as far as this system lets it be told.
bool keeps_nothing(const Identity& device);
// Whether writing `written` could change what `read` holds, when the two are
// not one file: storage they share, or a filesystem whose file identities
// cannot be trusted to tell them apart. True wherever that cannot be told.
// Each handle is one `written` or `read` was looked at or opened through,
// or -1 where there is none.
bool may_share_storage(const Identity& written, int written_handle, const Identity& read, int read_handle);
bool may_share_storage(const Place& written, int written_handle, const Identity& read, int read_handle);
// Whether a look that may_share_storage made could not get memory: then the
// doubt it answered with is a shortage of memory, and is reported as one.
bool ran_short_of_memory();

}  // namespace storage
