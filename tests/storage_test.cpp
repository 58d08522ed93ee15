// Linux's storage rules against small trees laid out like /sys, /proc and
// /dev, which each case builds for itself (no root needed): which devices
// reach hardware on the allowlist, which byte ranges of it they cover, what
// a filesystem keeps data on, and the text those are read from.

#include "storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "statx_linux.h"
#include "storage_linux.h"
#include "storage_text.h"

namespace {

namespace fs = std::filesystem;
using storage::media::Filesystem;
using storage::media::Media;
using storage::media::Shown;

namespace magic = storage::media::magic;

// Packs the pair as the C library does, so the result compares equal to a number the storage code
// reads from text such as "259:3".
std::uint64_t dev(unsigned high, unsigned low) { return makedev(high, low); }

// A tree under a fresh directory, which the storage code reads as its root.
class Tree : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "nv12toi420-storage-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    root_ = name;
    storage::media::set_system_root(root_.c_str());
    file("/proc/self/mountinfo", "");
    fs::create_directories(root_ / "proc/fs/jbd2");
  }
  void TearDown() override {
    storage::media::set_system_root("");
    fs::remove_all(root_);
  }

  // The leading slash is cut off because appending an absolute path to root_ would replace it and
  // lead to the machine's real /sys. A path must therefore begin with "/": "sys/x" would lose its
  // "s", and an empty string makes substr throw.
  fs::path at(const std::string& path) const { return root_ / path.substr(1); }
  // Opening the stream truncates, so a second call for the same path replaces the content; the
  // multipath case changes a transport that way.
  void file(const std::string& path, const std::string& content) {
    fs::create_directories(at(path).parent_path());
    std::ofstream(at(path)) << content;
  }
  // A link that stays inside the tree.
  void link(const std::string& path, const std::string& target) {
    fs::create_directories(at(path).parent_path());
    // The target is made as a directory if it is missing, so a link may be staged before what it
    // leads to. It cannot be used for a target that is a plain file.
    fs::create_directories(at(target));
    // The link text is relative because an absolute one would be resolved from the machine's real
    // root. For example, /sys/class/block/sda becomes "../../devices/sda-parent/block/sda". A link
    // that already exists makes this throw.
    fs::create_symlink(fs::relative(at(target), at(path).parent_path()), at(path));
  }
  void mount_line(const std::string& line) {
    // Opened to append, so lines add up over a case and the table keeps the order of the calls.
    std::ofstream(at("/proc/self/mountinfo"), std::ios::app) << line << "\n";
  }

  // A block device's directory, linked from /sys/dev/block and /sys/class/block.
  std::string device(const std::string& dir, const std::string& name, std::uint64_t number) {
    const std::string path = dir + "/" + name;
    file(path + "/dev", std::to_string(major(number)) + ":" + std::to_string(minor(number)) + "\n");
    link("/sys/dev/block/" + std::to_string(major(number)) + ":" + std::to_string(minor(number)), path);
    link("/sys/class/block/" + name, path);
    return path;
  }
  // A whole disk with `driver`: a plain driver name, "nvme:TRANSPORT", or
  // "sd:PROC_NAME" for a SCSI disk on a host of that name; and where it is
  // not empty, the `identity` it reports where such a disk does (an NVMe
  // namespace's and a SCSI disk's wwid, a virtio disk's serial).
  std::string disk(const std::string& name, std::uint64_t number, const std::string& driver,
                   const std::string& identity = "") {
    const std::string path = device("/sys/devices/" + name + "-parent/block", name, number);
    std::string identity_file = path + "/serial";
    if (driver.starts_with("nvme:")) {
      file("/sys/devices/" + name + "-parent/nvme0/transport", driver.substr(5) + "\n");
      link(path + "/device", "/sys/devices/" + name + "-parent/nvme0");
      identity_file = path + "/wwid";
    } else if (driver.starts_with("sd:")) {
      const std::string host = std::to_string(++hosts_);
      const std::string adapter = "/sys/devices/" + name + "-parent/host" + host;
      const std::string scsi_device = adapter + "/target" + host + ":0:0/" + host + ":0:0:0";
      link(path + "/device", scsi_device);
      link(scsi_device + "/driver", "/sys/bus/scsi/drivers/sd");
      file("/sys/class/scsi_host/host" + host + "/proc_name", driver.substr(3) + "\n");
      identity_file = scsi_device + "/wwid";
    } else if (!driver.empty()) {
      link(path + "/device/driver", "/sys/bus/any/drivers/" + driver);
    }
    if (!identity.empty()) file(identity_file, identity + "\n");
    return path;
  }
  std::string partition(const std::string& disk_path, const std::string& name, std::uint64_t number,
                        std::uint64_t start, std::uint64_t size) {
    const std::string path = device(disk_path, name, number);
    file(path + "/partition", "1\n");
    file(path + "/start", std::to_string(start) + "\n");
    file(path + "/size", std::to_string(size) + "\n");
    return path;
  }
  // A device built on `slaves`, as device-mapper, md and bcache show theirs;
  // `marker` is the file that names its kind (dm/uuid, md/level, bcache/state).
  std::string stacked(const std::string& name, std::uint64_t number, const std::string& marker,
                      const std::string& kind, const std::vector<std::string>& slaves) {
    const std::string path = device("/sys/devices/virtual/block", name, number);
    file(path + "/" + marker, kind + "\n");
    fs::create_directories(at(path + "/slaves"));
    for (const std::string& slave : slaves)
      link(path + "/slaves/" + fs::path(slave).filename().string(), slave);
    return path;
  }
  std::string mapped(const std::string& name, std::uint64_t number, const std::string& uuid,
                     const std::vector<std::string>& slaves) {
    return stacked(name, number, "dm/uuid", uuid, slaves);
  }

  fs::path root_;
  int hosts_ = 0;
};

