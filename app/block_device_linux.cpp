// Linux's answer to whether two block devices, or a block device and a file,
// may share their content: the loop driver names a loop device's backing
// file, and /sys/dev/block/ tells where each partition lies on its disk, what
// a loop device keeps its content in, and which devices a mapped device (LVM,
// RAID) is built on.

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform.h"

namespace platform {
namespace {

using output_file::Identity;

constexpr std::uint64_t to_the_end = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t sector = 512;  // the unit of sysfs's start and size, whatever the disk's
// Deeper than any real stack of devices; a loop of them ends here too.
constexpr int most_layers = 16;

// Bytes [start, end) straight on a disk, or in a file on a filesystem.
struct Extent {
  bool in_file = false;
  std::uint64_t device = 0;  // the disk, or the file's filesystem
  std::uint64_t file = 0;
  std::uint64_t start = 0;
  std::uint64_t end = to_the_end;
};

// Where the content of a device lies; not `known` when some of it could not be followed.
struct Footprint {
  std::vector<Extent> extents;
  bool known = true;
};

std::string sysfs_dir(std::uint64_t device) {
  return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The first line of a sysfs file; empty when there is none.
std::string first_line(const std::string& path) {
  const int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return {};
  char text[4096];
  const ssize_t count = read(handle, text, sizeof text);
  close(handle);
  if (count <= 0) return {};
  const std::string line(text, static_cast<std::size_t>(count));
  return line.substr(0, line.find('\n'));
}

bool parse_number(const std::string& text, std::uint64_t& number) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  try {
    number = std::stoull(text);
  } catch (...) {
    return false;
  }
  return true;
}

bool read_number(const std::string& path, std::uint64_t& number) { return parse_number(first_line(path), number); }

// A sysfs "dev" file: MAJOR:MINOR.
bool read_device(const std::string& path, std::uint64_t& device) {
  const std::string line = first_line(path);
  const std::size_t colon = line.find(':');
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  if (colon == std::string::npos || !parse_number(line.substr(0, colon), high) ||
      !parse_number(line.substr(colon + 1), low) || high > ~0u || low > ~0u) {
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
  const std::string dir = sysfs_dir(device);
  if (layer > most_layers || !exists(dir)) {
    footprint.known = false;
    return;
  }
  if (exists(dir + "/partition")) {
    std::uint64_t first = 0;
    std::uint64_t size = 0;
    std::uint64_t disk = 0;
    // Through the link, ".." is the disk's directory.
    if (!read_number(dir + "/start", first) || !read_number(dir + "/size", size) ||
        !read_device(dir + "/../dev", disk)) {
      footprint.known = false;
      return;
    }
    const std::uint64_t length = size * sector;
    locate(disk, first * sector + std::min(start, length), first * sector + std::min(end, length), footprint,
           layer + 1);
    return;
  }
  if (exists(dir + "/loop")) {
    const std::string backing = first_line(dir + "/loop/backing_file");
    struct stat status {};
    std::uint64_t offset = 0;
    if (backing.empty() || stat(backing.c_str(), &status) != 0 || !read_number(dir + "/loop/offset", offset)) {
      footprint.known = false;
      return;
    }
    footprint.extents.push_back({.in_file = true,
                                 .device = static_cast<std::uint64_t>(status.st_dev),
                                 .file = static_cast<std::uint64_t>(status.st_ino),
                                 .start = plus(offset, start),
                                 .end = plus(offset, end)});
    return;
  }
  bool built_on_others = false;
  if (DIR* const slaves = opendir((dir + "/slaves").c_str())) {
    while (const dirent* const entry = readdir(slaves)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      built_on_others = true;
      std::uint64_t slave = 0;
      if (read_device(dir + "/slaves/" + name + "/dev", slave)) {
        locate(slave, 0, to_the_end, footprint, layer + 1);
      } else {
        footprint.known = false;
      }
    }
    closedir(slaves);
  }
  if (!built_on_others) footprint.extents.push_back({.device = device, .start = start, .end = end});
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
  return std::any_of(holder.extents.begin(), holder.extents.end(), [&](const Extent& part) {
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
    footprint.extents.push_back({.in_file = true, .device = identity.device, .file = identity.file});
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
  for (const Extent& x : first.extents) {
    for (const Extent& y : second.extents) {
      if (overlap(x, y, doubt)) return true;
    }
  }
  return false;
}

}  // namespace platform
