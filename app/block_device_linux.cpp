// Linux's answer to whether two block devices, or a block device and a file,
// may share their content: the loop driver names a loop device's backing
// file, and /sys/dev/block/ tells where each partition lies on its disk, what
// a loop device keeps its content in, and which devices a mapped device (LVM,
// RAID) is built on.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform.h"

namespace platform {
namespace {

using output_file::Identity;

constexpr std::uint64_t to_the_end = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t sector = 512;  // the unit of sysfs's start and size, whatever the disk's
// Deeper than any real stack of devices; a loop of them ends here too.
constexpr int most_layers = 16;
// More than any real device is built on; past it, where a device lies counts as not known.
constexpr std::size_t most_extents = 32;

// Bytes [start, end) straight on a disk, or in a file on a filesystem.
struct Extent {
  bool in_file = false;
  std::uint64_t device = 0;  // the disk, or the file's filesystem
  std::uint64_t file = 0;
  std::uint64_t start = 0;
  std::uint64_t end = to_the_end;
};

// Where the content of a device lies; not `known` when some of it could not be followed.
// Fixed in size, like every buffer here: the tool needs the C library alone.
struct Footprint {
  std::array<Extent, most_extents> extents{};
  std::size_t count = 0;
  bool known = true;

  void add(const Extent& extent) {
    if (count == extents.size()) {
      known = false;
      return;
    }
    extents[count++] = extent;
  }
  const Extent* begin() const { return extents.data(); }
  const Extent* end() const { return extents.data() + count; }
};

// A path under /sys/dev/block; empty when it would not fit, which no sysfs path reaches.
struct Path {
  char text[256] = {};
  bool empty() const { return text[0] == '\0'; }
};

Path below(const Path& dir, const char* tail) {
  Path path;
  if (dir.empty()) return path;
  const int length = std::snprintf(path.text, sizeof path.text, "%s/%s", dir.text, tail);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path.text) path.text[0] = '\0';
  return path;
}

Path sysfs_dir(std::uint64_t device) {
  Path path;
  std::snprintf(path.text, sizeof path.text, "/sys/dev/block/%u:%u", major(device), minor(device));
  return path;
}

bool exists(const Path& path) { return !path.empty() && access(path.text, F_OK) == 0; }

// The first line of a sysfs file, as a C string in `line`; false when there is none.
template <std::size_t size>
bool first_line(const Path& path, char (&line)[size]) {
  line[0] = '\0';
  if (path.empty()) return false;
  const int handle = open(path.text, O_RDONLY | O_CLOEXEC);
  if (handle < 0) return false;
  const ssize_t count = read(handle, line, size - 1);
  close(handle);
  if (count <= 0) return false;
  line[count] = '\0';
  line[std::strcspn(line, "\n")] = '\0';
  return line[0] != '\0';
}

// Decimal digits only, and no more than fit.
bool parse_number(const char* text, std::size_t length, std::uint64_t& number) {
  if (length == 0) return false;
  std::uint64_t value = 0;
  for (std::size_t at = 0; at < length; ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    const auto digit = static_cast<std::uint64_t>(text[at] - '0');
    if (value > (to_the_end - digit) / 10) return false;
    value = value * 10 + digit;
  }
  number = value;
  return true;
}

bool read_number(const Path& path, std::uint64_t& number) {
  char line[32];
  return first_line(path, line) && parse_number(line, std::strlen(line), number);
}

// A sysfs "dev" file: MAJOR:MINOR.
bool read_device(const Path& path, std::uint64_t& device) {
  char line[64];
  if (!first_line(path, line)) return false;
  const char* const colon = std::strchr(line, ':');
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  if (colon == nullptr || !parse_number(line, static_cast<std::size_t>(colon - line), high) ||
      !parse_number(colon + 1, std::strlen(colon + 1), low) || high > ~0u || low > ~0u) {
    return false;
  }
  device = makedev(static_cast<unsigned>(high), static_cast<unsigned>(low));
  return true;
}

std::uint64_t plus(std::uint64_t offset, std::uint64_t at) {
  return at > to_the_end - offset ? to_the_end : offset + at;
}

// Adds where bytes [start, end) of block device `device` lie, following
// partitions to their disk, loop devices to their backing file and mapped
// devices to every device they are built on (each whole: which part a mapping
// uses is not followed).
void locate(std::uint64_t device, std::uint64_t start, std::uint64_t end, Footprint& footprint, int layer) {
  const Path dir = sysfs_dir(device);
  if (layer > most_layers || !exists(dir)) {
    footprint.known = false;
    return;
  }
  if (exists(below(dir, "partition"))) {
    std::uint64_t first = 0;
    std::uint64_t size = 0;
    std::uint64_t disk = 0;
    // Through the link, ".." is the disk's directory.
    if (!read_number(below(dir, "start"), first) || !read_number(below(dir, "size"), size) ||
        !read_device(below(dir, "../dev"), disk)) {
      footprint.known = false;
      return;
    }
    const std::uint64_t length = size * sector;
    locate(disk, first * sector + std::min(start, length), first * sector + std::min(end, length), footprint,
           layer + 1);
    return;
  }
  if (exists(below(dir, "loop"))) {
    char backing[PATH_MAX + 1];
    struct stat status {};
    std::uint64_t offset = 0;
    if (!first_line(below(dir, "loop/backing_file"), backing) || stat(backing, &status) != 0 ||
        !read_number(below(dir, "loop/offset"), offset)) {
      footprint.known = false;
      return;
    }
    footprint.add({.in_file = true,
                   .device = static_cast<std::uint64_t>(status.st_dev),
                   .file = static_cast<std::uint64_t>(status.st_ino),
                   .start = plus(offset, start),
                   .end = plus(offset, end)});
    return;
  }
  bool built_on_others = false;
  const Path slaves_dir = below(dir, "slaves");
  if (DIR* const slaves = slaves_dir.empty() ? nullptr : opendir(slaves_dir.text)) {
    while (const dirent* const entry = readdir(slaves)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      built_on_others = true;
      std::uint64_t slave = 0;
      if (read_device(below(below(slaves_dir, entry->d_name), "dev"), slave)) {
        locate(slave, 0, to_the_end, footprint, layer + 1);
      } else {
        footprint.known = false;
      }
    }
    closedir(slaves);
  }
  if (!built_on_others) footprint.add({.device = device, .start = start, .end = end});
}

bool meet(const Extent& a, const Extent& b) {
  return a.in_file == b.in_file && a.device == b.device && a.file == b.file && a.start < b.end &&
         b.start < a.end;
}

// Whether `other` may hold part of the filesystem that file extent `held` is
// on, through any number of layers (a filesystem on a loop device whose file
// is on a partition), `doubt` when where that filesystem lies cannot be told:
// against another file, never, as a file is only changed through its inode.
bool holds(const Extent& held, const Extent& other, bool doubt, int layer) {
  if (!held.in_file) return false;
  const bool unknown = doubt && !other.in_file;
  if (layer > most_layers || !exists(sysfs_dir(held.device))) return unknown;
  Footprint holder;
  locate(held.device, 0, to_the_end, holder, layer + 1);
  if (!holder.known && unknown) return true;
  return std::any_of(holder.begin(), holder.end(), [&](const Extent& part) {
    return meet(part, other) || holds(part, other, doubt, layer + 1);
  });
}

bool overlap(const Extent& a, const Extent& b, bool doubt) {
  return meet(a, b) || holds(a, b, doubt, 0) || holds(b, a, doubt, 0);
}

Footprint footprint_of(const Identity& identity) {
  Footprint footprint;
  if (identity.device_kind == Identity::Device::block) {
    locate(identity.named_device, 0, to_the_end, footprint, 0);
  } else {
    footprint.add({.in_file = true, .device = identity.device, .file = identity.file});
  }
  return footprint;
}

}  // namespace