Media media_of(std::uint64_t device) {
  Media media;
  storage::media::add_device(device, media);
  return media;
}

Media media_of(const Filesystem& filesystem) {
  Media media;
  storage::media::add_filesystem(filesystem, media);
  return media;
}

// LVM's uuid is "LVM-" and two 32-character IDs, the volume group's and the volume's. Anything
// after these 64 characters, such as "-tpool", marks an internal layer.
const std::string lvm_id(64, 'a');

// ---- The text ---------------------------------------------------------

TEST(StorageText, SplitsAMountinfoLineWithOptionalFieldsAndEscapes) {
  char line[] =
      "36 25 8:1 / /mnt/a\\040b\\134c rw,relatime shared:1 master:2 - ext4 /dev/sda1 rw,errors=remount-ro\n";
  storage::text::MountLine mount;
  ASSERT_TRUE(storage::text::parse_mount_line(line, mount));
  EXPECT_EQ(mount.id, 36u);
  EXPECT_EQ(mount.parent, 25u);
  EXPECT_EQ(mount.device, dev(8, 1));
  EXPECT_STREQ(mount.mount_point, "/mnt/a b\\c");
  EXPECT_STREQ(mount.type, "ext4");
  EXPECT_STREQ(mount.options, "rw,errors=remount-ro");
  char short_line[] = "36 25 8:1 / /mnt rw - ext4";
  EXPECT_FALSE(storage::text::parse_mount_line(short_line, mount));
  char bad_device[] = "36 25 8 / /mnt rw - ext4 /dev/sda1 rw";
  EXPECT_FALSE(storage::text::parse_mount_line(bad_device, mount));
}

TEST(StorageText, ReadsAnOptionsValueUnescaped) {
  // The kernel writes ',', '=', space and backslash in a value as \ooo.
  const char* options = "rw,lowerdir=/l\\054x:/m,upperdir=/up\\054per\\075\\040\\134x,workdir=/w";
  char value[64];
  ASSERT_TRUE(storage::text::option_value(options, "upperdir", value, sizeof value));
  EXPECT_STREQ(value, "/up,per= \\x");
  EXPECT_FALSE(storage::text::option_value(options, "upper", value, sizeof value));
  EXPECT_FALSE(storage::text::option_value(options, "rtdev", value, sizeof value));
  EXPECT_FALSE(storage::text::option_value(options, "upperdir", value, 4));  // does not fit
  EXPECT_TRUE(storage::text::has_option("rw,serverino,vers=3.1.1", "serverino"));
  EXPECT_FALSE(storage::text::has_option("rw,noserverino,vers=3.1.1", "serverino"));
}

// lowerdir writes ':' within a layer's path as \072; "::" puts data-only layers after.
TEST(StorageText, SplitsAnOverlaysLowerLayers) {
  const char* options = "rw,lowerdir=/a\\072b:/c\\054d::/e,upperdir=/u";
  char layer[16];
  std::vector<std::string> layers;
  for (std::size_t index = 0; storage::text::lower_layer(options, index, layer, sizeof layer); ++index) {
    layers.emplace_back(layer);
  }
  EXPECT_EQ(layers, (std::vector<std::string>{"/a:b", "/c,d", "/e"}));
  EXPECT_TRUE(storage::text::data_only_layers(options));
  EXPECT_FALSE(storage::text::data_only_layers("rw,lowerdir=/a\\072\\072b:/c,upperdir=/u::"));
  EXPECT_FALSE(storage::text::lower_layer("rw,upperdir=/u", 0, layer, sizeof layer));
  EXPECT_FALSE(storage::text::lower_layer("rw,lowerdir=/a-long-layer", 0, layer, 4));  // does not fit
}

TEST(StorageText, ReadsNumbersAndDevicesStrictly) {
  std::uint64_t number = 0;
  EXPECT_TRUE(storage::text::parse_number("18446744073709551615", 20, number));
  EXPECT_FALSE(storage::text::parse_number("18446744073709551616", 20, number));
  EXPECT_FALSE(storage::text::parse_number("12a", 3, number));
  EXPECT_TRUE(storage::text::parse_device("259:3", 5, number));
  EXPECT_EQ(number, dev(259, 3));
  EXPECT_FALSE(storage::text::parse_device("259", 3, number));
}

// ---- What may be written ----------------------------------------------

TEST(StorageRules, WritesOnlyFilesFifosTerminalsAndDevicesThatKeepNothing) {
  using platform::Identity;
  const auto character = [](unsigned high, unsigned low) {
    return Identity{.kind = {.device = platform::Kind::Device::character, .named_device = dev(high, low)}};
  };
  for (const auto& [high, low] :
       {std::pair{1u, 3u}, {1u, 5u}, {1u, 7u}, {4u, 1u}, {4u, 64u}, {5u, 0u}, {136u, 2u}}) {
    EXPECT_TRUE(storage::may_be_written(character(high, low))) << high << ":" << low;
  }
  // /dev/mem, /dev/port, MTD, SCSI generic, tape, NVMe generic, UBI.
  for (const auto& [high, low] :
       {std::pair{1u, 1u}, {1u, 4u}, {90u, 0u}, {21u, 0u}, {9u, 0u}, {242u, 0u}, {248u, 0u}}) {
    EXPECT_FALSE(storage::may_be_written(character(high, low))) << high << ":" << low;
  }
  EXPECT_FALSE(storage::may_be_written(
      Identity{.kind = {.device = platform::Kind::Device::block, .named_device = dev(8, 0)}}));
  EXPECT_TRUE(storage::may_be_written(Identity{.kind = {.regular = true}}));
}

// ---- Devices to disks ---------------------------------------------------

