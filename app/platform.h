// What app/ needs from the operating system beyond the standard library, and
// the whole of it but the storage policy (storage.h). A handle is a C runtime
// file descriptor on every system. The lowest layer of app/: it includes
// nothing of app/, and output_file.h builds on it. Where a system gives no
// way to keep a promise made here, the call says what it does instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace platform {

// What a file is, whatever name or link leads to it: device and inode on
// POSIX, volume serial number and file index on Windows.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
};
// What kind of file it is.
struct Kind {
  bool regular = false;  // a plain file, as opposed to a device, pipe or directory
  bool empty = false;    // a plain file holding no bytes when it was looked at
  // A device is what its node names, not the node: two nodes of one device
  // are one file. On Windows, a console or a pipe, known only by its kind.
  enum class Device : std::uint8_t { none, block, character };
  Device device = Device::none;
  std::uint64_t named_device = 0;
};
// What a look at a file there tells.
struct Identity {
  FileId id{};
  Kind kind{};
  // The mount it was reached through, where the system numbers mounts
  // (Linux); 0 elsewhere.
  std::uint64_t mount = 0;
};
// Where a file an open is yet to make would go: the filesystem and mount of
// the directory it would be made in (0 where they cannot be told, Windows).
struct Place {
  std::uint64_t device = 0;
  std::uint64_t mount = 0;
};
// The same file, whatever names lead to it. Pure: the same on every platform.
constexpr bool same_file(const Identity& a, const Identity& b) {
  // A device is what its node names, not the node.
  if (a.kind.device != Kind::Device::none || b.kind.device != Kind::Device::none) {
    return a.kind.device == b.kind.device && a.kind.named_device == b.kind.named_device;
  }
  return a.id.device == b.id.device && a.id.file == b.id.file;
}

// The handle a C stream reads or writes through.
int descriptor_of(std::FILE* stream);
// The identity of the file an open handle is on; nothing when it cannot be read.
std::optional<Identity> identity_of_handle(int handle);
// A handle writing a file made here, new: `name` in `directory`, a handle
// look_at_directory gave on it, or where there is none (-1, Windows), `name`
// as a path. Only a new file is made (O_EXCL), and no link is followed to
// make it. Below 0 on failure, errno set (EEXIST when the name is taken).
int make_file(int directory, const char* name);
// The identity of what `name` leads to now, links followed; nothing when it cannot be looked at.
std::optional<Identity> identity_of_name(const char* name);
// Looks at what `name` leads to, links followed, opening nothing for writing:
// `handle` is one that can only look (Linux's O_PATH: no device's open runs),
// or -1 where the system has no such handle; `identity`, what it is on. False
// on failure, errno set: ENOENT when the name leads nowhere.
bool look_at_name(const char* name, int& handle, Identity& identity);
// A handle writing the file that `looked` (from look_at_name) is on, which
// `name` led to, neither created nor truncated: reopened through the handle
// itself, so that a name changed since is not followed. Where it cannot be
// (no /proc, no such handle), `name` is opened, and the result refused
// (EXDEV) unless it is the file `identity` describes. Below 0 on failure.
// Written once for every system, on the two calls below.
int open_looked_at(int looked, const char* name, const Identity& identity);
// Reopens the file `looked` is on for writing, through that handle alone. True
// when that is the answer, `handle` below 0 on failure, errno set; false where
// the system offers no such reopening (no /proc, no handle that only looks).
bool reopen_looked_at(int looked, int& handle);
// A handle writing what `name` leads to, neither created nor truncated; below
// 0 on failure.
int open_existing(const char* name);
// Where an open of `name` would make the file, were it missing: its path,
// after every link on the way (a dangling link's target), a handle on the
// directory it would go in (look_at_directory; -1 on Windows, where
// last_component() is the whole path), and that directory's filesystem and
// mount. make_file(handle, last_component()) makes it there, and nowhere else.
struct NewFile {
  Place place;
  int handle = -1;
  char path[4096] = {};
  const char* last_component() const;
};
// False when `name` already leads to a file, when a link on the way is one
// the system would not follow (may_follow_link), or where it would go cannot
// be told. The links are followed by hand, as an open would follow them.
bool place_of_new_file(const char* name, NewFile& place);
// POSIX only, for that walk:
// Whether the system lets this process follow a link that user `owner` owns
// in `directory`. Linux refuses one in a sticky directory others may write
// (/tmp), owned neither by the follower nor by the directory's owner, where
// fs.protected_symlinks is set; other systems have no such rule.
bool may_follow_link(std::uint64_t owner, const char* directory);
// A handle on what `path` leads to, a directory to make a file in, and its
// identity, as look_at_name tells it: on Linux that very look; elsewhere the
// directory opened for reading. False on failure, errno set.
bool look_at_directory(const char* path, int& handle, Identity& identity);
// Makes the writers of one file take turns: an exclusive lock on the open file `handle` is
// on, which every run asks for the same way, held until every handle on that open file is
// closed (at the end of the process at the latest); it keeps no other program from the file.
// With `wait`, waits while another holds it; without, false when another does. True also
// where the file takes no locks (an NFS mount whose server keeps none): the run goes on.
bool take_turn(int handle, bool wait);
// Cuts the file to zero length through its handle; false on failure.
bool empty_file(int handle);
// Writes from the start of `bytes`, at most `count`, and returns how many went; 0 or
// below on failure.
long long write_some(int handle, const std::uint8_t* bytes, std::size_t count);
// A second handle on the same open file; below 0 on failure.
int duplicate(int handle);
// Closes the handle, gone whatever the result; false when the close reported an error.
bool close_handle(int handle);

// The output as its writer (output_file.cpp) keeps it and as the cleanup on
// interruption acts on it: one record, which the writer hands over whole.
struct OutputRecord {
  const char* name = nullptr;        // for a file made here, its path: where a link led
  int handle = -1;                   // below 0 when none is open
  bool destroyable = false;          // a cleanup may destroy it: created here, or being rewritten
  std::optional<Identity> identity;  // of what was opened, if it could be read
};

// Empties a regular file through the output's handle and closes it, and removes its
// name only if it still is that very file; the identity is the one read when it was
// opened, if it could be. Safe to call from the signal cleanup.
void destroy_and_close(const OutputRecord& output);

// The cleanup on interruption that open_output describes; where the system
// gives a program no say when it is interrupted, these do nothing.

// Takes over the cleanup signals the caller left at their default, for output `name`:
// every catchable one whose default ends the process, but those that mean a bug.
// Called with them held.
void arm_signal_cleanup(const char* name);
// Hands the cleanup the output as it now stands, its name the one armed with.
void record_for_signal_cleanup(const OutputRecord& output);
// Stands the cleanup down, with nothing left to clean up: from here a cleanup signal
// ends the process as its default would. Only for a run about to end.
void disarm_signal_cleanup();
// Holds the cleanup signals back until release_cleanup_signals; the two do not nest.
void hold_cleanup_signals();
// Lets the cleanup signals held back since hold_cleanup_signals arrive.
void release_cleanup_signals();

// Makes a write past a file-size limit or into a pipe nobody reads fail with an error
// instead of a signal that kills the process.
void report_write_signals_as_errors();
// A block of `size` bytes aligned to `alignment` (a power of two dividing `size`), asked
// to be backed by huge pages where the system takes that hint; null when memory is short.
// Held until the process ends: nothing gives it back.
std::uint8_t* allocate_block(std::size_t size, std::size_t alignment);

}  // namespace platform
