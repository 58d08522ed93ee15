// The POSIX forms of what app/platform.h asks for, but the cleanup on
// interruption (signal_cleanup_posix.cpp).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "identity_posix.h"
#include "platform.h"

namespace platform {

int descriptor_of(std::FILE* stream) { return fileno(stream); }

// O_EXCL alone keeps a link from being followed; O_NOFOLLOW says so to the
// reader.
int make_file(int directory, const char* name) {
  return openat(directory >= 0 ? directory : AT_FDCWD, name,
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// flock, not fcntl's locks: those belong to the process, and any close of the
// file would drop them. On NFS, Linux passes it to the server as a lock of
// the whole file, so runs on two clients take turns too.
bool take_turn(int handle, bool wait) {
  int taken = 0;
  while ((taken = flock(handle, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
  }
  return taken == 0 || errno != EWOULDBLOCK;
}

bool empty_file(int handle) { return ftruncate(handle, 0) == 0; }

long long write_some(int handle, const std::uint8_t* bytes, std::size_t count) {
  return write(handle, bytes, count);
}

int duplicate(int handle) { return dup(handle); }
bool close_handle(int handle) { return close(handle) == 0; }

// Acts on the recorded identity, read right after the open: a second look at
// the handle can fail, and would then leave the prefix. Only when that first
// look failed is the handle asked now. The name goes only if lstat shows it is
// still that very file, not a link to it; a file renamed into its place between
// that lstat and the unlink loses its name, a race POSIX offers no call to
// close. Async-signal-safe: the signal cleanup runs it too.
void destroy_and_close(const OutputRecord& output) {
  const int handle = output.handle;
  const char* const name = output.name;
  struct stat status {};
  const std::optional<Identity> identity = output.identity ? output.identity
                                           : fstat(handle, &status) == 0
                                               ? std::optional(identity_from(status))
                                               : std::nullopt;
  if (identity && identity->kind.regular) {
    empty_file(handle);
    if (lstat(name, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_dev) == identity->id.device &&
        static_cast<std::uint64_t>(status.st_ino) == identity->id.file) {
      unlink(name);
    }
  }
  close(handle);
}

namespace {

// The block, held here to the end of the process as platform.h promises, so
// that a leak checker run at exit finds it still in use, wherever the caller's
// copy of the pointer went (volatile: a store never read back would be dropped).
void* volatile held_block = nullptr;

}  // namespace

// From the C library, not operator new: the tool needs no C++ runtime. A
// system without the huge-page advice leaves the block plain memory.
std::uint8_t* allocate_block(std::size_t size, std::size_t alignment) {
  void* const block = std::aligned_alloc(alignment, size);
  held_block = block;
#if defined(MADV_HUGEPAGE)
  if (block) madvise(block, size, MADV_HUGEPAGE);
#endif
  return static_cast<std::uint8_t*>(block);
}

}  // namespace platform
