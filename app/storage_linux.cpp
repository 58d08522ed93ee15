// Linux's rules for whether writing one file could change another, which
// follow no layer they cannot prove:
// - what may be written: a regular file, a FIFO, a terminal, or a device
//   that keeps nothing (/dev/null, /dev/zero, /dev/full), told by its number;
// - one filesystem whose file identities tell files apart keeps two of them
//   apart (tells_files_apart);
// - on two filesystems, each must be in memory or on local disks that reach
//   hardware on the allowlist, and the two may share no byte of any disk.
// Everything else is doubt, and doubt counts as sharing. /sys, /proc and /dev
// are read under one root (storage_linux.h), their text parsed in
// storage_text_linux.cpp.

#include "storage_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "statx_linux.h"
#include "storage.h"
#include "storage_text.h"

namespace storage {
namespace media {
namespace {

// Set where the C library could not get memory for a look (a stream, a
// directory's listing, a resolved path): the doubt that follows is a
// shortage of memory, not of knowledge.
bool short_of_memory = false;

void note_why_it_failed() {
  if (errno == ENOMEM) short_of_memory = true;
}

using text::parse_device;
using text::parse_number;

// A magic number is 32 bits, which a 32-bit C library's signed f_type would
// carry negative: widened as it is, btrfs, f2fs and CIFS would be none of theirs.
std::uint64_t type_of(const struct statfs& status) { return static_cast<std::uint32_t>(status.f_type); }

bool in_memory(std::uint64_t type) { return type == magic::tmpfs || type == magic::ramfs; }
bool on_local_disks(std::uint64_t type) {
  for (const std::uint64_t kind : {magic::ext, magic::xfs, magic::btrfs, magic::f2fs, magic::fat,
                                   magic::exfat, magic::ntfs, magic::ntfs3, magic::zfs, magic::bcachefs}) {
    if (type == kind) return true;
  }
  return false;
}
// A ZFS pool's devices, which may be files, are not shown in /sys, and a
// bcachefs tells one of its members' device numbers for all of them.
bool media_shown(std::uint64_t type) { return type != magic::zfs && type != magic::bcachefs; }

// Read-only images whose inode numbers are their own: the lower layers of
// live systems and of composefs. Only an overlay's lower layer, never
// written, is read on them.
bool read_only_image(std::uint64_t type) { return type == magic::squashfs || type == magic::erofs; }

char system_root[PATH_MAX] = "";

struct Path {
  char text[PATH_MAX] = {};
  bool empty() const { return text[0] == '\0'; }
};

// `tail` (an absolute path) under the system root; empty when it would not fit.
Path at_root(const char* tail) {
  Path path;
  const int length = std::snprintf(path.text, sizeof path.text, "%s%s", system_root, tail);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path.text) path.text[0] = '\0';
  return path;
}

Path below(const Path& dir, const char* tail) {
  Path path;
  const int length = std::snprintf(path.text, sizeof path.text, "%s/%s", dir.text, tail);
  if (dir.empty() || length < 0 || static_cast<std::size_t>(length) >= sizeof path.text) path.text[0] = '\0';
  return path;
}

bool exists(const Path& path) { return !path.empty() && access(path.text, F_OK) == 0; }

// The whole of a small file, less the one line end sysfs puts after its
// value; false when empty, unreadable or longer than `size` allows.
template <std::size_t size>
bool read_value(const Path& path, char (&value)[size]) {
  value[0] = '\0';
  const int handle = path.empty() ? -1 : open(path.text, O_RDONLY | O_CLOEXEC);
  if (handle < 0) return false;
  std::size_t count = 0;
  ssize_t got = 0;
  while (count < size - 1 && (got = read(handle, value + count, size - 1 - count)) > 0) {
    count += static_cast<std::size_t>(got);
  }
  close(handle);
  if (got < 0 || count == 0 || count == size - 1) return false;
  if (value[count - 1] == '\n') --count;
  value[count] = '\0';
  return count > 0;
}

bool read_number(const Path& path, std::uint64_t& number) {
  char line[32];
  return read_value(path, line) && parse_number(line, std::strlen(line), number);
}

bool read_device(const Path& path, std::uint64_t& device) {
  char line[32];
  return read_value(path, line) && parse_device(line, std::strlen(line), device);
}

// The last component of where link `path` leads: a driver's or a device's name.
template <std::size_t size>
bool link_name(const Path& path, char (&name)[size]) {
  char target[PATH_MAX];
  const ssize_t length = path.empty() ? -1 : readlink(path.text, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  const char* const last = std::strrchr(target, '/');
  return std::snprintf(name, size, "%s", last ? last + 1 : target) < static_cast<int>(size);
}

bool one_of(const char* name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(),
                     [name](const char* each) { return std::strcmp(name, each) == 0; });
}

// Calls `use` with the name of each entry of `dir`, but . and ..; false when it cannot be read.
template <typename Use>
bool each_entry(const Path& dir, Use use) {
  DIR* const entries = dir.empty() ? nullptr : opendir(dir.text);
  if (!entries) {
    note_why_it_failed();
    return false;
  }
  while (const dirent* const entry = readdir(entries)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) use(entry->d_name);
  }
  closedir(entries);
  return true;
}

// A SCSI disk is hardware when its host adapter is SATA, SAS, Fibre Channel,
// USB, or Hyper-V's or virtio's paravirtual one, by the name its driver gives
// the host; iSCSI, tcm_loop, scsi_debug and the rest may keep a disk in any
// file. On SAS and Fibre Channel one disk may be reached by several paths,
// each a disk of its own here.
bool on_a_hardware_host(const Path& disk, bool& more_paths) {
  char address[64];  // the SCSI device, HOST:CHANNEL:TARGET:LUN
  std::uint64_t host = 0;
  if (!link_name(below(disk, "device"), address) ||
      !parse_number(address, std::strcspn(address, ":"), host)) {
    return false;
  }
  char tail[64];
  std::snprintf(tail, sizeof tail, "/sys/class/scsi_host/host%llu/proc_name",
                static_cast<unsigned long long>(host));
  char name[64];
  if (!read_value(at_root(tail), name)) return false;
  more_paths = one_of(name, {"mpt3sas", "mpt2sas", "megaraid_sas", "smartpqi", "hpsa", "aacraid", "pm80xx",
                             "isci", "hisi_sas_v3_hw", "qla2xxx", "lpfc", "bfa", "fnic", "qedf"});
  return more_paths || one_of(name, {"ahci", "ata_piix", "usb-storage", "uas", "storvsc", "virtio_scsi"});
}

// NVMe over PCIe; over a network or loop (NVMe-oF) it may be kept anywhere.
bool nvme_over_pcie(const Path& controller) {
  char transport[16];
  return read_value(below(controller, "transport"), transport) && std::strcmp(transport, "pcie") == 0;
}

bool driver_on_the_allowlist(const Path& disk, bool& more_paths) {
  char driver[64];
  if (link_name(below(below(disk, "device"), "driver"), driver)) {
    if (std::strcmp(driver, "sd") == 0) return on_a_hardware_host(disk, more_paths);
    return one_of(driver, {"virtio_blk", "mmcblk", "vbd", "dasd-eckd", "dasd-fba"});
  }
  // An NVMe namespace shows once per controller unless the kernel joins
  // them (multipath=N).
  more_paths = true;
  if (nvme_over_pcie(below(disk, "device"))) return true;
  // A multipath NVMe disk: every path to it.
  bool paths = false;
  bool all_pcie = true;
  each_entry(below(disk, "multipath"), [&](const char* path) {
    paths = true;
    all_pcie = all_pcie && nvme_over_pcie(below(below(below(disk, "multipath"), path), "device"));
  });
  return paths && all_pcie;
}

// What a disk reports of itself, the same by every path to it: an NVMe
// namespace's or a SCSI disk's wwid, a virtio disk's serial. Hashed; two
// disks whose hashes are equal count as one, which refuses, never the reverse.
std::uint64_t identity_of(const Path& disk) {
  char value[256];
  if (!read_value(below(disk, "wwid"), value) && !read_value(below(disk, "device/wwid"), value) &&
      !read_value(below(disk, "serial"), value)) {
    return 0;
  }
  std::uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
  for (const char* at = value; *at; ++at) hash = (hash ^ static_cast<unsigned char>(*at)) * 0x100000001b3;
  return hash == 0 ? 1 : hash;
}

// Deeper than any real stack of devices, and more of them than any real one
// holds; a loop of them ends here too.
constexpr int most_layers = 16;
constexpr int most_devices = 256;
constexpr std::uint64_t sector = 512;  // the unit of sysfs's start and size, whatever the disk's

void walk(std::uint64_t device, std::uint64_t start, std::uint64_t end, Media& media, int layer,
          int& devices) {
  if (!media.known) return;  // nothing further makes it known
  char tail[64];
  std::snprintf(tail, sizeof tail, "/sys/dev/block/%u:%u", major(device), minor(device));
  const Path dir = at_root(tail);
  if (layer > most_layers || ++devices > most_devices || !exists(dir)) {
    media.known = false;
    return;
  }
  if (exists(below(dir, "partition"))) {
    std::uint64_t first = 0;
    std::uint64_t size = 0;
    std::uint64_t disk = 0;
    // Through the link, ".." is the disk's directory.
    if (!read_number(below(dir, "start"), first) || !read_number(below(dir, "size"), size) ||
        !read_device(below(dir, "../dev"), disk) || first > to_the_end / sector ||
        size > to_the_end / sector) {
      media.known = false;
      return;
    }
    const std::uint64_t length = size * sector;
    walk(disk, first * sector + std::min(start, length), first * sector + std::min(end, length), media,
         layer + 1, devices);
    return;
  }
  // A device built on others (each device-mapper target, md, bcache) keeps
  // its data on them alone, anywhere in each: the kernel lists every device
  // it holds that way.
  bool built_on_any = false;
  const Path slaves = below(dir, "slaves");
  each_entry(slaves, [&](const char* slave) {
    std::uint64_t under = 0;
    built_on_any = true;
    if (read_device(below(below(slaves, slave), "dev"), under)) {
      walk(under, 0, to_the_end, media, layer + 1, devices);
    } else {
      media.known = false;
    }
  });
  if (built_on_any) return;
  // A disk, unless it is one built on none (a loop device, a mapping or an
  // array with no device under it), whose driver is none.
  Range leaf{.disk = device, .start = start, .end = end};
  if (!driver_on_the_allowlist(dir, leaf.more_paths)) {
    media.known = false;
    return;
  }
  leaf.identity = identity_of(dir);
  media.add(leaf);
}

// One disk, as far as can be told: one device, or one identity; and without
// an identity on both, any two of a transport that may show a disk twice.
bool may_be_one_disk(const Range& x, const Range& y) {
  if (x.disk == y.disk) return true;
  if (x.identity != 0 && y.identity != 0) return x.identity == y.identity;
  return x.more_paths && y.more_paths;
}

// Hands each line of the mount table, parsed, to `use` while it is at hand,
// until `use` returns false; false when the table cannot be opened.
template <typename Use>
bool each_mount(Use use) {
  std::FILE* const table = std::fopen(at_root("/proc/self/mountinfo").text, "re");
  if (!table) {
    note_why_it_failed();
    return false;
  }
  char* line = nullptr;
  std::size_t capacity = 0;
  text::MountLine mount;
  bool more = true;
  errno = 0;  // getline ends the same at the end of the table
  while (more && getline(&line, &capacity, table) > 0) {
    if (text::parse_mount_line(line, mount)) more = use(mount);
  }
  note_why_it_failed();
  std::fclose(table);
  std::free(line);
  return true;
}

// Reads the mount table's line for the mount of `filesystem` and hands it to
// `use` while it is at hand; false when it is not there or cannot be read.
// Where the mount ID is not told (before Linux 5.8, under qemu-user), the
// line is found by the device, which names one filesystem.
template <typename Use>
bool with_mount(const Filesystem& filesystem, Use use) {
  bool found = false;
  each_mount([&](const text::MountLine& mount) {
    found = filesystem.mount != 0 ? mount.id == filesystem.mount : mount.device == filesystem.device;
    if (found) use(mount);
    return !found;
  });
  return found;
}

// A btrfs has one device number per subvolume, none of them a device: it is
// known by its UUID, which its statfs folds into the fsid with the
// subvolume's ID (small, in the second word). The one of /sys/fs/btrfs's
// filesystems whose UUID folds the same way; false when none does, or more.
bool btrfs_uuid(const Filesystem& filesystem, char (&uuid)[40]) {
  int matches = 0;
  each_entry(at_root("/sys/fs/btrfs"), [&](const char* name) {
    if (std::strlen(name) != 36) return;
    std::uint32_t words[4] = {};
    int digits = 0;
    for (const char* at = name; *at && digits <= 32; ++at) {
      if (*at == '-') continue;
      const char* const hex = "0123456789abcdef";
      const char* const digit = std::strchr(hex, *at);
      if (!digit || *at == '\0') return;
      words[digits / 8] = words[digits / 8] << 4 | static_cast<std::uint32_t>(digit - hex);
      ++digits;
    }
    if (digits != 32 || (words[0] ^ words[2]) != filesystem.fsid[0]) return;
    ++matches;
    std::snprintf(uuid, sizeof uuid, "%s", name);
  });
  return matches == 1;
}

// Whether an overlay's feature may be on: its option KEY=on|off|auto in the
// mount table, else the module's default, which the table leaves out; on
// where neither can be read.
bool overlay_may_use(const char* options, const char* key, const char* parameter) {
  char value[8];
  if (text::option_value(options, key, value, sizeof value)) return std::strcmp(value, "off") != 0;
  char tail[64];
  std::snprintf(tail, sizeof tail, "/sys/module/overlay/parameters/%s", parameter);
  char told[8];
  return !read_value(at_root(tail), told) || std::strcmp(told, "N") != 0;
}

// A filesystem as statx and fstatfs tell it for the directory `path`, which
// must be absolute; type 0 where it cannot be looked at.
Filesystem filesystem_at(const char* path) {
  Filesystem found;
  const int handle = path[0] == '/' ? open(at_root(path).text, O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
  if (handle < 0) return found;
  struct statx status {};
  struct statfs kind {};
  if (platform::statx_of(handle, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) == 0 &&
      fstatfs(handle, &kind) == 0) {
    found = {.type = type_of(kind),
             .device = makedev(status.stx_dev_major, status.stx_dev_minor),
             .mount = (status.stx_mask & STATX_MNT_ID) != 0 ? status.stx_mnt_id : 0,
             .block_size = static_cast<std::uint64_t>(kind.f_bsize),
             .blocks = static_cast<std::uint64_t>(kind.f_blocks),
             .files = static_cast<std::uint64_t>(kind.f_files)};
  }
  close(handle);
  return found;
}

// How much of `path` mount point `point` shares, in whole components: the
// length of the longest leading part of both that is a directory of both
// ("/" counting 0).
std::size_t shared_part(const char* path, const char* point) {
  std::size_t shared = 0;
  for (std::size_t at = 0;; ++at) {
    const bool ends = path[at] == '\0' || path[at] == '/';
    if (ends && (point[at] == '\0' || point[at] == '/')) shared = at;
    if (path[at] != point[at] || path[at] == '\0') return shared;
  }
}

// Whether a filesystem of the overlay's size (its upper layer's, which it
// tells as its own) is kept in memory or on hardware.
bool of_its_size_and_kept(const Filesystem& layer, const Filesystem& overlay) {
  if (layer.type == 0 || layer.type == magic::overlay || layer.block_size != overlay.block_size ||
      layer.blocks != overlay.blocks || layer.files != overlay.files) {
    return false;
  }
  Media kept;
  add_filesystem(layer, kept);
  return kept.known;
}

// Whether the upper layer's `path` may lead elsewhere than to the layer. It
// may where it crosses a mount that covers another: one mounted on the same
// point as another, or on a directory above another's point that is not
// among its own mounts (mounted there before it); either hides what the point
// led to when the overlay was made. And a decoy on a directory inside the
// layer's filesystem leaves the layer on the path: so every mount crossed of
// the overlay's size must be kept in memory or on hardware, whichever is the
// layer.
bool may_lead_elsewhere(const char* path, const Filesystem& overlay, std::uint64_t own_device) {
  char resolved[PATH_MAX];
  char root[PATH_MAX] = "";
  if (!realpath(at_root(path).text, resolved) || (system_root[0] != '\0' && !realpath(system_root, root))) {
    note_why_it_failed();
    return true;
  }
  const std::size_t root_length = std::strlen(root);
  if (std::strncmp(resolved, root, root_length) != 0) return true;
  const char* const seen = resolved + root_length;
  // The whole mount table, as far as the path goes: a system with more
  // mounts than this is doubt.
  struct Listed {
    std::uint64_t id = 0;
    std::uint64_t parent = 0;
    std::size_t shared = 0;     // shared_part of `seen`
    bool crossed = false;       // its point is a directory `seen` is in
    bool below = false;         // among the mounts of the one being looked at
    std::size_t parent_at = 0;  // where its parent is listed; itself where it is not
  };
  static Listed table[4096];
  std::size_t count = 0;
  bool fits = true;
  const bool read = each_mount([&](const text::MountLine& mount) {
    fits = count < std::size(table);
    const std::size_t shared = shared_part(seen, mount.mount_point);
    const std::size_t length = std::strlen(mount.mount_point);
    if (fits) table[count++] = {mount.id, mount.parent, shared, shared == length || length == 1};
    return fits;
  });
  if (!read || !fits) return true;
  for (std::size_t each = 0; each < count; ++each) {
    table[each].parent_at = each;
    for (std::size_t parent = 0; parent < count; ++parent) {
      if (parent != each && table[parent].id == table[each].parent) table[each].parent_at = parent;
    }
  }
  for (std::size_t over = 0; over < count; ++over) {
    if (!table[over].crossed) continue;
    char point[PATH_MAX];
    std::snprintf(point, sizeof point, "%.*s", static_cast<int>(std::max<std::size_t>(table[over].shared, 1)),
                  table[over].shared == 0 ? "/" : seen);
    // The overlay itself (a live system's root, its upper layer mounted on
    // it) is no layer of its own.
    const Filesystem crossed = filesystem_at(point);
    const bool itself = crossed.type == magic::overlay && crossed.device == own_device;
    if (!itself && crossed.blocks == overlay.blocks && crossed.files == overlay.files &&
        crossed.block_size == overlay.block_size && !of_its_size_and_kept(crossed, overlay)) {
      return true;
    }
    for (std::size_t each = 0; each < count; ++each) table[each].below = each == over;
    // Listed before their parents or after, each round reaches one mount deeper.
    for (bool grew = true; grew;) {
      grew = false;
      for (std::size_t each = 0; each < count; ++each) {
        if (table[each].below || !table[table[each].parent_at].below) continue;
        table[each].below = true;
        grew = true;
      }
    }
    for (std::size_t each = 0; each < count; ++each) {
      if (!table[each].below && table[each].shared >= table[over].shared) return true;
    }
  }
  return false;
}

// The several-filesystems check of an overlay, whose layers the mount table
// names by path. Every write goes to the upper layer, so no lower file can
// change, unless the upper layer is kept on one: its path must lead to a
// directory of the overlay's size kept in memory or on hardware, and not
// possibly elsewhere (may_lead_elsewhere). And each lower layer must tell its
// files apart, so that no lower file is the upper layer's file seen again
// under another device number (FUSE of the upper's directory, or another
// overlay of it).
bool layers_keep_files_apart(const Filesystem& overlay) {
  bool apart = false;
  with_mount(overlay, [&](const text::MountLine& mount) {
    char upper[PATH_MAX];
    if (!text::option_value(mount.options, "upperdir", upper, sizeof upper) ||
        !of_its_size_and_kept(filesystem_at(upper), overlay)) {
      return;
    }
    char lower[PATH_MAX];
    std::size_t index = 0;
    for (; text::lower_layer(mount.options, index, lower, sizeof lower); ++index) {
      const Filesystem below = filesystem_at(lower);
      if (below.type == 0 || below.type == magic::overlay ||
          !(read_only_image(below.type) || tells_files_apart(below, true))) {
        return;
      }
    }
    apart = index > 0 && !may_lead_elsewhere(upper, overlay, mount.device);
  });
  return apart;
}

}  // namespace

void set_system_root(const char* root) { std::snprintf(system_root, sizeof system_root, "%s", root); }

void Media::add(const Range& range) {
  // Layers that meet again below (a thin pool's data and metadata on one
  // disk) list that disk once.
  for (std::size_t at = 0; at < count; ++at) {
    const Range& kept = ranges[at];
    if (kept.disk == range.disk && kept.start <= range.start && range.end <= kept.end) return;
  }
  if (count == ranges.size()) {
    known = false;
    return;
  }
  ranges[count++] = range;
}

bool Media::meets(const Media& other) const {
  for (std::size_t a = 0; a < count; ++a) {
    for (std::size_t b = 0; b < other.count; ++b) {
      const Range& x = ranges[a];
      const Range& y = other.ranges[b];
      if (may_be_one_disk(x, y) && x.start < y.end && y.start < x.end) return true;
    }
  }
  return false;
}

void add_device(std::uint64_t device, Media& media, std::uint64_t start, std::uint64_t end) {
  int devices = 0;
  walk(device, start, end, media, 0, devices);
}

void add_filesystem(const Filesystem& filesystem, Media& media) {
  const bool mounted = with_mount(filesystem, [&](const text::MountLine& mount) {
    if (in_memory(filesystem.type)) return;
    if (!on_local_disks(filesystem.type) || !media_shown(filesystem.type)) {
      media.known = false;
      return;
    }
    if (filesystem.type == magic::btrfs) {
      // Each member is a link to its device's directory in /sys.
      char uuid[40];
      const Path members =
          btrfs_uuid(filesystem, uuid) ? below(below(at_root("/sys/fs/btrfs"), uuid), "devices") : Path{};
      bool any = false;
      each_entry(members, [&](const char* member) {
        std::uint64_t device = 0;
        any = true;
        if (read_device(below(below(members, member), "dev"), device)) {
          add_device(device, media);
        } else {
          media.known = false;
        }
      });
      if (!any) media.known = false;
      return;
    }
    add_device(filesystem.device, media);
    // XFS names its log and realtime devices as they were given at mount: a
    // node in /dev, after its links, is found in /sys by its kernel name.
    for (const char* key : {"logdev", "rtdev"}) {
      char name[PATH_MAX];
      char node[PATH_MAX];
      std::uint64_t device = 0;
      if (!text::option_value(mount.options, key, name, sizeof name)) continue;
      const char* const kernel_name = realpath(at_root(name).text, node) ? std::strrchr(node, '/') : nullptr;
      if (name[0] == '/' && kernel_name &&
          read_device(below(below(at_root("/sys/class/block"), kernel_name + 1), "dev"), device)) {
        add_device(device, media);
      } else {
        media.known = false;
      }
    }
    // jbd2 names an external journal after its device, an internal one after
    // its filesystem's device and inode. Which filesystem an external one
    // serves it does not say, so each of them counts for every journalled one.
    if (filesystem.type == magic::ext && !one_of(mount.type, {"ext2"})) {
      const bool listed = each_entry(at_root("/proc/fs/jbd2"), [&](const char* journal) {
        std::uint64_t device = 0;
        if (read_device(below(below(at_root("/sys/class/block"), journal), "dev"), device))
          add_device(device, media);
      });
      if (!listed) media.known = false;
    }
  });
  if (!mounted) media.known = false;
}

bool tells_files_apart(const Filesystem& filesystem, bool made) {
  if (in_memory(filesystem.type) || on_local_disks(filesystem.type) || filesystem.type == magic::nfs)
    return true;
  bool apart = false;
  if (filesystem.type == magic::cifs || filesystem.type == magic::smb2) {
    with_mount(filesystem,
               [&](const text::MountLine& mount) { apart = text::has_option(mount.options, "serverino"); });
  } else if (filesystem.type == magic::overlay) {
    apart = layers_keep_files_apart(filesystem);
  } else {
    // FUSE, 9p and kinds not known here: a daemon may show any file under any
    // identity, but a file made with O_EXCL is a new one.
    apart = !made;
  }
  return apart;
}

bool keeps_apart(const Filesystem& filesystem, const Shown& written, const Shown& read) {
  if (filesystem.type != magic::overlay) return tells_files_apart(filesystem, written.made);
  bool samefs = false;
  bool metacopy = true;
  const bool mounted = with_mount(filesystem, [&](const text::MountLine& mount) {
    // xino gives files of several filesystems the overlay's device too, and
    // puts the number of each lower one's in the top bits of their inode
    // numbers (at bit 33 and above, whatever the number of layers).
    const bool xino = overlay_may_use(mount.options, "xino", "xino_auto");
    const auto own = [&](const Shown& file) {
      return file.device == mount.device && (!xino || file.file >> 32 == 0);
    };
    samefs = !text::data_only_layers(mount.options) && own(read) && (!written.made || own(written));
    metacopy = overlay_may_use(mount.options, "metacopy", "metacopy");
  });
  if (!mounted || (metacopy && written.made && written.links != 1)) return false;
  return samefs || layers_keep_files_apart(filesystem);
}

bool one_filesystem(const Filesystem& a, const Filesystem& b) {
  if (a.mount != 0 && a.mount == b.mount) return true;
  if (a.type != b.type) return false;
  if (a.type == magic::overlay) {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    return with_mount(a, [&](const text::MountLine& mount) { first = mount.device; }) &&
           with_mount(b, [&](const text::MountLine& mount) { second = mount.device; }) && first == second;
  }
  if (a.type != magic::btrfs) return a.device == b.device;
  char first[40];
  char second[40];
  return btrfs_uuid(a, first) && btrfs_uuid(b, second) && std::strcmp(first, second) == 0;
}

}  // namespace media

