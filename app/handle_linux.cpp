// Linux's forms of the looks at a file that app/platform.h asks for: statx,
// which also tells the mount a file was reached through, and O_PATH handles,
// which look at a file without opening it for anything.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "identity_posix.h"
#include "platform.h"
#include "statx_linux.h"

namespace platform {
namespace {

// Where statx is missing (before Linux 4.11, or a sandbox that refuses it
// as unknown), fstatat tells all but the mount.
std::optional<Identity> identity_without_statx(int directory, const char* name, int flags) {
  struct stat status {};
  if (fstatat(directory, name, &status, flags) != 0) return std::nullopt;
  return identity_from(status);
}

std::optional<Identity> identity_at(int directory, const char* name, int flags) {
  struct statx status {};
  if (statx_of(directory, name, flags, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MNT_ID, &status) != 0) {
    return errno == ENOSYS ? identity_without_statx(directory, name, flags) : std::nullopt;
  }
  if ((status.stx_mask & (STATX_TYPE | STATX_INO)) != (STATX_TYPE | STATX_INO)) return std::nullopt;
  const unsigned type = status.stx_mode & S_IFMT;
  Identity identity{
      .id = {.device = makedev(status.stx_dev_major, status.stx_dev_minor), .file = status.stx_ino},
      .kind = {.regular = type == S_IFREG,
               .empty = type == S_IFREG && (status.stx_mask & STATX_SIZE) != 0 && status.stx_size == 0},
      // A kernel before 5.8 numbers no mounts: 0, as elsewhere.
      .mount = (status.stx_mask & STATX_MNT_ID) != 0 ? status.stx_mnt_id : 0};
  if (type == S_IFBLK || type == S_IFCHR) {
    identity.kind.device = type == S_IFBLK ? Kind::Device::block : Kind::Device::character;
    identity.kind.named_device = makedev(status.stx_rdev_major, status.stx_rdev_minor);
  }
  return identity;
}

}  // namespace

std::optional<Identity> identity_of_handle(int handle) { return identity_at(handle, "", AT_EMPTY_PATH); }

std::optional<Identity> identity_of_name(const char* name) { return identity_at(AT_FDCWD, name, 0); }

bool look_at_name(const char* name, int& handle, Identity& identity) {
  handle = openat(AT_FDCWD, name, O_PATH | O_CLOEXEC);
  if (handle < 0) return false;
  const std::optional<Identity> looked = identity_of_handle(handle);
  if (!looked) {
    close(handle);
    handle = -1;
    errno = EIO;
    return false;
  }
  identity = *looked;
  return true;
}

bool look_at_directory(const char* path, int& handle, Identity& identity) {
  return look_at_name(path, handle, identity);
}

// The kernel's own rule (fs/namei.c, may_follow_link), which it applies to
// the last link of a walk only: the look at the output asked it already, and
// this asks again of the links a new file's place is found through by hand,
// which may have changed since. The setting is read only where the rule
// would refuse; where it cannot be read (no /proc), it counts as set, as
// systemd sets it.
bool may_follow_link(std::uint64_t owner, const char* directory) {
  if (owner == geteuid()) return true;
  struct stat status {};
  if (stat(directory, &status) != 0) return false;
  if ((status.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) || status.st_uid == owner) return true;
  char setting = '1';
  const int handle = openat(AT_FDCWD, "/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
  if (handle >= 0) {
    if (read(handle, &setting, 1) != 1) setting = '1';
    close(handle);
  }
  return setting == '0';
}

// Through /proc/self/fd, an open reaches the very file the handle is on, not
// whatever the name leads to now. The path is absolute, so the handle given
// as its directory is not used. Without /proc (a bare chroot) it is ENOENT.
bool reopen_looked_at(int looked, int& handle) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", looked);
  handle = openat(looked, path, O_WRONLY | O_CLOEXEC);
  return handle >= 0 || errno != ENOENT;
}

int open_existing(const char* name) { return openat(AT_FDCWD, name, O_WRONLY | O_CLOEXEC); }

}  // namespace platform