TEST_F(Tree, FollowsOnlyDriversOnTheAllowlist) {
  struct Row {
    const char* driver;
    bool known;
  };
  const Row rows[] = {
      {"nvme:pcie", true},      {"nvme:tcp", false},
      {"nvme:loop", false},     {"virtio_blk", true},
      {"mmcblk", true},         {"vbd", true},
      {"dasd-eckd", true},      {"sd:ahci", true},
      {"sd:usb-storage", true}, {"sd:uas", true},
      {"sd:mpt3sas", true},     {"sd:virtio_scsi", true},
      {"sd:storvsc", true},     {"sd:tcm_loopback", false},
      {"sd:iscsi_tcp", false},  {"sd:scsi_debug", false},
      {"nbd", false},           {"zram", false},
      {"ublk_drv", false},      {"", false},  // no driver at all: loop, NBD, zram, ublk as they are
  };
  unsigned minor_number = 0;
  for (const Row& row : rows) {
    const std::uint64_t number = dev(300, minor_number);
    disk("disk" + std::to_string(minor_number), number, row.driver);
    ++minor_number;
    const Media media = media_of(number);
    EXPECT_EQ(media.known, row.known) << (*row.driver ? row.driver : "no driver");
    if (row.known) {
      ASSERT_EQ(media.count, 1u);
      EXPECT_EQ(media.ranges[0].disk, number);
    }
  }
  EXPECT_FALSE(media_of(dev(300, 99)).known) << "a device /sys does not show";
}

TEST_F(Tree, FollowsAMultipathNvmeDiskOnlyWhenEveryPathIsPcie) {
  // The visible disk of a multipath NVMe belongs to a virtual subsystem and has no transport of
  // its own; each path below "multipath" has one.
  const std::string head =
      device("/sys/devices/virtual/nvme-subsystem/nvme-subsys0/block", "nvme0n1", dev(259, 0));
  for (const char* path : {"nvme0c0n1", "nvme0c1n1"}) {
    const std::string hidden = "/sys/devices/pci/" + std::string(path);
    file(hidden + "/device/transport", "pcie\n");
    link(head + "/multipath/" + path, hidden);
  }
  EXPECT_TRUE(media_of(dev(259, 0)).known);
  // One path over TCP is enough to lose the answer. The same number was followed just before, so
  // the lookup has to read /sys afresh each time.
  file("/sys/devices/pci/nvme0c1n1/device/transport", "tcp\n");
  EXPECT_FALSE(media_of(dev(259, 0)).known);
}

TEST_F(Tree, TellsPartitionsApartByTheirSectorRange) {
  const std::string sda = disk("sda", dev(8, 0), "sd:ahci");
  // sda1 takes sectors 2048 to 3047 and sda2 4096 to 5095, with a gap between them.
  partition(sda, "sda1", dev(8, 1), 2048, 1000);
  partition(sda, "sda2", dev(8, 2), 4096, 1000);
  // An isohybrid stick: the image's partition lies inside the one for the whole image.
  const std::string sdb = disk("sdb", dev(8, 16), "sd:usb-storage");
  partition(sdb, "sdb1", dev(8, 17), 0, 100000);
  partition(sdb, "sdb2", dev(8, 18), 64, 5000);
  partition(sdb, "sdb3", dev(8, 19), 100000, 5000);

  const Media first = media_of(dev(8, 1));
  ASSERT_TRUE(first.known);
  ASSERT_EQ(first.count, 1u);
  EXPECT_EQ(first.ranges[0].disk, dev(8, 0));
  EXPECT_EQ(first.ranges[0].start, 2048u * 512);
  // The end is the first byte past the partition: 2048 + 1000 = 3048 sectors, or 1560576 bytes.
  EXPECT_EQ(first.ranges[0].end, 3048u * 512);
  EXPECT_FALSE(first.meets(media_of(dev(8, 2))));
  EXPECT_TRUE(first.meets(media_of(dev(8, 0))));
  EXPECT_TRUE(media_of(dev(8, 17)).meets(media_of(dev(8, 18))));
  EXPECT_FALSE(media_of(dev(8, 17)).meets(media_of(dev(8, 19))));  // end to end: no byte shared
  // As bare numbers, sda1's sectors lie within sdb1's 0 to 99999, so only the disk keeps the two
  // apart.
  EXPECT_FALSE(first.meets(media_of(dev(8, 17))));                 // another disk
}