// Devices that keep nothing, by major and minor number: /dev/null, /dev/zero,
// /dev/full; and terminals: the virtual consoles and serial ports, /dev/tty,
// /dev/console and the pseudo-terminals.
bool keeps_nothing(const Identity& device) {
  const unsigned high = major(device.kind.named_device);
  const unsigned low = minor(device.kind.named_device);
  return (high == 1 && (low == 3 || low == 5 || low == 7)) || high == 4 ||
         (high == 5 && (low == 0 || low == 1)) || (high >= 136 && high <= 143);
}

namespace {

media::Filesystem filesystem_of(int handle, std::uint64_t device, std::uint64_t mount) {
  media::Filesystem filesystem{.device = device, .mount = mount};
  struct statfs status {};
  if (handle >= 0 && fstatfs(handle, &status) == 0) {
    filesystem.type = media::type_of(status);
    std::memcpy(filesystem.fsid, &status.f_fsid, sizeof filesystem.fsid);
    filesystem.block_size = static_cast<std::uint64_t>(status.f_bsize);
    filesystem.blocks = static_cast<std::uint64_t>(status.f_blocks);
    filesystem.files = static_cast<std::uint64_t>(status.f_files);
  }
  return filesystem;
}

// The file written, as the rules read it: one there, or one an open is yet
// to make (`made` false), shown by the directory it would go in.
struct Written {
  media::Shown seen{};
  std::uint64_t mount = 0;
  int handle = -1;
};

// A file as the overlay's rule reads it, its names counted only where that
// rule asks (an overlay's output): many where they cannot be.
media::Shown shown(media::Shown seen, int handle, const media::Filesystem& on) {
  if (handle >= 0 && seen.made && on.type == media::magic::overlay) {
    struct statx status {};
    const bool counted = platform::statx_of(handle, "", AT_EMPTY_PATH, STATX_NLINK, &status) == 0 &&
                         (status.stx_mask & STATX_NLINK) != 0;
    seen.links = counted ? status.stx_nlink : ~std::uint64_t{0};
  }
  return seen;
}

// What a regular file written, or one to be made, could change of `read`.
bool may_share(const Written& written, const Identity& read, int read_handle) {
  // A FIFO, a terminal or a device that keeps nothing holds no storage when
  // read. /dev/random and /dev/urandom keep nothing either, though they take
  // what is written.
  const bool random = read.kind.named_device == makedev(1, 8) || read.kind.named_device == makedev(1, 9);
  const bool read_is_kept = read.kind.regular || read.kind.device == Kind::Device::block ||
                            (read.kind.device == Kind::Device::character && !keeps_nothing(read) && !random);
  if (!read_is_kept) return false;
  if (read.kind.device == Kind::Device::character) return true;  // a tape, MTD: kept where no one can tell
  media::Media changed_media;
  media::Media held_media;
  media::Filesystem changed;
  if (read.kind.device == Kind::Device::block) {
    // Claimed for the run (a mounted disk, swap or an array member refuses),
    // so that nothing else may write it meanwhile.
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", read_handle);
    if (open(path, O_RDONLY | O_EXCL | O_CLOEXEC) < 0) return true;
    media::add_device(read.kind.named_device, held_media);
  } else {
    // The ordinary run, two files of one mount, costs one fstatfs.
    const media::Filesystem held = filesystem_of(read_handle, read.id.device, read.mount);
    const bool one_mount = written.mount != 0 && written.mount == read.mount;
    if (!one_mount) changed = filesystem_of(written.handle, written.seen.device, written.mount);
    if (one_mount || media::one_filesystem(changed, held)) {
      const media::Shown read_seen{.device = read.id.device, .file = read.id.file};
      return !media::keeps_apart(held, shown(written.seen, written.handle, held), read_seen);
    }
    media::add_filesystem(held, held_media);
  }
  if (changed.type == 0) changed = filesystem_of(written.handle, written.seen.device, written.mount);
  media::add_filesystem(changed, changed_media);
  return !changed_media.known || !held_media.known || changed_media.meets(held_media);
}

}  // namespace

// A FIFO, a terminal or a device that keeps nothing changes no storage when
// written.
bool may_share_storage(const Identity& written, int written_handle, const Identity& read, int read_handle) {
  if (!written.kind.regular) return false;
  const Written file{.seen = {.device = written.id.device, .file = written.id.file},
                     .mount = written.mount,
                     .handle = written_handle};
  return may_share(file, read, read_handle);
}

bool may_share_storage(const Place& written, int written_handle, const Identity& read, int read_handle) {
  const Written file{
      .seen = {.device = written.device, .made = false}, .mount = written.mount, .handle = written_handle};
  return may_share(file, read, read_handle);
}

bool ran_short_of_memory() { return media::short_of_memory; }

}  // namespace storage
