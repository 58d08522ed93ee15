// What Linux tells of where a filesystem or a device keeps its bytes, read
// from /sys, /proc and /dev under one root, for storage_linux.cpp's rules and
// for the tests that point that root at a small tree of their own (the way
// lsblk takes a sysroot).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace storage::media {

// Where /sys, /proc and /dev are read from: "" (the default) for the
// system's own, or a directory holding a tree laid out like them.
void set_system_root(const char* root);

// Filesystem magic numbers, as statfs tells them in f_type (linux/magic.h,
// and each filesystem's own for those it lacks).
namespace magic {
constexpr std::uint64_t ext = 0xEF53;  // ext2, ext3 and ext4
constexpr std::uint64_t xfs = 0x58465342;
constexpr std::uint64_t btrfs = 0x9123683E;
constexpr std::uint64_t f2fs = 0xF2F52010;
constexpr std::uint64_t fat = 0x4d44;
constexpr std::uint64_t exfat = 0x2011BAB0;
constexpr std::uint64_t ntfs = 0x5346544e;
constexpr std::uint64_t ntfs3 = 0x7366746e;
constexpr std::uint64_t zfs = 0x2fc12fc1;
constexpr std::uint64_t bcachefs = 0xca451a4e;
constexpr std::uint64_t tmpfs = 0x01021994;
constexpr std::uint64_t ramfs = 0x858458f6;
constexpr std::uint64_t nfs = 0x6969;
constexpr std::uint64_t cifs = 0xFF534D42;
constexpr std::uint64_t smb2 = 0xFE534D42;
constexpr std::uint64_t overlay = 0x794c7630;
constexpr std::uint64_t fuse = 0x65735546;
constexpr std::uint64_t squashfs = 0x73717368;
constexpr std::uint64_t erofs = 0xE0F5E1E2;
}  // namespace magic

constexpr std::uint64_t to_the_end = ~std::uint64_t{0};

// Bytes [start, end) of the whole disk `disk` (its device number). A disk
// reached by several paths shows as several devices: `identity` (a hash of
// the wwid or serial it reports, 0 where it reports none) tells them for one,
// and `more_paths` marks a transport where that happens (SAS, Fibre Channel,
// NVMe), on which a device without an identity may be any other.
struct Range {
  std::uint64_t disk = 0;
  std::uint64_t identity = 0;
  bool more_paths = false;
  std::uint64_t start = 0;
  std::uint64_t end = to_the_end;
};

// The disks something keeps its bytes on, as far as they are known: not
// `known` where any part of it could not be followed to a disk on the
// allowlist. Fixed in size, like every buffer here: the tool needs the C
// library alone.
struct Media {
  std::array<Range, 32> ranges{};
  std::size_t count = 0;
  bool known = true;
  void add(const Range& range);
  // Any byte of what may be one disk in both.
  bool meets(const Media& other) const;
};

// Adds what bytes [start, end) of block device `device` lie on: through
// partitions (their sector range) and every device built on others (those
// /sys lists under `slaves/`: each device-mapper target, md, bcache), which
// keeps its data only on them, each over its whole range, to whole disks,
// each of whose drivers must be on the allowlist. Anything else (a loop
// device, NBD, zram, another driver) leaves the media not known.
void add_device(std::uint64_t device, Media& media, std::uint64_t start = 0, std::uint64_t end = to_the_end);

// A filesystem, as statx and fstatfs tell it for one of its files.
struct Filesystem {
  std::uint64_t type = 0;    // f_type, the filesystem's magic number
  std::uint64_t device = 0;  // st_dev
  std::uint64_t mount = 0;   // the mount ID; 0 where not told
  std::uint32_t fsid[2] = {};
  // Its size, in blocks of `block_size`, and in files: an overlay tells its
  // upper layer's.
  std::uint64_t block_size = 0;
  std::uint64_t blocks = 0;
  std::uint64_t files = 0;
};

// Adds every device the filesystem keeps data on: none for tmpfs and ramfs;
// for a local disk filesystem its own device, or a btrfs's members, an XFS's
// log and realtime devices and every external ext3/ext4 journal there is.
// Any other kind, ZFS and bcachefs among them (/sys does not show a ZFS
// pool's devices, which may be files, and a bcachefs tells one member's
// device number for all of them), or one missing from the mount table,
// leaves the media not known.
void add_filesystem(const Filesystem& filesystem, Media& media);

// Whether two different file identities on `filesystem` are two files that
// do not share storage: true for local disk and memory filesystems, NFS,
// SMB with server inode numbers, and an overlay of layers on several
// filesystems whose upper layer is on memory or on hardware (add_filesystem
// known) and whose lower layers are each of a kind here that tells files apart;
// for any other kind (FUSE, 9p), only of a file not made yet (`made` false),
// which O_EXCL makes anew.
bool tells_files_apart(const Filesystem& filesystem, bool made);

// A file as its filesystem shows it: st_dev, st_ino and st_nlink; `made`
// false for one to be made, shown by the directory it would go in.
struct Shown {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t links = 1;
  bool made = true;
};
// Whether `written` and `read`, two identities on `filesystem` (the mount
// `read` is on), are two files that do not share storage. On an overlay:
// when both show its own device number, xino remaps neither and no layer is
// data-only, its layers are one filesystem underneath ("samefs"), whose own
// identities tell them apart; else its layers must pass tells_files_apart.
// With metacopy, an upper file may keep its data in a lower one, which a
// second name in the upper layer shows under another inode number: then an
// output with more than one name is refused. On any other kind, as
// tells_files_apart.
bool keeps_apart(const Filesystem& filesystem, const Shown& written, const Shown& read);

// Whether `a` and `b` are one filesystem: one mount, or one device of one
// kind (two mounts of one overlay: its own device, which its mounts name),
// or one btrfs.
bool one_filesystem(const Filesystem& a, const Filesystem& b);

}  // namespace storage::media