// Each device built on others against the devices of another filesystem:
// it must meet every one it keeps data on, by any layer, and none other.
TEST_F(Tree, FollowsEveryDeviceBuiltOnOthersToAllItsDisks) {
  const std::string nvme = disk("nvme0n1", dev(259, 0), "nvme:pcie", "eui.0025388b91b4a101");
  std::vector<std::string> p(8);
  for (unsigned n = 1; n < p.size(); ++n)
    p[n] = partition(nvme, "nvme0n1p" + std::to_string(n), dev(259, n), std::uint64_t{2048} * n, 1000);
  const std::string vda = disk("vda", dev(253, 0), "virtio_blk");
  const std::string vdb = disk("vdb", dev(253, 16), "virtio_blk");
  const std::string vdc = disk("vdc", dev(253, 32), "virtio_blk");
  const std::string vdd = disk("vdd", dev(253, 48), "virtio_blk");
  std::vector<std::string> sas;
  for (unsigned n = 0; n < 4; ++n) {
    sas.push_back(disk(std::string("sd") + static_cast<char>('b' + n), dev(8, 16 * (n + 1)), "sd:mpt3sas",
                       "naa.5000c500a1b2c30" + std::to_string(n)));
  }
  const std::string loop = device("/sys/devices/virtual/block", "loop0", dev(7, 0));
  fs::create_directories(at(loop + "/slaves"));  // every disk has the directory
  file(loop + "/loop/backing_file", "/tmp/image\n");

  const std::string md0 = stacked("md0", dev(9, 0), "md/level", "raid1", {vdb, vdc});
  // A partition of the array lies anywhere in its members (past their
  // metadata, in stripes): not at its own offset, where an old partition of
  // a member begins.
  partition(md0, "md0p1", dev(259, 20), 2048, 100);
  partition(vdb, "vdb1", dev(253, 17), 0, 64);
  stacked("md1", dev(9, 1), "md/level", "raid10", sas);
  // LVM's thin volume, on its pool, on the pool's metadata and data volumes.
  const std::string tmeta = mapped("dm-0", dev(254, 0), "LVM-" + lvm_id + "-tmeta", {p[1]});
  const std::string tdata = mapped("dm-1", dev(254, 1), "LVM-" + lvm_id + "-tdata", {p[2]});
  const std::string tpool = mapped("dm-2", dev(254, 2), "LVM-" + lvm_id + "-tpool", {tmeta, tdata});
  mapped("dm-3", dev(254, 3), "LVM-" + std::string(64, 'b'), {tpool});
  // A snapshot, on its origin's real volume and its own copy-on-write one.
  const std::string real = mapped("dm-4", dev(254, 4), "LVM-" + lvm_id + "-real", {p[3]});
  const std::string cow = mapped("dm-5", dev(254, 5), "LVM-" + std::string(64, 'c') + "-cow", {p[4]});
  mapped("dm-6", dev(254, 6), "LVM-" + std::string(64, 'c'), {real, cow});
  // dm-crypt under LVM, and a mapping dmsetup made by hand.
  const std::string crypt = mapped("dm-7", dev(254, 7), "CRYPT-LUKS2-0123-root", {p[5]});
  mapped("dm-8", dev(254, 8), "LVM-" + std::string(64, 'd'), {crypt, vda});
  mapped("dm-9", dev(254, 9), "", {p[6]});
  // bcache: the backing disk and the cache's.
  stacked("bcache0", dev(252, 0), "bcache/state", "clean", {vdd, p[7]});

  struct Row {
    const char* what;
    std::uint64_t device;
    std::vector<std::uint64_t> shares;  // devices of the other side it must meet
    std::vector<std::uint64_t> apart;   // and those it must not
  };
  const std::uint64_t sde = dev(8, 64);
  const Row rows[] = {
      {"md RAID1", dev(9, 0), {dev(253, 16), dev(253, 32)}, {dev(253, 0), dev(259, 1)}},
      {"a partition of md RAID1", dev(259, 20), {dev(253, 17)}, {dev(253, 0)}},
      {"md RAID10", dev(9, 1), {dev(8, 16), sde}, {dev(253, 0), dev(259, 1)}},
      {"thin volume", dev(254, 3), {dev(259, 1), dev(259, 2)}, {dev(259, 3), dev(253, 0)}},
      {"snapshot", dev(254, 6), {dev(259, 3), dev(259, 4)}, {dev(259, 2), dev(259, 5)}},
      {"dm-crypt under LVM", dev(254, 8), {dev(259, 5), dev(253, 0)}, {dev(259, 6), dev(253, 16)}},
      {"a mapping of no tool's", dev(254, 9), {dev(259, 6)}, {dev(259, 5), dev(259, 7)}},
      {"bcache", dev(252, 0), {dev(253, 48), dev(259, 7)}, {dev(259, 6), dev(253, 32)}},
  };
  for (const Row& row : rows) {
    const Media media = media_of(row.device);
    ASSERT_TRUE(media.known) << row.what;
    for (const std::uint64_t other : row.shares)
      EXPECT_TRUE(media.meets(media_of(other))) << row.what << " and " << major(other) << ":" << minor(other);
    for (const std::uint64_t other : row.apart)
      EXPECT_FALSE(media.meets(media_of(other)))
          << row.what << " and " << major(other) << ":" << minor(other);
  }

  // Refused in doubt: a device on a loop device, one built on nothing, and
  // one that is built on itself.
  mapped("dm-10", dev(254, 10), "CRYPT-PLAIN-on-loop", {loop});
  mapped("dm-11", dev(254, 11), "", {});
  stacked("md2", dev(9, 2), "md/level", "raid1", {vda, loop});
  const std::string self = mapped("dm-12", dev(254, 12), "", {});
  link(self + "/slaves/dm-12", self);
  for (const unsigned doubt : {10u, 11u, 12u})
    EXPECT_FALSE(media_of(dev(254, doubt)).known) << "dm-" << doubt;
  EXPECT_FALSE(media_of(dev(9, 2)).known) << "md with a loop device among its members";
  EXPECT_FALSE(media_of(dev(7, 0)).known) << "a loop device";
}

