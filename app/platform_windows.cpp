// The Windows forms of what app/platform.h asks for.

#define WIN32_LEAN_AND_MEAN
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform.h"

namespace platform {
namespace {

std::optional<Identity> identity_of_windows_handle(HANDLE handle) {
  // A device or pipe has no file index: it is known by its kind alone, so
  // two of a kind count as one, and are refused.
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    return Identity{.kind = {.device = Kind::Device::character, .named_device = type}};
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  const bool regular =
      type == FILE_TYPE_DISK &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  return Identity{
      .id = {.device = info.dwVolumeSerialNumber,
             .file = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow},
      .kind = {.regular = regular, .empty = regular && info.nFileSizeHigh == 0 && info.nFileSizeLow == 0}};
}

// A handle on the name itself for looking at (or, with DELETE, for removing):
// with `follow_links` false, a link is opened as the link.
HANDLE open_name(const char* name, DWORD access, bool follow_links) {
  return CreateFileA(name, access | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

}  // namespace

int descriptor_of(std::FILE* stream) { return _fileno(stream); }

std::optional<Identity> identity_of_handle(int handle) {
  return identity_of_windows_handle(reinterpret_cast<HANDLE>(_get_osfhandle(handle)));
}

std::optional<Identity> identity_of_name(const char* name) {
  const HANDLE looked = open_name(name, 0, true);
  if (looked == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<Identity> found = identity_of_windows_handle(looked);
  CloseHandle(looked);
  return found;
}

// Any failure counts as a missing name, as it always has here: the open
// that follows tells.
bool look_at_name(const char* name, int& handle, Identity& identity) {
  handle = -1;
  const HANDLE looked = open_name(name, 0, true);
  if (looked == INVALID_HANDLE_VALUE) {
    errno = ENOENT;
    return false;
  }
  const std::optional<Identity> found = identity_of_windows_handle(looked);
  CloseHandle(looked);
  if (!found) {
    errno = ENOENT;
    return false;
  }
  identity = *found;
  return true;
}

namespace {

int open_for_writing(const char* name, bool exclusive) {
  int handle = -1;
  const int flags = _O_WRONLY | _O_BINARY | _O_NOINHERIT | _O_CREAT | (exclusive ? _O_EXCL : 0);
  if (_sopen_s(&handle, name, flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) return -1;
  return handle;
}

}  // namespace

// A missing name is made where it stands; which volume does not matter here.
const char* NewFile::last_component() const { return path; }

bool place_of_new_file(const char* name, NewFile& place) {
  if (std::snprintf(place.path, sizeof place.path, "%s", name) >= static_cast<int>(sizeof place.path)) {
    return false;
  }
  place.place = Place{};
  return true;
}

// No handle looks at a directory here: the name is the path.
int make_file(int, const char* name) { return open_for_writing(name, true); }

// No handle here only looks: the output is opened by name, then checked.
bool reopen_looked_at(int, int&) { return false; }

int open_existing(const char* name) { return open_for_writing(name, false); }

// A lock on Windows keeps other handles from reading or writing the bytes it
// covers: so the turn is one byte at the highest offset, where no file holds
// data, and readers of the frame are not kept out. Taken outside the
// cleanup's lock, so that a Ctrl-C while it waits is handled at once.
bool take_turn(int handle, bool wait) {
  OVERLAPPED far_end{};
  far_end.Offset = 0xFFFFFFFE;
  far_end.OffsetHigh = 0xFFFFFFFF;
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(handle)), flags, 0, 1, 0, &far_end)) return true;
  return GetLastError() != ERROR_LOCK_VIOLATION;
}

namespace {

// Ctrl-C, Ctrl-Break and closing the console reach the tool through a console
// control handler, which the system runs on a thread of its own while the
// main thread goes on. Every call of the main thread that changes the output,
// its handle or this record goes under one lock, which the handler takes and
// keeps to the end of the process: so it acts between two of those calls,
// never during one, and the main thread gets no further once it has acted.
// The output is on record as on POSIX, where two copies of it do the lock's
// work.
struct Cleanup {
  bool armed = false;
  OutputRecord output;  // destroyable only for a file on a disk
};
SRWLOCK cleanup_lock = SRWLOCK_INIT;
Cleanup cleanup;             // under cleanup_lock
bool handler_added = false;  // main thread only
bool holding = false;        // main thread only: between hold and release

// What the default handler ends an interrupted console program with.
constexpr UINT interrupted_status = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// The lock for one call of the main thread, unless it holds it already.
class Held {
 public:
  Held() : taken_(!holding) {
    if (taken_) AcquireSRWLockExclusive(&cleanup_lock);
  }
  ~Held() {
    if (taken_) ReleaseSRWLockExclusive(&cleanup_lock);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  bool taken_;
};

bool empty_unheld(int handle) { return _chsize_s(handle, 0) == 0; }

// Acts on the recorded identity, read right after the open: a second look at
// the handle can fail, and would then leave the prefix. Windows removes no
// name while a handle without delete sharing is open on it, the tool's own
// included: so the handle is closed first, and the name is removed through a
// handle of its own that proves it is still that file.
void destroy_and_close_unheld(const OutputRecord& output) {
  const int handle = output.handle;
  const std::optional<Identity> opened = output.identity ? output.identity : identity_of_handle(handle);
  if (opened && opened->kind.regular) empty_unheld(handle);
  _close(handle);
  if (!opened || !opened->kind.regular) return;
  const HANDLE named = open_name(output.name, DELETE, false);
  if (named == INVALID_HANDLE_VALUE) return;  // held open by another program: left empty
  const std::optional<Identity> still = identity_of_windows_handle(named);
  if (still && still->kind.regular && same_file(*still, *opened)) {
    FILE_DISPOSITION_INFO remove{.DeleteFile = TRUE};
    SetFileInformationByHandle(named, FileDispositionInfo, &remove, sizeof remove);
  }
  CloseHandle(named);
}

// A caller that set Ctrl-C to be ignored (SetConsoleCtrlHandler(NULL, TRUE),
// which a child inherits) keeps it so: the system then calls no handler for
// Ctrl-C at all. A log-off, which a console program sees only under a
// service, is left to the handlers before this one.
BOOL WINAPI clean_up_and_exit(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
      event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  AcquireSRWLockExclusive(&cleanup_lock);
  if (!cleanup.armed) {
    // Nothing of ours at stake: the caller's handlers, or the default, decide.
    ReleaseSRWLockExclusive(&cleanup_lock);
    return FALSE;
  }
  if (cleanup.output.destroyable) destroy_and_close_unheld(cleanup.output);
  // Still holding the lock, so the main thread cannot go on writing.
  ExitProcess(interrupted_status);
}

}  // namespace

bool empty_file(int handle) {
  const Held held;
  return empty_unheld(handle);
}

// A write the cleanup may undo goes under the lock. Any other (into a pipe,
// which may wait for ever) goes without: the cleanup leaves that output alone.
long long write_some(int handle, const std::uint8_t* bytes, std::size_t count) {
  constexpr std::size_t most = 1u << 30;
  const unsigned size = static_cast<unsigned>(count < most ? count : most);
  if (handle != cleanup.output.handle || !cleanup.output.destroyable) return _write(handle, bytes, size);
  const Held held;
  return _write(handle, bytes, size);
}

int duplicate(int handle) {
  const Held held;
  return _dup(handle);
}

bool close_handle(int handle) {
  const Held held;
  const bool closed = _close(handle) == 0;
  if (handle == cleanup.output.handle) {
    cleanup.output.handle = -1;
    cleanup.output.destroyable = false;
  }
  return closed;
}

void destroy_and_close(const OutputRecord& output) {
  const Held held;
  destroy_and_close_unheld(output);
  if (output.handle == cleanup.output.handle) {
    cleanup.output.handle = -1;
    cleanup.output.destroyable = false;
  }
}

// The handler stays in place once added: disarmed, it hands every event on.
void arm_signal_cleanup(const char* name) {
  {
    const Held held;
    cleanup.output.name = name;
    cleanup.armed = true;
  }
  if (!handler_added) handler_added = SetConsoleCtrlHandler(clean_up_and_exit, TRUE) != 0;
}

// Only a file on a disk is ever destroyed; the cleanup leaves the handle of
// anything else alone, so a write to it that waits keeps no handler waiting.
void record_for_signal_cleanup(const OutputRecord& output) {
  const Held held;
  cleanup.output.handle = output.handle;
  cleanup.output.identity = output.identity;
  cleanup.output.destroyable =
      output.destroyable && output.handle >= 0 &&
      GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(output.handle))) == FILE_TYPE_DISK;
}

void disarm_signal_cleanup() {
  const Held held;
  cleanup.armed = false;
  cleanup.output.handle = -1;
  cleanup.output.destroyable = false;
}

// Held across the exclusive create and its record, so that a handler meets
// either no file of ours or one on record, and across the final close and
// the disarming, so that one after a clean close keeps the whole frame.
void hold_cleanup_signals() {
  AcquireSRWLockExclusive(&cleanup_lock);
  holding = true;
}

void release_cleanup_signals() {
  holding = false;
  ReleaseSRWLockExclusive(&cleanup_lock);
}

// Windows has neither signal: a write into a closed pipe already fails with
// an error, and there is no file-size limit to pass.
void report_write_signals_as_errors() {}

// Large pages on Windows need a privilege a user seldom holds and memory
// from VirtualAlloc; the block is the C runtime's, plain memory.
std::uint8_t* allocate_block(std::size_t size, std::size_t alignment) {
  return static_cast<std::uint8_t*>(_aligned_malloc(size, alignment));
}

}  // namespace platform
