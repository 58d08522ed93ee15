// Linux's answer to whether writing one name could change what another holds
// when the two are not one file. Each is followed down to where its bytes are
// kept: a block device through partitions, loop devices (on files, or on
// other block devices through the node they name) and mapped devices, to
// ranges of whole disks and of files; a file on an overlay to the files of
// its layers. Those places are compared; and since a file's bytes lie inside
// its filesystem, a name is also compared with every place that filesystem is
// kept on. /sys/dev/block tells the layers of a device, /proc/self/mountinfo
// the kind of a filesystem that names no device and the layers of an overlay.
// Whatever cannot be followed is doubt, and doubt counts as sharing.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "storage.h"

namespace platform {
namespace {

constexpr std::uint64_t to_the_end = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t sector = 512;  // the unit of sysfs's start and size, whatever the disk's
// Deeper than any real stack of layers; a loop of them ends here too.
constexpr int most_layers = 16;
// More than any real name is kept in; past it, where it lies counts as not known.
constexpr std::size_t most_extents = 32;

// What a filesystem is kept on, as far as it shows it.
enum class Keeping : std::uint8_t {
  on_devices,      // the block device it names: follow it
  in_memory,       // nothing outside it (tmpfs), or only its layers' files (an overlay)
  devices_unseen,  // on block devices it does not name (btrfs)
  anywhere,        // no telling: the network, a FUSE program, a kind not known here
};

// Bytes [start, end) of a whole disk, or of a file on a filesystem.
struct Extent {
  bool in_file = false;
  std::uint64_t device = 0;  // the disk, or the file's filesystem
  std::uint64_t file = 0;    // the inode; 0 for a file the open is yet to make
  std::uint64_t start = 0;
  std::uint64_t end = to_the_end;
  // For a file, what its filesystem is kept on, where the mount table had to
  // tell; otherwise found from the device when needed.
  std::optional<Keeping> keeping = {};
};

// Where a name's bytes lie; not `known` when some layer could not be followed.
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

struct Path {
  char text[PATH_MAX] = {};
  bool empty() const { return text[0] == '\0'; }
};

// `head` and `tail` joined by `separator`; empty when it would not fit.
Path joined(const char* head, const char* separator, const char* tail) {
  Path path;
  const int length = std::snprintf(path.text, sizeof path.text, "%s%s%s", head, separator, tail);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path.text) path.text[0] = '\0';
  return path;
}

Path below(const Path& dir, const char* tail) { return dir.empty() ? Path{} : joined(dir.text, "/", tail); }

Path sysfs_dir(std::uint64_t device) {
  Path path;
  std::snprintf(path.text, sizeof path.text, "/sys/dev/block/%u:%u", major(device), minor(device));
  return path;
}

bool exists(const Path& path) { return !path.empty() && access(path.text, F_OK) == 0; }

// The whole of a small file, less the one line end sysfs puts after its value
// (a path may hold line ends of its own); false when empty, unreadable or
// longer than `size` allows.
template <std::size_t size>
bool read_value(const Path& path, char (&value)[size]) {
  value[0] = '\0';
  if (path.empty()) return false;
  const int handle = open(path.text, O_RDONLY | O_CLOEXEC);
  if (handle < 0) return false;
  std::size_t count = 0;
  for (;;) {
    const ssize_t got = read(handle, value + count, size - 1 - count);
    if (got <= 0) {
      close(handle);
      if (got < 0) return false;
      break;
    }
    count += static_cast<std::size_t>(got);
    if (count == size - 1) {
      close(handle);
      return false;
    }
  }
  if (count > 0 && value[count - 1] == '\n') --count;
  value[count] = '\0';
  return count > 0;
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
  return read_value(path, line) && parse_number(line, std::strlen(line), number);
}

// MAJOR:MINOR, as sysfs's "dev" files and mountinfo write a device.
bool parse_device(const char* text, std::size_t length, std::uint64_t& device) {
  const char* const colon = static_cast<const char*>(std::memchr(text, ':', length));
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  if (colon == nullptr || !parse_number(text, static_cast<std::size_t>(colon - text), high) ||
      !parse_number(colon + 1, length - static_cast<std::size_t>(colon + 1 - text), low) || high > ~0u ||
      low > ~0u) {
    return false;
  }
  device = makedev(static_cast<unsigned>(high), static_cast<unsigned>(low));
  return true;
}

bool read_device(const Path& path, std::uint64_t& device) {
  char line[64];
  return read_value(path, line) && parse_device(line, std::strlen(line), device);
}

std::uint64_t plus(std::uint64_t offset, std::uint64_t at) {
  return at > to_the_end - offset ? to_the_end : offset + at;
}

// ---- Filesystems --------------------------------------------------------

// One line of /proc/self/mountinfo, its fields split in place. Paths there
// have space, tab, line end and backslash written as \ooo.
struct Mount {
  std::uint64_t device = 0;
  const char* root = nullptr;         // what of the filesystem is mounted
  const char* mount_point = nullptr;  // where
  const char* type = nullptr;
  const char* options = nullptr;  // the filesystem's own: an overlay's layers
};

// Undoes mountinfo's \ooo in place.
void unescape(char* text) {
  char* to = text;
  for (const char* from = text; *from;) {
    if (from[0] == '\\' && from[1] >= '0' && from[1] <= '3' && from[2] >= '0' && from[2] <= '7' &&
        from[3] >= '0' && from[3] <= '7') {
      *to++ = static_cast<char>((from[1] - '0') * 64 + (from[2] - '0') * 8 + (from[3] - '0'));
      from += 4;
    } else {
      *to++ = *from++;
    }
  }
  *to = '\0';
}

// Splits `line` (its line end removed) into `mount`; false if it is not a mountinfo line:
// ID, parent ID, device, root, mount point, mount options, optional fields, "-", type, source, options.
bool parse_mount(char* line, Mount& mount) {
  char* fields[10] = {};
  std::size_t count = 0;
  char* save = nullptr;
  for (char* field = strtok_r(line, " ", &save); field && count < std::size(fields);
       field = strtok_r(nullptr, " ", &save)) {
    if (count == 6 && std::strcmp(field, "-") != 0) continue;  // an optional field
    fields[count++] = field;
  }
  if (count < std::size(fields)) return false;
  unescape(fields[3]);
  unescape(fields[4]);
  mount = {.root = fields[3], .mount_point = fields[4], .type = fields[7], .options = fields[9]};
  return parse_device(fields[2], std::strlen(fields[2]), mount.device);
}

// Whether `path` is `dir` or lies below it.
bool within(const char* path, const char* dir) {
  const std::size_t length = std::strlen(dir);
  if (length == 1 && dir[0] == '/') return path[0] == '/';
  return std::strncmp(path, dir, length) == 0 && (path[length] == '/' || path[length] == '\0');
}

// Reads the mount that `path` (absolute, links resolved) lies on, the last
// mounted of those nearest to it, and hands it to `use` while its line is at
// hand; false when mountinfo cannot be read.
template <typename Use>
bool with_mount(const char* path, Use use) {
  std::FILE* const table = std::fopen("/proc/self/mountinfo", "re");
  if (!table) return false;
  char* line = nullptr;
  std::size_t capacity = 0;
  char* best = nullptr;
  std::size_t best_length = 0;
  Mount mount;
  while (getline(&line, &capacity, table) > 0) {
    line[std::strcspn(line, "\n")] = '\0';
    char* const copy = strdup(line);
    if (copy && parse_mount(copy, mount) && within(path, mount.mount_point)) {
      const std::size_t point = std::strlen(mount.mount_point);
      if (!best || point >= best_length) {
        std::free(best);
        best = strdup(line);
        best_length = point;
      }
    }
    std::free(copy);
  }
  const bool failed = std::ferror(table) != 0;
  std::fclose(table);
  std::free(line);
  const bool found = !failed && best && parse_mount(best, mount);
  if (found) use(mount);
  std::free(best);
  return found;
}

// For a filesystem with a device number of its own.
Keeping keeping_of(std::uint64_t filesystem) {
  // A real device that /sys does not show (hidden, or gone) cannot be followed.
  return exists(sysfs_dir(filesystem)) ? Keeping::on_devices : Keeping::devices_unseen;
}

// For a filesystem that names no device (major 0), by its kind.
Keeping keeping_of(const Mount& mount) {
  for (const char* kind : {"tmpfs", "ramfs", "hugetlbfs", "devtmpfs", "overlay"}) {
    if (std::strcmp(mount.type, kind) == 0) return Keeping::in_memory;
  }
  for (const char* kind : {"btrfs", "bcachefs", "zfs"}) {
    if (std::strcmp(mount.type, kind) == 0) return Keeping::devices_unseen;
  }
  return Keeping::anywhere;
}

// ---- Where a name's bytes lie -------------------------------------------

void locate(std::uint64_t device, std::uint64_t start, std::uint64_t end, Footprint& footprint, int layer);
void add_file(const struct stat& status, const char* path, bool writing, Footprint& footprint, int layer);

// The file `path` names on the layers of the overlay `mount` that `relative`
// lies at: reading it may read any layer's, writing it writes the upper
// layer's, or makes one there.
void add_overlay_layers(const Mount& mount, const char* relative, bool writing, Footprint& footprint,
                        int layer) {
  // Layers are separated by ':' (a data-only layer by "::"); the overlay
  // writes a ':' or '\' inside a name as "\:" or "\\".
  const auto each_layer = [&](const char* list, auto use) {
    char name[PATH_MAX];
    std::size_t length = 0;
    for (const char* at = list;; ++at) {
      if (*at == '\\' && at[1] != '\0') {
        ++at;
      } else if (*at == ':' || *at == '\0') {
        if (length > 0) {
          name[length] = '\0';
          use(name);
        }
        length = 0;
        if (*at == '\0') return;
        continue;
      }
      if (length + 1 == sizeof name) {
        footprint.known = false;
        return;
      }
      name[length++] = *at;
    }
  };
  char options[PATH_MAX * 4];
  if (std::snprintf(options, sizeof options, "%s", mount.options) >= static_cast<int>(sizeof options)) {
    footprint.known = false;
    return;
  }
  char* save = nullptr;
  for (char* option = strtok_r(options, ",", &save); option; option = strtok_r(nullptr, ",", &save)) {
    const bool upper = std::strncmp(option, "upperdir=", 9) == 0;
    const bool lower = std::strncmp(option, "lowerdir=", 9) == 0 || std::strncmp(option, "lowerdir+=", 10) == 0 ||
                       std::strncmp(option, "datadir+=", 9) == 0;
    if (!upper && !lower) continue;
    if (writing && !upper) continue;
    unescape(option);
    each_layer(std::strchr(option, '=') + 1, [&](const char* dir) {
      const Path file = joined(dir, "", relative);
      struct stat status {};
      if (file.empty()) {
        footprint.known = false;
      } else if (stat(file.text, &status) == 0) {
        add_file(status, file.text, writing, footprint, layer + 1);
      } else if (errno != ENOENT && errno != ENOTDIR) {
        footprint.known = false;
      } else if (writing) {
        // Not copied up yet: the write makes it on the upper layer's filesystem.
        if (stat(dir, &status) != 0 || !S_ISDIR(status.st_mode)) {
          footprint.known = false;
          return;
        }
        add_file(status, dir, writing, footprint, layer + 1);
      }
    });
  }
}

// Adds the file `status` describes, which `path` leads to; on an overlay,
// the files of its layers too. For a file an open is yet to make, `status` is
// its directory's and `path` that directory.
void add_file(const struct stat& status, const char* path, bool writing, Footprint& footprint, int layer) {
  const bool made_yet = !S_ISDIR(status.st_mode);
  Extent file{.in_file = true,
              .device = static_cast<std::uint64_t>(status.st_dev),
              .file = made_yet ? static_cast<std::uint64_t>(status.st_ino) : 0};
  // A filesystem with a device number tells where it is kept by that alone.
  if (major(status.st_dev) != 0) {
    footprint.add(file);
    return;
  }
  // One that names none is known by its mount, found by the name, which must
  // still lead to this very file.
  char resolved[PATH_MAX];
  struct stat now {};
  if (layer > most_layers || !realpath(path, resolved) || stat(resolved, &now) != 0 ||
      now.st_dev != status.st_dev || (made_yet && now.st_ino != status.st_ino)) {
    footprint.known = false;
    return;
  }
  const bool mounted = with_mount(resolved, [&](const Mount& mount) {
    // btrfs gives each subvolume a device number of its own, none the mount's.
    if (mount.device != file.device && std::strcmp(mount.type, "btrfs") != 0) {
      footprint.known = false;
      return;
    }
    file.keeping = keeping_of(mount);
    footprint.add(file);
    if (std::strcmp(mount.type, "overlay") != 0) return;
    const char* const tail = resolved + (std::strcmp(mount.mount_point, "/") == 0 ? 0 : std::strlen(mount.mount_point));
    const Path relative = joined(std::strcmp(mount.root, "/") == 0 ? "" : mount.root, "", tail);
    if (relative.empty()) {
      footprint.known = false;
      return;
    }
    add_overlay_layers(mount, relative.text, writing, footprint, layer);
  });
  if (!mounted) footprint.known = false;
}

// Adds where bytes [start, end) of block device `device` lie, following
// partitions to their disk, loop devices to what they are bound to and
// mapped devices to every device they are built on (each whole: which part a
// mapping uses is not followed).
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
    std::uint64_t offset = 0;
    std::uint64_t size_limit = 0;
    struct stat status {};
    // A backing file whose name is gone shows as "NAME (deleted)": its
    // other names, if any, cannot be found from here.
    constexpr char deleted[] = " (deleted)";
    if (!read_value(below(dir, "loop/backing_file"), backing) || !read_number(below(dir, "loop/offset"), offset) ||
        !read_number(below(dir, "loop/sizelimit"), size_limit) ||
        (std::strlen(backing) >= sizeof deleted - 1 &&
         std::strcmp(backing + std::strlen(backing) - (sizeof deleted - 1), deleted) == 0) ||
        stat(backing, &status) != 0) {
      footprint.known = false;
      return;
    }
    const std::uint64_t length = size_limit == 0 ? to_the_end : size_limit;
    const std::uint64_t from = plus(offset, std::min(start, length));
    const std::uint64_t to = plus(offset, std::min(end, length));
    if (S_ISBLK(status.st_mode)) {
      locate(static_cast<std::uint64_t>(status.st_rdev), from, to, footprint, layer + 1);
    } else if (S_ISREG(status.st_mode)) {
      Footprint file;
      add_file(status, backing, false, file, layer + 1);
      footprint.known = footprint.known && file.known;
      for (Extent extent : file) {
        extent.start = from;
        extent.end = to;
        footprint.add(extent);
      }
    } else {
      footprint.known = false;
    }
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

// ---- Comparing ----------------------------------------------------------

// Two disk extents of one disk, or of one file, that share a byte. A file
// the open is yet to make (inode 0) is no file yet, and meets none.
bool meet(const Extent& a, const Extent& b) {
  return a.in_file == b.in_file && a.device == b.device && a.file == b.file && (!a.in_file || a.file != 0) &&
         a.start < b.end && b.start < a.end;
}

// Whether loop device `name` (under /sys/block), `device`, is bound to file
// `file`. The loop driver's own answer names the file exactly, however it was
// renamed or removed, but needs the device opened; else sysfs's path is
// followed. In doubt, true.
bool bound_to(const char* name, std::uint64_t device, const Extent& file) {
  const Path node = joined("/dev", "/", name);
  struct stat status {};
  loop_info64 info{};
  const int handle = node.empty() ? -1 : open(node.text, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (handle >= 0) {
    const bool answered = fstat(handle, &status) == 0 && S_ISBLK(status.st_mode) &&
                          static_cast<std::uint64_t>(status.st_rdev) == device &&
                          ioctl(handle, LOOP_GET_STATUS64, &info) == 0;
    close(handle);
    if (answered) return info.lo_device == file.device && info.lo_inode == file.file;
  }
  Footprint footprint;
  locate(device, 0, to_the_end, footprint, 0);
  return !footprint.known ||
         std::any_of(footprint.begin(), footprint.end(), [&](const Extent& part) { return meet(part, file); });
}

// Whether any loop device is bound to file `file`: then it may hold any
// filesystem. In doubt, true. A file not made yet backs nothing.
bool backs_a_device(const Extent& file) {
  if (file.file == 0) return false;
  DIR* const devices = opendir("/sys/block");
  if (!devices) return true;
  bool backs = false;
  while (const dirent* const entry = readdir(devices)) {
    if (entry->d_name[0] == '.') continue;
    const Path dir = joined("/sys/block", "/", entry->d_name);
    std::uint64_t device = 0;
    if (!exists(below(dir, "loop"))) continue;
    if (!read_device(below(dir, "dev"), device) || bound_to(entry->d_name, device, file)) {
      backs = true;
      break;
    }
  }
  closedir(devices);
  return backs;
}

// Whether `other` may hold part of the filesystem that file extent `held`
// lies in, through any number of layers (a filesystem on a loop device whose
// file is on a partition): then writing either may change the other.
bool holds(const Extent& held, const Extent& other, int layer) {
  if (!held.in_file) return false;
  // A filesystem keeps its own files apart.
  if (other.in_file && other.device == held.device) return false;
  // Where a filesystem on block devices cannot be located, any device, and
  // any file a device is bound to, may be where it lies.
  const auto may_hold = [&] { return !other.in_file || backs_a_device(other); };
  if (layer > most_layers) return true;
  switch (held.keeping ? *held.keeping : keeping_of(held.device)) {
    case Keeping::in_memory:
      return false;
    case Keeping::devices_unseen:
      return may_hold();
    case Keeping::anywhere:
      return true;
    case Keeping::on_devices:
      break;
  }
  Footprint holder;
  locate(held.device, 0, to_the_end, holder, layer + 1);
  if (!holder.known && may_hold()) return true;
  return std::any_of(holder.begin(), holder.end(), [&](const Extent& part) {
    return meet(part, other) || holds(part, other, layer + 1);
  });
}

Footprint footprint_of(const Identity& identity, const char* name, bool writing) {
  Footprint footprint;
  if (identity.device_kind == Identity::Device::block) {
    locate(identity.named_device, 0, to_the_end, footprint, 0);
    return footprint;
  }
  struct stat status {};
  status.st_dev = static_cast<decltype(status.st_dev)>(identity.device);
  status.st_ino = static_cast<decltype(status.st_ino)>(identity.file);
  status.st_mode = identity.file == 0 ? S_IFDIR : S_IFREG;
  add_file(status, name, writing, footprint, 0);
  return footprint;
}

}  // namespace

bool may_share_storage(const Identity& written, const char* written_name, const Identity& read,
                       const char* read_name) {
  const auto holds_bytes = [](const Identity& identity) {
    return identity.regular || identity.device_kind == Identity::Device::block;
  };
  // A pipe, a socket or a character device keeps nothing on storage.
  if (!holds_bytes(written) || !holds_bytes(read)) return false;
  // The ordinary run: two files of one filesystem, which keeps them apart.
  if (written.regular && read.regular && written.device == read.device) return false;
  const Footprint changed = footprint_of(written, written_name, true);
  const Footprint held = footprint_of(read, read_name, false);
  if (!changed.known || !held.known) return true;
  for (const Extent& x : changed) {
    for (const Extent& y : held) {
      if (meet(x, y) || holds(x, y, 0) || holds(y, x, 0)) return true;
    }
  }
  return false;
}

}  // namespace platform