// One disk reached by two paths (SAS or Fibre Channel without dm-multipath,
// NVMe with multipath=N) is two devices of one identity; where it cannot be
// told, two devices on such a transport may be one disk.
TEST_F(Tree, CountsOneDiskByTwoPathsAsOneDisk) {
  // Each with two partitions, numbered after it.
  const auto two_parts = [&](const std::string& name, std::uint64_t number, const std::string& driver,
                             const std::string& identity) {
    const std::string path = disk(name, number, driver, identity);
    partition(path, name + "1", number + 1, 2048, 1000);
    partition(path, name + "2", number + 2, 4096, 1000);
  };
  two_parts("sda", dev(8, 0), "sd:mpt3sas", "naa.5000c500a1b2c3d4");
  two_parts("sdb", dev(8, 16), "sd:lpfc", "naa.5000c500a1b2c3d4");     // the same disk
  two_parts("sdc", dev(8, 32), "sd:mpt3sas", "naa.5000c500a1b2c3ff");  // another
  two_parts("sdd", dev(8, 48), "sd:qla2xxx", "");                      // one that tells none
  two_parts("sde", dev(8, 64), "sd:ahci", "");                         // one port, one path
  two_parts("sdf", dev(8, 80), "sd:usb-storage", "");
  two_parts("sdg", dev(8, 96), "sd:virtio_scsi", "");
  two_parts("nvme0n1", dev(259, 0), "nvme:pcie", "eui.0025388b91b4a101");
  two_parts("nvme1n1", dev(259, 8), "nvme:pcie", "eui.0025388b91b4a101");
  two_parts("nvme2n1", dev(259, 16), "nvme:pcie", "");
  two_parts("vda", dev(253, 0), "virtio_blk", "disk-1");
  two_parts("vdb", dev(253, 16), "virtio_blk", "disk-1");  // one serial given twice: told as one
  two_parts("vdc", dev(253, 32), "virtio_blk", "");

  struct Row {
    std::uint64_t a;
    std::uint64_t b;
    bool meet;
  };
  const Row rows[] = {
      {dev(8, 1), dev(8, 17), true},    // one partition by two paths
      {dev(8, 1), dev(8, 18), false},   // its other partition, by the other path
      {dev(8, 1), dev(8, 33), false},   // another disk
      {dev(8, 1), dev(8, 49), true},    // a disk of no identity on a transport of many paths
      {dev(8, 1), dev(8, 50), false},   // its other partition
      {dev(8, 1), dev(8, 65), false},   // a SATA disk on its own port
      {dev(8, 65), dev(8, 81), false},  // neither tells its identity, but each is one path
      {dev(8, 81), dev(8, 97), false},  // nor a virtio-scsi disk
      {dev(8, 97), dev(8, 96), true},
      {dev(259, 1), dev(259, 9), true},  // an NVMe namespace by two controllers
      {dev(259, 1), dev(259, 10), false},
      {dev(259, 1), dev(259, 17), true},  // one of no identity may be a third path
      {dev(253, 1), dev(253, 17), true},
      {dev(253, 17), dev(253, 33), false},
  };
  for (const Row& row : rows) {
    const Media a = media_of(row.a);
    const Media b = media_of(row.b);
    ASSERT_TRUE(a.known && b.known) << major(row.a) << ":" << minor(row.a);
    EXPECT_EQ(a.meets(b), row.meet) << major(row.a) << ":" << minor(row.a) << " and " << major(row.b) << ":"
                                    << minor(row.b);
    EXPECT_EQ(b.meets(a), row.meet);
  }
  // Through a mapping, as dm-multipath or a stack above one path would.
  mapped("dm-0", dev(254, 0), "LVM-" + lvm_id, {"/sys/devices/sdb-parent/block/sdb/sdb1"});
  EXPECT_TRUE(media_of(dev(254, 0)).meets(media_of(dev(8, 1))));
  EXPECT_FALSE(media_of(dev(254, 0)).meets(media_of(dev(8, 2))));
}

// ---- Filesystems to devices --------------------------------------------

TEST_F(Tree, FindsAFilesystemOnlyInTheMountTable) {
  const std::string nvme = disk("nvme0n1", dev(259, 0), "nvme:pcie");
  partition(nvme, "nvme0n1p2", dev(259, 2), 4096, 1000);
  mount_line("30 1 259:2 / /home rw - ext2 /dev/nvme0n1p2 rw");
  mount_line("31 1 0:40 / /run rw - tmpfs tmpfs rw");
  mount_line("32 1 0:41 / /mnt/fuse rw - fuse.sshfs host: rw");
  EXPECT_TRUE(media_of(Filesystem{.type = magic::ext, .device = dev(259, 2), .mount = 30}).known);
  const Media memory = media_of(Filesystem{.type = magic::tmpfs, .device = dev(0, 40), .mount = 31});
  EXPECT_TRUE(memory.known);
  EXPECT_EQ(memory.count, 0u);
  EXPECT_FALSE(media_of(Filesystem{.type = magic::fuse, .device = dev(0, 41), .mount = 32}).known);
  // ZFS's pool and bcachefs's members are not followed: across two
  // filesystems, refused.
  mount_line("33 1 0:43 / /tank rw - zfs tank/home rw,xattr");
  mount_line("34 1 259:2 / /b rw - bcachefs /dev/nvme0n1p2:/dev/nvme0n1p3 rw");
  EXPECT_FALSE(media_of(Filesystem{.type = magic::zfs, .device = dev(0, 43), .mount = 33}).known);
  EXPECT_FALSE(media_of(Filesystem{.type = magic::bcachefs, .device = dev(259, 2), .mount = 34}).known);
  // Reached through another process's root: not in this one's table.
  EXPECT_FALSE(media_of(Filesystem{.type = magic::ext, .device = dev(259, 2), .mount = 99}).known);
  // Where no mount ID is told, the line is found by its device.
  EXPECT_TRUE(media_of(Filesystem{.type = magic::tmpfs, .device = dev(0, 40), .mount = 0}).known);
  EXPECT_FALSE(media_of(Filesystem{.type = magic::tmpfs, .device = dev(0, 42), .mount = 0}).known);
}