void find_backing_file(int handle, Identity& identity) {
  if (major(identity.named_device) != LOOP_MAJOR) return;
  loop_info64 info{};
  if (ioctl(handle, LOOP_GET_STATUS64, &info) != 0) return;  // unbound: it holds nothing
  identity.backed = true;
  identity.backing_device = info.lo_device;
  identity.backing_file = info.lo_inode;
}

bool may_overlap(const Identity& a, const Identity& b) {
  const bool a_block = a.device_kind == Identity::Device::block;
  const bool b_block = b.device_kind == Identity::Device::block;
  if (!a_block && !b_block) return false;
  if (a.device_kind == Identity::Device::character || b.device_kind == Identity::Device::character) return false;
  // The loop driver's own answer needs no sysfs.
  const auto backs = [](const Identity& loop, const Identity& file) {
    return loop.backed && loop.backing_device == file.device && loop.backing_file == file.file;
  };
  if (backs(a, b) || backs(b, a)) return true;
  // Between two block devices, what cannot be followed may overlap; a file
  // beside a device is refused only when shown to share its content.
  const bool doubt = a_block && b_block;
  const Footprint first = footprint_of(a);
  const Footprint second = footprint_of(b);
  if (doubt && (!first.known || !second.known)) return true;
  for (const Extent& x : first) {
    for (const Extent& y : second) {
      if (overlap(x, y, doubt)) return true;
    }
  }
  return false;
}

}  // namespace platform