TEST_F(Tree, CountsEveryExternalJournalForAJournalledExtFilesystem) {
  const std::string nvme = disk("nvme0n1", dev(259, 0), "nvme:pcie");
  partition(nvme, "nvme0n1p2", dev(259, 2), 4096, 1000);
  partition(nvme, "nvme0n1p3", dev(259, 3), 8192, 1000);
  mount_line("30 1 259:2 / /home rw - ext4 /dev/nvme0n1p2 rw");
  const Filesystem home{.type = magic::ext, .device = dev(259, 2), .mount = 30};
  // jbd2 names a journal inside the filesystem by its device and inode, "nvme0n1p2-8", and a
  // journal on a device of its own by the device alone.
  fs::create_directories(at("/proc/fs/jbd2/nvme0n1p2-8"));  // its own, inside it
  EXPECT_EQ(media_of(home).count, 1u);
  fs::create_directories(at("/proc/fs/jbd2/nvme0n1p3"));  // on a partition of its own
  // The directory name does not say which filesystem an external journal serves, so it counts for
  // each journalled ext filesystem, this one included.
  const Media with_journal = media_of(home);
  ASSERT_TRUE(with_journal.known);
  EXPECT_TRUE(with_journal.meets(media_of(dev(259, 3))));
  const std::string loop = device("/sys/devices/virtual/block", "loop3", dev(7, 3));
  fs::create_directories(at("/proc/fs/jbd2/loop3"));
  EXPECT_FALSE(media_of(home).known) << "a journal on a loop device";
}

TEST_F(Tree, FollowsAnXfsRealtimeAndLogDevice) {
  const std::string nvme = disk("nvme0n1", dev(259, 0), "nvme:pcie");
  partition(nvme, "nvme0n1p2", dev(259, 2), 4096, 1000);
  partition(nvme, "nvme0n1p3", dev(259, 3), 8192, 1000);
  device("/sys/devices/virtual/block", "loop1", dev(7, 1));
  // Plain empty files take the place of device nodes, which only root could make. They carry no
  // device number, so the name has to lead to /sys.
  file("/dev/nvme0n1p3", "");
  file("/dev/loop1", "");
  fs::create_directories(at("/dev/disk/by-label"));
  // Not made with link(), which would try to make its target a directory. The text leads from
  // /dev/disk/by-label up to /dev/nvme0n1p3, so the option's path has to be resolved before its
  // last part names a device.
  fs::create_symlink("../../nvme0n1p3", at("/dev/disk/by-label/rt"));
  mount_line("40 1 259:2 / /data rw - xfs /dev/nvme0n1p2 rw,logdev=/dev/disk/by-label/rt");
  mount_line("41 1 259:2 / /data2 rw - xfs /dev/nvme0n1p2 rw,rtdev=/dev/loop1");
  // All three lines have device 259:2, so only the mount ID picks out the right options. Here the
  // named device does not exist, which has to end in doubt and not be passed over.
  mount_line("42 1 259:2 / /data3 rw - xfs /dev/nvme0n1p2 rw,rtdev=/dev/missing");
  const Media logged = media_of(Filesystem{.type = magic::xfs, .device = dev(259, 2), .mount = 40});
  ASSERT_TRUE(logged.known);
  EXPECT_TRUE(logged.meets(media_of(dev(259, 3))));
  EXPECT_FALSE(media_of(Filesystem{.type = magic::xfs, .device = dev(259, 2), .mount = 41}).known);
  EXPECT_FALSE(media_of(Filesystem{.type = magic::xfs, .device = dev(259, 2), .mount = 42}).known);
}

TEST_F(Tree, FollowsEveryMemberOfABtrfs) {
  const std::string nvme = disk("nvme0n1", dev(259, 0), "nvme:pcie");
  const std::string p2 = partition(nvme, "nvme0n1p2", dev(259, 2), 4096, 1000);
  const std::string p3 = partition(nvme, "nvme0n1p3", dev(259, 3), 8192, 1000);
  const std::string p4 = partition(nvme, "nvme0n1p4", dev(259, 4), 16384, 1000);
  const std::string uuid = "11112222-3333-4444-5555-666677778888";
  link("/sys/fs/btrfs/" + uuid + "/devices/nvme0n1p2", p2);
  link("/sys/fs/btrfs/" + uuid + "/devices/nvme0n1p3", p3);
  fs::create_directories(at("/sys/fs/btrfs/features"));
  mount_line("50 1 0:45 / /srv rw - btrfs /dev/nvme0n1p2 rw,subvolid=5,subvol=/");
  mount_line("51 1 0:46 / /srv/b rw - btrfs /dev/nvme0n1p2 rw,subvolid=256,subvol=/b");
  // statfs folds the UUID's words, and the subvolume's ID into the second.
  const Filesystem top{.type = magic::btrfs,
                       .device = dev(0, 45),
                       .mount = 50,
                       .fsid = {0x11112222u ^ 0x55556666u, 0x33334444u ^ 0x77778888u ^ 5u}};
  Filesystem sub = top;
  sub.device = dev(0, 46);
  sub.mount = 51;
  sub.fsid[1] = 0x33334444u ^ 0x77778888u ^ 256u;
  const Media members = media_of(top);
  ASSERT_TRUE(members.known);
  EXPECT_EQ(members.count, 2u);
  EXPECT_TRUE(members.meets(media_of(dev(259, 3))));
  EXPECT_FALSE(members.meets(media_of(dev(259, 4))));
  EXPECT_TRUE(storage::media::one_filesystem(top, sub)) << "two subvolumes of one btrfs";
  const std::string loop = device("/sys/devices/virtual/block", "loop2", dev(7, 2));
  link("/sys/fs/btrfs/" + uuid + "/devices/loop2", loop);
  EXPECT_FALSE(media_of(top).known) << "a member on a loop device";
  Filesystem stranger = top;
  stranger.mount = 52;
  stranger.device = dev(0, 47);
  stranger.fsid[0] ^= 1;
  EXPECT_FALSE(media_of(stranger).known) << "a btrfs /sys does not show";
  EXPECT_FALSE(storage::media::one_filesystem(top, stranger));
}

// ---- One filesystem ------------------------------------------------------

TEST_F(Tree, TrustsIdentitiesOnlyWhereTheFilesystemKeepsThem) {
  mount_line("60 1 0:50 / /mnt/smb rw - cifs //h/s rw,vers=3.1.1,serverino");
  mount_line("61 1 0:51 / /mnt/smb2 rw - cifs //h/s rw,vers=3.1.1,noserverino");
  using storage::media::tells_files_apart;
  for (const std::uint64_t kind : {magic::ext, magic::zfs, magic::bcachefs})
    EXPECT_TRUE(tells_files_apart(Filesystem{.type = kind}, true)) << std::hex << kind;
  EXPECT_TRUE(tells_files_apart(Filesystem{.type = magic::cifs, .mount = 60}, true));
  EXPECT_FALSE(tells_files_apart(Filesystem{.type = magic::cifs, .mount = 61}, true));
  // FUSE, and a kind not known here: only a file made anew.
  EXPECT_FALSE(tells_files_apart(Filesystem{.type = magic::fuse}, true));
  EXPECT_TRUE(tells_files_apart(Filesystem{.type = magic::fuse}, false));
  EXPECT_FALSE(tells_files_apart(Filesystem{.type = 0x1234}, true));
  EXPECT_FALSE(storage::media::one_filesystem(Filesystem{.type = magic::overlay, .device = dev(0, 60)},
                                              Filesystem{.type = magic::overlay, .device = dev(0, 60)}));
  EXPECT_TRUE(
      storage::media::one_filesystem(Filesystem{.type = magic::ext, .device = dev(8, 1), .mount = 3},
                                     Filesystem{.type = magic::ext, .device = dev(8, 1), .mount = 4}));
}

// The upper layer is a real directory in the tree: its filesystem is the
// one the tree is on, which the tree's /sys then says is on a loop device or
// on a disk.
TEST_F(Tree, TrustsAnOverlayOnlyWithItsUpperLayerOnMemoryOrHardware) {
  fs::create_directories(at("/layers/up\\per,1"));
  fs::create_directories(at("/l"));
  struct statx upper {};
  struct statfs kind {};
  ASSERT_EQ(platform::statx_of(AT_FDCWD, at("/layers").c_str(), 0, STATX_MNT_ID, &upper), 0);
  ASSERT_EQ(statfs(at("/layers").c_str(), &kind), 0);
  const std::uint64_t number = makedev(upper.stx_dev_major, upper.stx_dev_minor);
  mount_line(
      "70 1 0:60 / /m rw - overlay overlay rw,lowerdir=/l,upperdir=/layers/up\\134per\\0541,workdir=/w");
  mount_line(std::to_string(upper.stx_mnt_id) + " 1 " + std::to_string(major(number)) + ":" +
             std::to_string(minor(number)) + " / /layers rw - ext4 /dev/x rw");
  // The overlay tells its upper layer's size as its own.
  const Filesystem overlay{.type = magic::overlay,
                           .device = dev(0, 60),
                           .mount = 70,
                           .block_size = static_cast<std::uint64_t>(kind.f_bsize),
                           .blocks = static_cast<std::uint64_t>(kind.f_blocks),
                           .files = static_cast<std::uint64_t>(kind.f_files)};
  // 32 bits, as a 32-bit C library's signed f_type would not compare.
  const auto type = static_cast<std::uint32_t>(kind.f_type);
  if (type == magic::tmpfs) {
    EXPECT_TRUE(storage::media::tells_files_apart(overlay, true)) << "an upper layer in memory";
    GTEST_SKIP() << "the tree is in memory: no disk under its upper layer to stage";
  }
  if (type != magic::ext && type != magic::xfs && type != magic::btrfs) {
    GTEST_SKIP() << "the tree is on a filesystem these cases do not stage";
  }
  if (type == magic::btrfs) GTEST_SKIP() << "the tree is on btrfs, whose members are not staged here";
  device("/sys/devices/virtual/block", "loop5", number);
  EXPECT_FALSE(storage::media::tells_files_apart(overlay, true)) << "an upper layer on a loop device";
  EXPECT_FALSE(storage::media::tells_files_apart(overlay, false));
  fs::remove_all(at("/sys"));
  disk("vdz", number, "virtio_blk");
  EXPECT_TRUE(storage::media::tells_files_apart(overlay, true)) << "an upper layer on a disk";
  Filesystem covered = overlay;
  covered.blocks += 1;
  EXPECT_FALSE(storage::media::tells_files_apart(covered, true))
      << "a directory of another size than the layer";
  // A mount table that shows the layer's path hidden: a decoy stacked on its
  // mount, or one over a directory above a mount that was there before it.
  std::ifstream shown(at("/proc/self/mountinfo"));
  const std::string table{std::istreambuf_iterator<char>(shown), std::istreambuf_iterator<char>()};
  mount_line("90 1 0:90 / /layers rw - tmpfs decoy rw");
  EXPECT_FALSE(storage::media::tells_files_apart(overlay, true)) << "a decoy on the layer's mount";
  file("/proc/self/mountinfo", table);
  mount_line("91 1 0:91 / /layers/up\\134per\\0541/x rw - tmpfs t rw");
  EXPECT_FALSE(storage::media::tells_files_apart(overlay, true)) << "the layer's mount over an older one";
  file("/proc/self/mountinfo", table);
  mount_line("92 " + std::to_string(upper.stx_mnt_id) + " 0:92 / /layers/up\\134per\\0541/x rw - tmpfs t rw");
  mount_line("93 92 0:93 / /layers/up\\134per\\0541/x/y rw - tmpfs t rw");
  mount_line("94 1 0:94 / /layersx rw - tmpfs t rw");
  EXPECT_TRUE(storage::media::tells_files_apart(overlay, true)) << "mounts of the layer's own, and beside it";
  // Each lower layer must tell its files apart: one that is not there does not.
  file("/proc/self/mountinfo", table);
  mount_line(
      "71 1 0:60 / /m2 rw - overlay overlay "
      "rw,lowerdir=/l:/gone,upperdir=/layers/up\\134per\\0541,workdir=/w");
  Filesystem second = overlay;
  second.mount = 71;
  EXPECT_FALSE(storage::media::tells_files_apart(second, true)) << "a lower layer not there";
  const Filesystem no_upper{.type = magic::overlay, .device = dev(0, 61), .mount = 71};
  mount_line("71 1 0:61 / /ro rw - overlay overlay ro,lowerdir=/l:/l2");
  EXPECT_FALSE(storage::media::tells_files_apart(no_upper, false));
}

// ---- Overlays of one filesystem ----------------------------------------

// As a container sees its root: the layers' paths are the host's, and not
// there. The overlay's own device is 0:70.
class Samefs : public Tree {
 protected:
  void SetUp() override {
    Tree::SetUp();
    mount_line(
        "80 1 0:70 / / rw - overlay overlay rw,lowerdir=/host/l1:/host/l2,upperdir=/host/u,workdir=/host/w");
    mount_line(
        "81 1 0:70 /sub /mnt rw - overlay overlay "
        "rw,lowerdir=/host/l1:/host/l2,upperdir=/host/u,workdir=/host/w");
    mount_line(
        "82 1 0:71 / /other rw - overlay overlay "
        "rw,lowerdir=/host/l1:/host/l2,upperdir=/host/u,workdir=/host/w");
    module("xino_auto", "N");
    module("metacopy", "N");
  }
  void module(const std::string& parameter, const std::string& value) {
    file("/sys/module/overlay/parameters/" + parameter, value + "\n");
  }
  void options(const std::string& extra, const std::string& lower = "/host/l1:/host/l2") {
    file("/proc/self/mountinfo", "80 1 0:70 / / rw - overlay overlay rw,lowerdir=" + lower +
                                     ",upperdir=/host/u,workdir=/host/w" + extra + "\n");
  }
  static bool apart(const Shown& written, const Shown& read) {
    return storage::media::keeps_apart(root_overlay, written, read);
  }
  inline static const Filesystem root_overlay{.type = magic::overlay, .device = makedev(0, 70), .mount = 80};
  static constexpr std::uint64_t high = std::uint64_t{1}
                                        << 40;  // where xino puts a lower filesystem's number
  const Shown input{.device = dev(0, 70), .file = 12};
  const Shown output{.device = dev(0, 70), .file = 13};
  const Shown new_output{.device = dev(0, 70), .file = 2, .made = false};
  const Shown second_name{.device = dev(0, 70), .file = 13, .links = 2};
};

TEST_F(Samefs, TellsFilesApartWhenEachShowsTheOverlaysOwnDevice) {
  EXPECT_TRUE(apart(output, input));
  EXPECT_TRUE(apart(new_output, input));
  EXPECT_TRUE(apart(second_name, input)) << "hard links, without metacopy";
  // A layer's device, as an overlay of several filesystems shows its files.
  EXPECT_FALSE(apart(output, Shown{.device = dev(0, 90), .file = 12}));
  EXPECT_FALSE(apart(Shown{.device = dev(0, 91), .file = 13}, input));
  options("", "/host/l1::/host/data");
  EXPECT_FALSE(apart(output, input)) << "a data-only layer";
}

TEST_F(Samefs, CountsXinoOnUnlessTheOptionsOrTheModuleSayOff) {
  const Shown remapped{.device = dev(0, 70), .file = high | 12};
  EXPECT_TRUE(apart(output, remapped)) << "xino off by the module's default";
  module("xino_auto", "Y");
  EXPECT_FALSE(apart(output, remapped)) << "a lower filesystem's number in the top bits";
  EXPECT_FALSE(apart(Shown{.device = dev(0, 70), .file = high | 13}, input));
  EXPECT_TRUE(apart(output, input)) << "the upper filesystem's own numbers";
  options(",xino=off");
  EXPECT_TRUE(apart(output, remapped));
  options(",xino=on");
  module("xino_auto", "N");
  EXPECT_FALSE(apart(output, remapped));
  options("");
  fs::remove(at("/sys/module/overlay/parameters/xino_auto"));
  EXPECT_FALSE(apart(output, remapped)) << "the module's default not told";
}

TEST_F(Samefs, RefusesAnOutputWithASecondNameWhereMetacopyMayBeOn) {
  options(",redirect_dir=on,metacopy=on");
  EXPECT_FALSE(apart(second_name, input));
  EXPECT_FALSE(apart(Shown{.device = dev(0, 70), .file = 13, .links = ~std::uint64_t{0}}, input))
      << "its names not counted";
  EXPECT_TRUE(apart(output, input));
  EXPECT_TRUE(apart(new_output, input));
  options("");
  module("metacopy", "Y");
  EXPECT_FALSE(apart(second_name, input)) << "metacopy on by the module's default";
  options(",metacopy=off");
  EXPECT_TRUE(apart(second_name, input));
  options("");
  fs::remove(at("/sys/module/overlay/parameters/metacopy"));
  EXPECT_FALSE(apart(second_name, input)) << "the module's default not told";
}

TEST_F(Samefs, TakesTwoMountsOfOneOverlayForOneFilesystem) {
  using storage::media::one_filesystem;
  const Filesystem bound{.type = magic::overlay, .device = dev(0, 90), .mount = 81};
  const Filesystem another{.type = magic::overlay, .device = dev(0, 90), .mount = 82};
  EXPECT_TRUE(one_filesystem(root_overlay, bound));
  EXPECT_FALSE(one_filesystem(root_overlay, another));
  EXPECT_FALSE(
      one_filesystem(root_overlay, Filesystem{.type = magic::overlay, .device = dev(0, 70), .mount = 83}))
      << "a mount the table does not show";
}

}  // namespace
