/*
 * Sets up the situations the program is run in, from plain files to loop devices, overlays, FUSE
 * mounts and namespaces, with actions to take beside a run and checks for after it. A stage is
 * handed the run's directory and arranges for "yuv.yuv" and "yuv2.yuv" to appear there, often as
 * links to things kept in the parent directory. A change that outlives the directory is paired
 * with a step on one shared list, and undo_outside_changes runs that list from the last step to
 * the first, so a step must be added as soon as its change is made. Where the machine cannot
 * provide a situation, the stage throws Skip, and the steps added so far still wait to be run. The
 * actions beside a run poll the file "trace" in the parent directory until a certain call shows,
 * and give up once their stop token says the run has ended.
 */
#include "stages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "harness.h"
#include "reference.h"

namespace run_test {

namespace {

// The steps that take back what the stages changed, in the order the changes were made. A step
// runs long after the stage has returned, so it must hold copies of what it needs, never
// references to the stage's locals.
std::vector<std::function<void()>> undo;

// Mounting a filesystem or attaching a device changes this machine, not just
// a scratch directory, so the cases that do either run only when asked.
constexpr const char* host_changes_variable = "NV12TOI420_TEST_HOST_CHANGES";

// A skip names both conditions, whichever is missing: a user who sets one
// should not then meet the other.
std::string needs_both(const std::string& change, const char* missing) {
  // For "mounts an overlay" and "not root here" this reads "mounts an overlay on this machine:
  // runs only as root with NV12TOI420_TEST_HOST_CHANGES=1 set (not root here)".
  return change + " on this machine: runs only as root with " + host_changes_variable + "=1 set (" + missing +
         ")";
}

// Gives the text of the skip, or nothing when the variable is exactly "1"; "yes" or "01" is
// refused like an unset one. A caller that asks this alone, without allow_host_change, learns of
// missing root from its mount failing.
std::optional<std::string> host_change_refused(const std::string& change) {
  const char* asked = std::getenv(host_changes_variable);
  if (asked && std::string_view(asked) == "1") return std::nullopt;
  // The user is looked at here just to word the reason: a root user lacks the variable alone,
  // another user lacks both.
  return needs_both(change, geteuid() == 0 ? "it is not set" : "neither is so here");
}

// Both gates, before anything is made: the change asked for, and root to make it.
void allow_host_change(const std::string& change) {
  // The variable is asked about first, so that the second reason, "not root here", is given only
  // to a user who has already set it.
  if (const auto refused = host_change_refused(change)) throw Skip{*refused};
  if (geteuid() != 0) throw Skip{needs_both(change, "not root here")};
}

// To be called once the mount has succeeded, or the step would report a failure for a mount that
// never was. MNT_DETACH takes the mount out of the tree even while something still has it open. A
// failure is recorded rather than thrown, so the steps after it still run.
void unmount_afterwards(const fs::path& point) {
  undo.push_back([point] {
    if (umount2(point.c_str(), MNT_DETACH) != 0) ADD_FAILURE() << "cannot unmount " << point;
  });
}

// `text` as one word for sh, whatever it holds.
std::string quoted(const std::string& text) {
  // Single quotes keep the shell from reading anything inside them, so the one character to treat
  // is the quote itself: it closes the word, adds an escaped quote and opens the word again.
  // "it's" becomes 'it'\''s', and an empty text becomes '', still one word.
  std::string word = "'";
  for (const char ch : text) word += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return word + "'";
}

// Attaches `file` to a free loop device, losetup given `options` too, and
// returns its name. Whatever losetup reported attached is detached after the
// case, even if it then failed.
std::string attach_loop_device(const fs::path& file, const std::string& options = "") {
  allow_host_change("attaches a loop device");
  // The options go in unquoted, so that "--offset 512" reaches losetup as two words; the file name
  // is quoted, as it may hold spaces or a line end.
  const std::string attach =
      "losetup --find --show " + options + " " + quoted(file.string()) + " 2>/dev/null";
  std::FILE* shown = popen(attach.c_str(), "r");
  if (!shown) throw Skip{"cannot run losetup here"};
  char device[64] = {};
  const bool named = std::fgets(device, sizeof device, shown) != nullptr;
  // pclose waits for losetup and returns its status, so this is true just when it ended with
  // status 0.
  const bool attached = pclose(shown) == 0;
  const std::string name = std::string(device, std::strcspn(device, "\n"));
  // Before the check below, not after it: a name that was printed means a device may be attached,
  // and the throw would otherwise leave it so.
  if (named && !name.empty()) {
    undo.push_back([name] {
      if (std::system(("losetup --detach " + name).c_str()) != 0) ADD_FAILURE() << "cannot detach " << name;
    });
  }
  if (!named || !attached) throw Skip{"losetup cannot attach a loop device here"};
  return name;
}

// A node at `path` for the block device `device` (MAJOR:MINOR).
void block_node(const fs::path& path, const std::string& device) {
  // Reading stops after the second number, so the line end that follows it in a sysfs "dev" file
  // does no harm: "7:3\n" gives 7 and 3. Making the node fails for a user without the right to
  // make devices, which ends in the same skip as a text that does not parse.
  unsigned high = 0;
  unsigned low = 0;
  if (std::sscanf(device.c_str(), "%u:%u", &high, &low) != 2 ||
      mknod(path.c_str(), S_IFBLK | 0600, makedev(high, low)) != 0) {
    throw Skip{"cannot make a node for block device " + device + " here"};
  }
}

// Gives the numbers in the form block_node reads and /sys/dev/block uses for its names, such as
// "7:3". They come from st_rdev, the device the node stands for; st_dev would be the filesystem
// the node itself lies on.
std::string device_numbers(const fs::path& node) {
  struct stat status {};
  if (stat(node.c_str(), &status) != 0) throw Skip{"cannot look at " + node.string()};
  return std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
}

// A filesystem of `type` made by `make` in `image` (`size` bytes, sparse),
// mounted from a loop device on "mounted" beside it, without access times.
// Returns the loop device.
std::string mount_an_image(const fs::path& image, std::uintmax_t size, const char* type,
                           const std::string& make) {
  allow_host_change("mounts a filesystem image (" + std::string(type) + ")");
  // resize_file needs a file that exists, so an empty one is made first; growing it then leaves a
  // hole that takes no space until mkfs writes to it.
  write_file(image, "");
  fs::resize_file(image, size);
  if (std::system((make + " " + quoted(image.string()) + " >/dev/null 2>&1").c_str()) != 0) {
    throw Skip{"cannot make a " + std::string(type) + " filesystem here (" + make + ")"};
  }
  // This adds the detaching before the unmounting is added below. Run in reverse, the filesystem
  // is unmounted first and its device let go after that.
  const std::string name = attach_loop_device(image);
  const fs::path mounted = image.parent_path() / "mounted";
  fs::create_directory(mounted);
  if (mount(name.c_str(), mounted.c_str(), type, MS_NOATIME, nullptr) != 0) {
    throw Skip{"cannot mount " + std::string(type) + " here: " + std::strerror(errno)};
  }
  undo.push_back([mounted] {
    if (umount2(mounted.c_str(), MNT_DETACH) != 0) ADD_FAILURE() << "cannot unmount " << mounted;
  });
  return name;
}

// Read-only from here, so that no write-back of the filesystem's own changes
// the image between the checks.
void make_read_only(const fs::path& mounted) {
  // The flags of a remount replace those of the mount, so MS_NOATIME has to be given again to stay
  // in force. Source and type are ignored for a remount and left null. What the stage wrote before
  // is flushed as the filesystem turns read-only.
  if (mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOATIME, nullptr) != 0) {
    throw Skip{"cannot remount " + mounted.string() + " read-only here: " + std::strerror(errno)};
  }
}

// The three directories an overlay is mounted from. An overlay needs upper and work on one
// filesystem, so whoever fills this in must keep the two together; lower may lie anywhere.
struct Layers {
  fs::path lower;
  fs::path upper;
  fs::path work;
};

// Makes the mount point too, so its parent must exist already. The files later put on it vanish
// with the unmount, and need no steps of their own.
void mount_tmpfs(const fs::path& point) {
  fs::create_directory(point);
  if (mount("tmpfs", point.c_str(), "tmpfs", 0, nullptr) != 0) {
    throw Skip{"cannot mount a tmpfs here: " + std::string(std::strerror(errno))};
  }
  unmount_afterwards(point);
}

// The layers of an overlay, beside `dir`: on two tmpfs of their own, or together on one.
Layers layers_on_tmpfs(const fs::path& dir, bool apart) {
  // Apart, the layers are "lower-tmpfs/lower", "upper-tmpfs/upper" and "upper-tmpfs/work";
  // together, they are "lower", "upper" and "work" under "layers". Stages that hard-link between
  // the layers, or that want them on one device, need the second form.
  const fs::path base = dir.parent_path();
  const fs::path below = base / (apart ? "lower-tmpfs" : "layers");
  const fs::path above = apart ? base / "upper-tmpfs" : below;
  mount_tmpfs(below);
  // When the layers share one tmpfs, below and above are the same path, and a second mount there
  // would cover the first.
  if (apart) mount_tmpfs(above);
  const Layers layers{below / "lower", above / "upper", above / "work"};
  for (const fs::path& layer : {layers.lower, layers.upper, layers.work}) fs::create_directory(layer);
  return layers;
}

// Mounts on `on`, which hides whatever that directory held, so files meant to be seen go into the
// layers before or through the overlay after. The comma before the further options is added only
// if there are some: "xino=off" gives "...,workdir=W,xino=off", and "" ends at the work directory.
// The layers' paths must hold no comma, which would end the option early.
void mount_overlay(const fs::path& on, const Layers& layers, const std::string& options) {
  const std::string all = "lowerdir=" + layers.lower.string() + ",upperdir=" + layers.upper.string() +
                          ",workdir=" + layers.work.string() + (options.empty() ? "" : ",") + options;
  if (mount("overlay", on.c_str(), "overlay", 0, all.c_str()) != 0) {
    throw Skip{"cannot mount an overlay with " + options + " here: " + std::strerror(errno)};
  }
  unmount_afterwards(on);
}

// Runs `command`, a FUSE program that mounts on `point` and stays behind it
// until it is unmounted.
void mount_fuse(const std::string& command, const fs::path& point, const char* package) {
  // The command runs through the shell as it stands, so the caller quotes the paths in it. The
  // skip names its first word, up to the first space: "bindfs '/a' '/b'" is reported as bindfs.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw Skip{"cannot mount a FUSE filesystem here (" + command.substr(0, command.find(' ')) +
               "; Debian: " + package + ")"};
  }
  unmount_afterwards(point);
}

}  // namespace

// A tmpfs still mounted on the scratch directory would be emptied in place,
// and its mount point left behind: so this comes first.
void undo_outside_changes() {
  // Backwards, since later changes rest on earlier ones: an overlay goes before its layers' tmpfs,
  // a filesystem before its loop device. The list is then emptied, so that the next case does not
  // undo these again.
  for (auto step = undo.rbegin(); step != undo.rend(); ++step) (*step)();
  undo.clear();
}

// Beside the run's directory rather than in it, and so the same file that the links to
// "../elsewhere.yuv" reach from inside.
fs::path elsewhere(const fs::path& dir) { return dir.parent_path() / "elsewhere.yuv"; }

// ---- Files and links -----------------------------------------------------

Stage input(std::string bytes) {
  // The bytes are moved into the stage and only read there, so one stage can be run more than
  // once.
  return [bytes = std::move(bytes)](const fs::path& dir) { write_file(dir / "yuv.yuv", bytes); };
}

// The stage runs before the output is made, as some outputs are made from the input:
// hard_link_of_the_input fails if "yuv.yuv" is not there yet.
Stage with_output(Stage stage, std::function<void(const fs::path&)> output) {
  return [=](const fs::path& dir) {
    stage(dir);
    output(dir / "yuv2.yuv");
  };
}

// Two frames long, so longer than the one frame a run writes, and of a single byte value, so that
// a leftover stands out. lower_layer_kept and let_go_of_the_outputs_lock compare with the same
// length and byte, and must change with this.
void old_output(const fs::path& path) { write_file(path, std::string(2 * frame_bytes, '\xEE')); }
void a_directory(const fs::path& path) { fs::create_directory(path); }
void nothing(const fs::path&) {}
// Linux's /dev/full can be opened for writing, but each write to it fails with ENOSPC, as on a
// disk with no room left.
void full_disk(const fs::path& path) { fs::create_symlink("/dev/full", path); }
// A relative target is looked up from the link's own directory, so this names the input beside it,
// wherever the directory lies and whether or not the input exists yet.
void link_to_the_input(const fs::path& path) { fs::create_symlink("yuv.yuv", path); }
void hard_link_of_the_input(const fs::path& path) {
  fs::create_hard_link(path.parent_path() / "yuv.yuv", path);
}
// The target file is made first and lies one directory up, where "../elsewhere.yuv" leads from the
// link.
void link_to_elsewhere(const fs::path& path) {
  old_output(elsewhere(path.parent_path()));
  fs::create_symlink("../elsewhere.yuv", path);
}
void hard_link_of_elsewhere(const fs::path& path) {
  old_output(elsewhere(path.parent_path()));
  fs::create_hard_link(elsewhere(path.parent_path()), path);
}
// The old output can be written in place, but no name beside it can be made, renamed or removed.
// The file is made first, as the directory takes no new names afterwards.
void fixed_in_a_read_only_directory(const fs::path& path) {
  old_output(path);
  // All permissions less the three execute bits leaves read and write for everyone, 0666; without
  // the further options argument used below, the file's mode is replaced, not added to.
  fs::permissions(path,
                  fs::perms::all & ~fs::perms::others_exec & ~fs::perms::group_exec & ~fs::perms::owner_exec);
  fs::permissions(path.parent_path(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}
// The directory "d" exists and "new.yuv" in it does not, so a program that follows the link while
// creating its output makes the file in "d".
void dangling_link_into_a_directory(const fs::path& path) {
  fs::create_directory(path.parent_path() / "d");
  fs::create_symlink("d/new.yuv", path);
}

namespace {

constexpr uid_t nobody = 65534;

// Makes the run's directory open to all and sticky, then sets fs.protected_symlinks. With the
// setting at 1, Linux follows a link in such a directory only for the link's owner, or if the
// directory's owner owns the link as well; others get EACCES. With 0 it follows the link for
// anyone. The link here belongs to nobody while the directory keeps its owner, so for a root run
// the setting decides.
void shared_directory(const fs::path& dir, int setting, bool with_the_link) {
  allow_host_change("sets fs.protected_symlinks");
  constexpr uid_t third = 65533;
  write_file(dir / "yuv.yuv", good_frame);
  if (with_the_link) fs::create_symlink("../elsewhere.yuv", dir / "yuv2.yuv");
  // lchown changes the link itself, where chown would go to what it points at. The parent
  // directory goes to a third user, so that its owner differs from the link's.
  if ((with_the_link && lchown((dir / "yuv2.yuv").c_str(), nobody, nobody) != 0) ||
      chown(dir.parent_path().c_str(), third, third) != 0) {
    throw Skip{"cannot give a file to another user here (a user namespace that maps no nobody?): " +
               std::string(std::strerror(errno))};
  }
  // Sets the mode to exactly 1777, like /tmp: both the sticky bit and write permission for others
  // are needed for the kernel's rule to apply.
  fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
  const fs::path sysctl = "/proc/sys/fs/protected_symlinks";
  // The rows that set it run one at a time, however many run side by side,
  // so that each puts back what it found: the lock is on the setting itself,
  // for the whole machine, and goes once it is put back.
  const int lock = open(sysctl.c_str(), O_RDONLY | O_CLOEXEC);
  // flock waits here, without a time limit, while another process holds the lock. The descriptor
  // is closed on failure because no step has been added for it yet.
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    throw Skip{"cannot lock " + sysctl.string() + " here: " + std::strerror(errno)};
  }
  // Added before the step that puts the setting back, so it runs after that one: the lock must not
  // go while the changed value is still in place.
  undo.push_back([lock] { close(lock); });
  const std::string before = read_file(sysctl);
  // An empty text cannot be put back later, so the setting is left untouched if there was nothing
  // to read.
  if (before.empty()) throw Skip{"cannot read " + sysctl.string() + " here"};
  // Added before the setting is written, so that a write that fails halfway is put right too. The
  // exception is caught inside the step, or it would keep the remaining steps, the lock's among
  // them, from running.
  undo.push_back([sysctl, before] {
    try {
      write_file(sysctl, before);
    } catch (const std::exception& failed) {
      ADD_FAILURE() << "cannot put fs.protected_symlinks back: " << failed.what();
    }
  });
  try {
    write_file(sysctl, std::to_string(setting));
  } catch (const std::exception& failed) {
    throw Skip{"cannot set fs.protected_symlinks here: " + std::string(failed.what())};
  }
}

}  // namespace

Stage link_of_another_user_in_a_shared_directory(int setting) {
  return [setting](const fs::path& dir) { shared_directory(dir, setting, true); };
}

// Here the link that belongs to nobody is not the output's name but a directory on the way to it:
// "yuv2.yuv" leads to "sub/elsewhere.yuv", and "sub" leads to "..", which gives
// "../elsewhere.yuv". The last link stays with the user who runs the test, so the kernel's rule
// bites on "sub" alone.
void other_users_link_on_the_way_in_a_shared_directory(const fs::path& dir) {
  shared_directory(dir, 1, false);
  fs::create_symlink("..", dir / "sub");
  if (lchown((dir / "sub").c_str(), nobody, nobody) != 0) {
    throw Skip{"cannot give a link to nobody here: " + std::string(std::strerror(errno))};
  }
  fs::create_symlink("sub/elsewhere.yuv", dir / "yuv2.yuv");
}

// The same directory with no output in it: the link is put there during the run, by
// give_the_output_to_another_user_after_its_look.
Stage shared_directory_for_another_users_link(int setting) {
  return [setting](const fs::path& dir) { shared_directory(dir, setting, false); };
}

// The bytes lie at the front and the rest, up to past_4_gib, is a hole that reads as zeros and
// takes no room on filesystems with sparse files. The bytes must be shorter than that size, or the
// resize would cut them.
std::function<void(const fs::path&)> huge_sparse(std::string bytes) {
  return [bytes = std::move(bytes)](const fs::path& path) {
    write_file(path, bytes);
    fs::resize_file(path, past_4_gib);
  };
}

// Puts the real file on /dev/shm and a link named `name` in the run's directory, so that input and
// output can lie on two filesystems. Without bytes the link dangles, and the program makes the
// file itself by following it.
Stage on_dev_shm(const char* name, std::optional<std::string> bytes) {
  return [=](const fs::path& dir) {
    const fs::path shm = "/dev/shm";
    struct stat here {};
    struct stat there {};
    // Equal device numbers mean that both directories lie on one filesystem, where the situation
    // would not be the one asked for.
    if (stat(shm.c_str(), &there) != 0 || stat(dir.c_str(), &here) != 0 || here.st_dev == there.st_dev) {
      throw Skip{"no /dev/shm on a filesystem of its own here"};
    }
    // The process number in the name keeps test processes that run side by side from using each
    // other's files.
    const fs::path file = shm / ("nv12toi420-test-" + std::to_string(getpid()) + "-" + name);
    if (bytes) write_file(file, *bytes);
    // Needed because the file lies outside the scratch directory. Removing a file that was never
    // made is no error, so a run that left no output behind passes through here too.
    undo.push_back([file] { fs::remove(file); });
    fs::create_symlink(file, dir / name);
  };
}

// ---- Devices -------------------------------------------------------------

Stage both_to(const char* device) {
  return [device](const fs::path& dir) {
    fs::create_symlink(device, dir / "yuv.yuv");
    fs::create_symlink(device, dir / "yuv2.yuv");
  };
}

// Two nodes with one device number: they differ in name and inode, so only st_rdev shows them to
// be the same device. The number is copied from /dev/zero rather than written down.
void output_another_node_of_dev_zero(const fs::path& dir) {
  struct stat zero {};
  if (stat("/dev/zero", &zero) != 0 || mknod((dir / "alias").c_str(), S_IFCHR | 0600, zero.st_rdev) != 0) {
    throw Skip{"cannot make a node for /dev/zero here (needs root)"};
  }
  fs::create_symlink("/dev/zero", dir / "yuv.yuv");
  fs::create_symlink("alias", dir / "yuv2.yuv");
}

// ---- Loop devices --------------------------------------------------------

Stage both_to_a_loop_device(std::string bytes) {
  return [bytes = std::move(bytes)](const fs::path& dir) {
    write_file(elsewhere(dir), bytes);
    const std::string name = attach_loop_device(elsewhere(dir));
    fs::create_symlink(name, dir / "yuv.yuv");
    fs::create_symlink(name, dir / "yuv2.yuv");
  };
}

// What is written to the file shows through the device, though one is a block device and the other
// a regular file, with different inodes and different types.
void input_a_loop_device_output_its_file(const fs::path& dir) {
  write_file(elsewhere(dir), good_frame);
  fs::create_symlink(attach_loop_device(elsewhere(dir)), dir / "yuv.yuv");
  fs::create_symlink("../elsewhere.yuv", dir / "yuv2.yuv");
}

// The reverse of the stage above: writing to the output device changes the blocks of the input
// file under it.
void output_the_loop_device_on_the_input(const fs::path& dir) {
  write_file(dir / "yuv.yuv", good_frame);
  fs::create_symlink(attach_loop_device(dir / "yuv.yuv"), dir / "yuv2.yuv");
}

// The input is reached by the device's usual node and the output by a second node with the same
// numbers, so neither path nor inode gives the match away.
void output_another_node_of_the_input(const fs::path& dir) {
  write_file(elsewhere(dir), good_frame);
  const std::string name = attach_loop_device(elsewhere(dir));
  block_node(dir / "alias", device_numbers(name));
  fs::create_symlink(name, dir / "yuv.yuv");
  fs::create_symlink("alias", dir / "yuv2.yuv");
}

void output_a_loop_device_inside_the_input(const fs::path& dir) {
  // Two frames, so that the second device, which starts inside the first frame, still has a whole
  // frame to offer.
  write_file(elsewhere(dir), good_frame + good_frame);
  fs::create_symlink(attach_loop_device(elsewhere(dir)), dir / "yuv.yuv");
  // Half a frame in, in whole sectors: inside the first frame, and a frame long.
  const std::size_t inside = frame_bytes / 2 / 512 * 512;
  // Both devices are backed by one file but start at different places. If a frame were 3000 bytes,
  // half would be 1500, which is two whole sectors, so the second device would start at 1024 and
  // overlap bytes 1024 to 2999 of the first frame.
  fs::create_symlink(attach_loop_device(elsewhere(dir), "--offset " + std::to_string(inside)),
                     dir / "yuv2.yuv");
}

// Stacks device B on device A on a file, so a write to any one of them reaches the same bytes. The
// arguments choose the ends: "file", "A", "B", and any other word means a second node for A. The
// strings are held as pointers and must outlive the stage, as literals do.
Stage loop_on_loop(const char* input, const char* output) {
  return [=](const fs::path& dir) {
    write_file(elsewhere(dir), good_frame + good_frame);
    const std::string a = attach_loop_device(elsewhere(dir));
    // B is attached after A, so the steps detach B first, while its backing device is still there.
    const std::string b = attach_loop_device(a);
    const auto name = [&](std::string_view which) -> fs::path {
      if (which == "file") return "../elsewhere.yuv";
      if (which == "A") return a;
      if (which == "B") return b;
      // Made on first use only, since both ends may ask for it and mknod fails on a name that
      // exists.
      if (!fs::exists(dir / "alias")) block_node(dir / "alias", device_numbers(a));
      return "alias";
    };
    fs::create_symlink(name(input), dir / "yuv.yuv");
    fs::create_symlink(name(output), dir / "yuv2.yuv");
  };
}

void loop_devices_side_by_side(const fs::path& dir) {
  const fs::path image = dir.parent_path() / "disk.img";
  std::string disk(4 * frame_room, '\0');
  disk.replace(0, frame_bytes, good_frame);
  write_file(image, disk);
  // The input covers the first frame room and the output starts at the third, running to the end
  // of the fourth. One file backs both, yet they share no byte, so this is a pair that does not
  // overlap. The input's size limit is what ends it before the output.
  fs::create_symlink(attach_loop_device(image, "--sizelimit " + std::to_string(frame_room)), dir / "yuv.yuv");
  fs::create_symlink(attach_loop_device(image, "--offset " + std::to_string(2 * frame_room)),
                     dir / "yuv2.yuv");
}

// The partitions are added by hand: a kernel may read no partition table at all.
Stage on_a_partitioned_disk(const char* input, const char* output, DiskImage kept) {
  return [=](const fs::path& dir) {
    const fs::path base = dir.parent_path();
    // The three places differ in what can be told from the name of the backing file: one is the
    // plain output name, one holds a line end, which breaks readers that take a line as a whole
    // name, and the last is ordinary. The deleted name starts out as this ordinary one.
    const fs::path image = kept == DiskImage::elsewhere           ? elsewhere(dir)
                           : kept == DiskImage::behind_a_line_end ? base / "disk\nimage"
                                                                  : base / "disk.img";
    // Each partition a frame room, the first past the disk's first MiB, as
    // partitioning tools align them.
    constexpr std::size_t starts[] = {mib, mib + frame_room};
    // Zeros everywhere but in three frames. The second partition must end inside these four frame
    // rooms, so a frame room may not be smaller than half a MiB.
    std::string disk(4 * frame_room, '\0');
    // The front of the disk and the second partition get frames of their own, different from the
    // input in the first partition, so that reading from the wrong place gives a wrong picture
    // instead of passing by luck.
    disk.replace(0, frame_bytes, random_frame(frame_bytes, 4));
    disk.replace(starts[0], frame_bytes, good_frame);
    disk.replace(starts[1], frame_bytes, random_frame(frame_bytes, 3));
    write_file(image, disk);
    const std::string name = attach_loop_device(image, "--partscan");
    fs::path image_name = image;
    // The device keeps the file open, so removing the name it was attached by does not free the
    // data. The hard link made before that keeps the same file reachable, now as "elsewhere.yuv",
    // and image_name follows it there.
    if (kept == DiskImage::name_deleted) {
      fs::create_hard_link(image, elsewhere(dir));
      fs::remove(image);
      image_name = elsewhere(dir);
    }
    const std::string sys = "/sys/block/" + fs::path(name).filename().string();
    for (const char* number : {"1", "2"}) {
      // addpart counts in sectors of 512 bytes.
      const std::size_t start = starts[number == std::string_view("1") ? 0 : 1];
      // The first partition starts at one MiB, so its start is 1048576 / 512 = 2048 sectors.
      // addpart takes the number of the partition, its start and its length in that order.
      const std::string sectors = " " + std::to_string(start / 512) + " " + std::to_string(frame_room / 512);
      if (std::system(("addpart " + name + " " + number + sectors + " 2>/dev/null").c_str()) != 0) {
        throw Skip{"cannot add partitions to " + name + " here (addpart)"};
      }
    }
    // Nodes are made in the run's directory from the numbers in sysfs, so the stage does not rest
    // on anything else having made them under /dev.
    block_node(dir / "disk", device_numbers(name));
    for (const char* number : {"1", "2"}) {
      // A device whose name ends in a digit has a "p" before the partition's number: loop0 has
      // loop0p1 and loop0p2.
      const std::string part = fs::path(name).filename().string() + "p" + number;
      block_node(dir / (std::string("part") + number), read_file(sys + "/" + part + "/dev"));
    }
    // "image" stands for the backing file, wherever it ended up. Other words are names in the
    // run's directory, "disk", "part1" or "part2", and make relative links.
    const auto target = [&](std::string_view which) {
      return which == "image" ? image_name : fs::path(which);
    };
    fs::create_symlink(target(input), dir / "yuv.yuv");
    fs::create_symlink(target(output), dir / "yuv2.yuv");
  };
}

// The tree is the least the program reads of a disk: its node's directory,
// and the driver its device names.
Stage input_a_disk_shown_as_virtio(bool held) {
  return [held](const fs::path& dir) {
    allow_host_change("attaches a loop device");
    write_file(elsewhere(dir), good_frame);
    const std::string name = attach_loop_device(elsewhere(dir));
    // Built in the parent directory, not in the machine's own /sys: for a device with the numbers
    // 7:3 the directory is "sys/dev/block/7:3/device".
    const fs::path device = dir.parent_path() / "sys" / "dev" / "block" / device_numbers(name) / "device";
    fs::create_directories(device);
    // Nothing makes the target, so the link dangles: it can be read for the driver's name at its
    // end, but not followed.
    fs::create_symlink("../../../../bus/virtio/drivers/virtio_blk", device / "driver");
    if (held) {
      // On a block device O_EXCL, without O_CREAT, claims the device: a second open with O_EXCL
      // fails with EBUSY until this descriptor is closed. Its step was added after the detaching,
      // so it runs before it.
      const int holding = open(name.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
      if (holding < 0) throw Skip{"cannot hold " + name + " here: " + std::strerror(errno)};
      undo.push_back([holding] { close(holding); });
    }
    fs::create_symlink(name, dir / "yuv.yuv");
    // The output's name comes from another stage, run on the spot: a link to a file on /dev/shm
    // that does not exist yet.
    on_dev_shm("yuv2.yuv", std::nullopt)(dir);
  };
}

// ---- Filesystems ---------------------------------------------------------

Stage input_on_an_image(const char* type, const std::string& make, std::uintmax_t size, const char* output) {
  // Makes the input a file inside a mounted image. `output` then says what the output is: "image"
  // for the image file, "device" for the loop device it is mounted from, and "another device" for
  // a second loop device on the same image. With any other word no output is made.
  return [=](const fs::path& dir) {
    const std::string device = mount_an_image(elsewhere(dir), size, type, make);
    const fs::path mounted = dir.parent_path() / "mounted";
    write_file(mounted / "yuv.yuv", good_frame);
    // Before the output is chosen, as a second device attached to the image reads the file, which
    // must hold what the mounted filesystem holds.
    make_read_only(mounted);
    fs::create_symlink("../mounted/yuv.yuv", dir / "yuv.yuv");
    const std::string_view which = output;
    if (which == "image") fs::create_symlink("../elsewhere.yuv", dir / "yuv2.yuv");
    if (which == "device") fs::create_symlink(device, dir / "yuv2.yuv");
    if (which == "another device") fs::create_symlink(attach_loop_device(elsewhere(dir)), dir / "yuv2.yuv");
  };
}

void output_made_inside_the_input(const fs::path& dir) {
  mount_an_image(elsewhere(dir), ext2_size, "ext2", make_ext2);
  const fs::path mounted = dir.parent_path() / "mounted";
  const int handle = open(mounted.c_str(), O_RDONLY | O_DIRECTORY);
  // Brings the image up to date with the freshly mounted filesystem, since the image itself is the
  // input the program reads.
  if (handle < 0 || syncfs(handle) != 0) throw Skip{"cannot flush " + mounted.string()};
  close(handle);
  fs::create_symlink("../elsewhere.yuv", dir / "yuv.yuv");
  fs::create_symlink("../mounted/yuv2.yuv", dir / "yuv2.yuv");
  // A directory's modification time changes when a name in it is made or removed. Comparing it
  // later shows a file that came and went again, which looking for the file alone would miss.
  const auto written = fs::last_write_time(mounted);
  // The checks are a step because they need the filesystem still mounted. They were added after
  // the unmounting, so they run before it.
  undo.push_back([mounted, written] {
    EXPECT_FALSE(fs::exists(mounted / "yuv2.yuv")) << "the output was made inside the input";
    EXPECT_TRUE(fs::last_write_time(mounted) == written) << "a file was made and removed inside the input";
  });
}

// Subvolumes of one btrfs report different device numbers in st_dev, though a single filesystem
// holds both files. The two are separate files, so the output here does not touch the input.
void output_in_another_subvolume_of_the_inputs_btrfs(const fs::path& dir) {
  const fs::path base = dir.parent_path();
  mount_an_image(base / "disk.img", btrfs_size, "btrfs", make_btrfs);
  const fs::path mounted = base / "mounted";
  for (const char* subvolume : {"a", "b"}) {
    const std::string make = "btrfs -q subvolume create " + quoted((mounted / subvolume).string());
    if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) {
      throw Skip{"cannot make a btrfs subvolume here (btrfs; Debian: btrfs-progs)"};
    }
  }
  write_file(mounted / "a" / "yuv.yuv", good_frame);
  old_output(mounted / "b" / "yuv2.yuv");
  fs::create_symlink("../mounted/a/yuv.yuv", dir / "yuv.yuv");
  fs::create_symlink("../mounted/b/yuv2.yuv", dir / "yuv2.yuv");
}

// The bind mount makes the name "yuv2.yuv" show the input's own inode, with no link in sight. A
// file can only be mounted on a file, so an empty one is put there first; it is hidden until the
// unmount.
void input_bind_mounted_on_the_output(const fs::path& dir) {
  allow_host_change("mounts a file on another");
  write_file(dir / "yuv.yuv", good_frame);
  write_file(dir / "yuv2.yuv", "");
  if (mount((dir / "yuv.yuv").c_str(), (dir / "yuv2.yuv").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    throw Skip{"cannot bind-mount a file here: " + std::string(std::strerror(errno))};
  }
  unmount_afterwards(dir / "yuv2.yuv");
}

// Makes a disk on which writing seems to work and the failure comes later. The ext2 filesystem
// believes it has 8 MiB, but its image lies on a tmpfs of 4 MiB that is then filled up. Data the
// program writes goes to the page cache, and fails only when the kernel writes it back to blocks
// the image has no room for.
void on_a_disk_that_fails_to_write_back(const fs::path& dir) {
  allow_host_change("attaches a loop device");
  const fs::path backing = dir.parent_path() / "backing";
  fs::create_directory(backing);
  if (mount("tmpfs", backing.c_str(), "tmpfs", 0, "size=4m") != 0) {
    throw Skip{"cannot mount a small tmpfs here: " + std::string(std::strerror(errno))};
  }
  unmount_afterwards(backing);
  const fs::path image = backing / "disk.img";
  write_file(image, "");
  fs::resize_file(image, 8 << 20);  // sparse: more than the tmpfs holds
  if (std::system((make_ext2 + " " + quoted(image.string()) + " >/dev/null 2>&1").c_str()) != 0) {
    throw Skip{"cannot make an ext2 filesystem here (" + make_ext2 + ")"};
  }
  const std::string device = attach_loop_device(image);
  // Mounted on the run's directory itself, so the input has to be written after this.
  if (mount(device.c_str(), dir.c_str(), "ext2", MS_NOATIME, nullptr) != 0) {
    throw Skip{"cannot mount ext2 here: " + std::string(std::strerror(errno))};
  }
  unmount_afterwards(dir);
  write_file(dir / "yuv.yuv", good_frame);
  const int mounted = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The input's blocks must be in the image while the tmpfs still has room, or their own
  // write-back would fail later together with the output's.
  const bool flushed = mounted >= 0 && syncfs(mounted) == 0;
  if (mounted >= 0) close(mounted);
  if (!flushed) throw Skip{"cannot flush the ext2 filesystem here"};
  // Room again before the unmount, so that it can write back what it must.
  const fs::path filler = backing / "filler";
  // The last step added, and so the first to run: the room it frees is there when the ext2
  // filesystem is unmounted.
  undo.push_back([filler] { fs::remove(filler); });
  struct statvfs room {};
  const int fill = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // Takes the free blocks times their size, which is all that is left once the file itself exists.
  // posix_fallocate returns an error number rather than -1, so 0 alone means that the room was
  // really taken.
  const bool full = fill >= 0 && statvfs(backing.c_str(), &room) == 0 &&
                    posix_fallocate(fill, 0, static_cast<off_t>(room.f_bavail * room.f_frsize)) == 0;
  if (fill >= 0) close(fill);
  if (!full) throw Skip{"cannot fill a tmpfs here (fallocate)"};
}

// With a file named, sync flushes that file and ends with an error if its data could not be
// written. Here that error is what is expected: a status of 0 fails the check.
void sync_reports_the_failed_write_back(const fs::path& dir, const std::string&) {
  const std::string sync = "cd " + quoted(dir.string()) + " && sync yuv2.yuv 2>/dev/null";
  EXPECT_NE(std::system(sync.c_str()), 0) << "sync yuv2.yuv reported no error";
}

void mount_a_small_disk(const fs::path& dir) {
  if (const auto refused = host_change_refused("mounts a tmpfs")) throw Skip{*refused};
  // Room for the input and half the output.
  const std::string size = "size=" + std::to_string(frame_bytes + frame_bytes / 2);
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) != 0) {
    throw Skip{"cannot mount a small tmpfs here (needs root): " + std::string(std::strerror(errno))};
  }
  // The tmpfs covers the run's directory, so a stage that writes the input has to come after this
  // one.
  undo.push_back([dir] {
    if (umount2(dir.c_str(), MNT_DETACH) != 0) {
      ADD_FAILURE() << "cannot unmount the tmpfs on " << dir << ": " << std::strerror(errno);
    }
  });
}

// ---- Overlays and FUSE ---------------------------------------------------

Stage on_an_overlay(const char* input, const char* output) {
  // The arguments are directory names, "lower", "upper" or "merged", and the links lead to the
  // file "f" in them. With "merged" as input and "lower" as output, two different paths and
  // devices stand for one file's data. "upper/f" does not exist until something writes the file
  // through the overlay, so a link to it dangles at first.
  return [=](const fs::path& dir) {
    if (const auto refused = host_change_refused("mounts an overlay")) throw Skip{*refused};
    const fs::path base = dir.parent_path();
    for (const char* layer : {"lower", "upper", "overlay-work", "merged"}) fs::create_directory(base / layer);
    write_file(base / "lower" / "f", good_frame);
    const std::string options = "lowerdir=" + (base / "lower").string() +
                                ",upperdir=" + (base / "upper").string() +
                                ",workdir=" + (base / "overlay-work").string();
    if (mount("overlay", (base / "merged").c_str(), "overlay", 0, options.c_str()) != 0) {
      throw Skip{"cannot mount an overlay here (needs root): " + std::string(std::strerror(errno))};
    }
    undo.push_back([merged = base / "merged"] {
      if (umount2(merged.c_str(), MNT_DETACH) != 0) ADD_FAILURE() << "cannot unmount " << merged;
    });
    fs::create_symlink(std::string("../") + input + "/f", dir / "yuv.yuv");
    fs::create_symlink(std::string("../") + output + "/f", dir / "yuv2.yuv");
  };
}

Stage overlay_layers(const char* input, const char* output) {
  return [=](const fs::path& dir) {
    // A trial run, since a kernel or its settings may refuse user namespaces. This stage makes the
    // directories and links only and mounts no overlay itself, which is why it asks neither for
    // root nor for the variable.
    const int tried = std::system("unshare --user --map-root-user --mount true >/dev/null 2>&1");
    if (tried != 0) {
      // sh's 127: no such command.
      throw Skip{WIFEXITED(tried) && WEXITSTATUS(tried) == 127
                     ? "unshare (util-linux) is not in PATH"
                     : "no user namespace with a mount namespace of its own here (unshare)"};
    }
    const fs::path base = dir.parent_path();
    for (const char* layer : {"lower", "upper", "overlay-work", "merged"}) fs::create_directory(base / layer);
    write_file(base / "lower" / "f", good_frame);
    // The overlay leaves its work directory without permissions, which only root may remove as it is.
    undo.push_back([work = base / "overlay-work" / "work"] {
      // The directory exists only if an overlay was mounted after all, so an error here is
      // dropped.
      std::error_code ignored;
      fs::permissions(work, fs::perms::owner_all, fs::perm_options::add, ignored);
    });
    fs::create_symlink(std::string("../") + input + "/f", dir / "yuv.yuv");
    fs::create_symlink(std::string("../") + output + "/f", dir / "yuv2.yuv");
  };
}

// bindfs shows the files of "orig" a second time under "mirror", on a filesystem with a device
// number of its own. The input is read through the mirror and the output is the file underneath,
// so writing one changes the other.
void output_under_the_inputs_fuse(const fs::path& dir) {
  allow_host_change("mounts a FUSE filesystem");
  const fs::path base = dir.parent_path();
  fs::create_directory(base / "orig");
  fs::create_directory(base / "mirror");
  write_file(base / "orig" / "f", good_frame);
  const std::string command =
      "bindfs " + quoted((base / "orig").string()) + " " + quoted((base / "mirror").string());
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw Skip{"cannot mount a FUSE filesystem here (bindfs; Debian: bindfs)"};
  }
  undo.push_back([mirror = base / "mirror"] {
    if (umount2(mirror.c_str(), MNT_DETACH) != 0) ADD_FAILURE() << "cannot unmount " << mirror;
  });
  fs::create_symlink("../mirror/f", dir / "yuv.yuv");
  fs::create_symlink("../orig/f", dir / "yuv2.yuv");
}

Stage on_an_overlay_of_two_tmpfs(const char* input, const char* output) {
  return [=](const fs::path& dir) {
    allow_host_change("mounts an overlay");
    const Layers layers = layers_on_tmpfs(dir, true);
    // Files for the lower layer are put there before the mount, as the layers under a mounted
    // overlay must not be changed from outside. "merged" as input is written through the overlay
    // instead, further down, and so lands in the upper layer.
    if (input == std::string_view("lower")) write_file(layers.lower / "yuv.yuv", good_frame);
    if (output == std::string_view("lower")) old_output(layers.lower / "yuv2.yuv");
    mount_overlay(dir, layers, "xino=off");
    if (input == std::string_view("merged")) write_file(dir / "yuv.yuv", good_frame);
  };
}

// The input is an ext2 image in the lower layer, and the overlay's upper layer lies on the
// filesystem inside that image. An output made in the run's directory goes to the upper layer,
// through the loop device and into the input, though the two files look unrelated.
void overlay_whose_upper_layer_is_kept_in_the_input(const fs::path& dir) {
  allow_host_change("mounts an overlay");
  const fs::path base = dir.parent_path();
  // The same path that layers_on_tmpfs gives the lower layer when it is apart, and the one
  // lower_layer_kept looks in.
  const fs::path lower = base / "lower-tmpfs" / "lower";
  mount_tmpfs(lower.parent_path());
  fs::create_directory(lower);
  const fs::path image = lower / "yuv.yuv";
  write_file(image, "");
  fs::resize_file(image, 4 << 20);
  if (std::system((make_ext2 + " " + quoted(image.string()) + " >/dev/null 2>&1").c_str()) != 0) {
    throw Skip{"cannot make an ext2 filesystem here (" + make_ext2 + ")"};
  }
  const std::string device = attach_loop_device(image);
  const fs::path upper_disk = base / "upper-disk";
  fs::create_directory(upper_disk);
  if (mount(device.c_str(), upper_disk.c_str(), "ext2", MS_NOATIME, nullptr) != 0) {
    throw Skip{"cannot mount ext2 here: " + std::string(std::strerror(errno))};
  }
  unmount_afterwards(upper_disk);
  const Layers layers{lower, upper_disk / "upper", upper_disk / "work"};
  fs::create_directory(layers.upper);
  fs::create_directory(layers.work);
  mount_overlay(dir, layers, "xino=off");
  // What the mounts wrote goes to the image now, not while the checks look at it.
  const int flushed = open(upper_disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (flushed < 0 || syncfs(flushed) != 0) throw Skip{"cannot flush " + upper_disk.string()};
  close(flushed);
}

// Looks below the overlay, where a change made through it should not reach. A stage may have put
// just one of the two files there, so each is checked only if it exists. The texts are compared
// inside EXPECT_TRUE, so a failure does not print whole frames.
void lower_layer_kept(const fs::path& dir, const std::string& nv12) {
  const fs::path lower = dir.parent_path() / "lower-tmpfs" / "lower";
  if (fs::exists(lower / "yuv.yuv")) {
    EXPECT_TRUE(read_file(lower / "yuv.yuv") == nv12) << "the lower layer's input changed";
  }
  if (fs::exists(lower / "yuv2.yuv")) {
    EXPECT_TRUE(read_file(lower / "yuv2.yuv") == std::string(2 * frame_bytes, '\xEE'))
        << "the lower layer's old output changed";
  }
}

void output_the_lower_file_of_a_renamed_input(const fs::path& dir) {
  allow_host_change("mounts an overlay");
  const Layers layers = layers_on_tmpfs(dir, false);
  write_file(layers.lower / "orig.yuv", good_frame);
  mount_overlay(dir, layers, "redirect_dir=on,metacopy=on");
  // With metacopy the rename brings only the file's metadata to the upper layer, along with a note
  // of its old name. The data of "yuv.yuv" is still read from "orig.yuv" in the lower layer, which
  // is the file the output then names.
  fs::rename(dir / "orig.yuv", dir / "yuv.yuv");
  // Else the data was copied up, and the lower file no longer holds the input.
  if (getxattr((layers.upper / "yuv.yuv").c_str(), "trusted.overlay.metacopy", nullptr, 0) < 0) {
    throw Skip{"this kernel's overlay copied the whole file up at its rename, metacopy=on or not"};
  }
  fs::create_symlink(layers.lower / "orig.yuv", dir / "yuv2.yuv");
}

void output_the_lower_file_in_a_renamed_directory(const fs::path& dir) {
  allow_host_change("mounts an overlay");
  const Layers layers = layers_on_tmpfs(dir, false);
  fs::create_directory(layers.lower / "d");
  write_file(layers.lower / "d" / "yuv.yuv", good_frame);
  mount_overlay(dir, layers, "redirect_dir=on");
  // Without redirect_dir the overlay refuses to rename a directory that comes from the lower
  // layer. After it, "e/yuv.yuv" in the overlay is still "d/yuv.yuv" below, so input and output
  // have no part of their paths in common but the file name. The plain call is used to turn a
  // refusal into a skip.
  if (rename((dir / "d").c_str(), (dir / "e").c_str()) != 0) {
    throw Skip{"this kernel's overlay cannot rename a lower directory: " + std::string(std::strerror(errno))};
  }
  fs::create_symlink("e/yuv.yuv", dir / "yuv.yuv");
  fs::create_symlink(layers.lower / "d" / "yuv.yuv", dir / "yuv2.yuv");
}

void hard_links_under_unionfs_fuse(const fs::path& dir) {
  allow_host_change("mounts a FUSE filesystem");
  const fs::path src = dir.parent_path() / "src";
  fs::create_directory(src);
  write_file(src / "yuv.yuv", good_frame);
  // One file with two names in the source directory, both then shown through FUSE, where the
  // program meets them.
  fs::create_hard_link(src / "yuv.yuv", src / "yuv2.yuv");
  mount_fuse("unionfs " + quoted(src.string() + "=RW") + " " + quoted(dir.string()), dir, "unionfs-fuse");
}

void links_to_a_file_and_its_image_resolved_by_bindfs(const fs::path& dir) {
  allow_host_change("mounts a FUSE filesystem");
  mount_an_image(elsewhere(dir), 4 << 20, "ext2", make_ext2);
  const fs::path mounted = dir.parent_path() / "mounted";
  write_file(mounted / "f.yuv", good_frame);
  make_read_only(mounted);
  const fs::path src = dir.parent_path() / "src";
  fs::create_directory(src);
  // Absolute targets, since bindfs itself follows the links and shows what they lead to. In the
  // run's directory there are then two plain files and no link: a file inside a filesystem, and
  // the image that holds that filesystem.
  fs::create_symlink(mounted / "f.yuv", src / "yuv.yuv");
  fs::create_symlink(elsewhere(dir), src / "yuv2.yuv");
  mount_fuse("bindfs --resolve-symlinks " + quoted(src.string()) + " " + quoted(dir.string()), dir, "bindfs");
}

void input_under_bindfs(const fs::path& dir) {
  allow_host_change("mounts a FUSE filesystem");
  const fs::path src = dir.parent_path() / "src";
  fs::create_directory(src);
  write_file(src / "yuv.yuv", good_frame);
  mount_fuse("bindfs " + quoted(src.string()) + " " + quoted(dir.string()), dir, "bindfs");
}

// ---- Containers and overlays that mislead ----------------------------------

namespace {

// The program, and each library its loader names, copied to the same path under `root`.
void copy_the_program(const fs::path& root) {
  const fs::path built = fs::absolute(program);
  fs::copy_file(built, root / "nv12toi420");
  std::FILE* const needs = popen(("ldd " + quoted(built.string()) + " 2>/dev/null").c_str(), "r");
  if (!needs) throw Skip{"cannot run ldd here"};
  char line[4096];
  while (std::fgets(line, sizeof line, needs)) {
    // From a line like "libc.so.6 => /lib/libc.so.6 (0x7f...)" this takes the text from the first
    // slash up to the next space or line end. A line without a slash names no file on disk, as for
    // the vDSO, and is passed over.
    const std::string_view text(line);
    const std::size_t start = text.find('/');
    if (start == std::string_view::npos) continue;
    const fs::path library(std::string(text.substr(start, text.find_first_of(" \n", start) - start)));
    if (!fs::is_regular_file(library)) continue;
    // relative_path drops the leading slash. With it, joining would throw `root` away and the copy
    // would go to the machine's own directory.
    fs::create_directories(root / library.relative_path().parent_path());
    fs::copy_file(library, root / library.relative_path(), fs::copy_options::overwrite_existing);
  }
  pclose(needs);
}

// The container's layers: one tmpfs, "../layers", holding both, the lower
// (the image's) with the input, the program and the points /proc and /sys
// are mounted on.
Layers image_layers(const fs::path& dir) {
  const Layers layers = layers_on_tmpfs(dir, false);
  write_file(layers.lower / "yuv.yuv", good_frame);
  copy_the_program(layers.lower);
  fs::create_directory(layers.lower / "proc");
  fs::create_directory(layers.lower / "sys");
  return layers;
}

}  // namespace

Stage a_containers_root(const char* output, const char* options) {
  return [=](const fs::path& dir) {
    allow_host_change("mounts an overlay");
    const Layers layers = image_layers(dir);
    // Old outputs are put straight into a layer before the mount. With any other word the output
    // does not exist at first.
    if (output == std::string_view("lower")) old_output(layers.lower / "yuv2.yuv");
    if (output == std::string_view("upper")) old_output(layers.upper / "yuv2.yuv");
    mount_overlay(dir, layers, options);
  };
}

// A lower file whose name stays in the upper layer: after a metadata-only
// copy-up of the input, its lower file is linked there as "yuv2.yuv", which
// the overlay shows as a file of its own.
void output_a_second_name_of_the_metacopied_inputs_data(const fs::path& dir) {
  allow_host_change("mounts an overlay");
  const Layers layers = image_layers(dir);
  const std::string options = "redirect_dir=on,metacopy=on";
  // Not done by mount_overlay, as that would add a step for this first mount, which is taken down
  // again a few lines below.
  const std::string all = "lowerdir=" + layers.lower.string() + ",upperdir=" + layers.upper.string() +
                          ",workdir=" + layers.work.string() + "," + options;
  if (mount("overlay", dir.c_str(), "overlay", 0, all.c_str()) != 0) {
    throw Skip{"cannot mount an overlay with " + options + " here: " + std::strerror(errno)};
  }
  // Changing the mode is enough to make the overlay copy the file up, and with metacopy only its
  // metadata. The result is looked at after the unmount, so that a failure here does not leave
  // this mount behind.
  const bool copied_up = chmod((dir / "yuv.yuv").c_str(), 0600) == 0;
  // Without MNT_DETACH, so that success means the overlay is really gone: the upper layer is about
  // to be changed by hand.
  if (umount2(dir.c_str(), 0) != 0) throw Skip{"cannot unmount the overlay here"};
  if (!copied_up) throw Skip{"cannot change the input's mode through the overlay here"};
  if (getxattr((layers.upper / "yuv.yuv").c_str(), "trusted.overlay.metacopy", nullptr, 0) < 0) {
    throw Skip{"this kernel's overlay copied the whole file up at its chmod, metacopy=on or not"};
  }
  // Possible only because both layers lie on one tmpfs; hard links cannot cross filesystems.
  fs::create_hard_link(layers.lower / "yuv.yuv", layers.upper / "yuv2.yuv");
  mount_overlay(dir, layers, options);
}

void output_a_bind_mount_of_the_inputs_overlay(const fs::path& dir) {
  allow_host_change("mounts an overlay");
  const fs::path merged = dir.parent_path() / "merged";
  const Layers layers = layers_on_tmpfs(dir, true);
  write_file(layers.lower / "yuv.yuv", good_frame);
  fs::create_directory(layers.lower / "sub");
  fs::create_directory(merged);
  mount_overlay(merged, layers, "xino=off");
  // The run's directory becomes the overlay's "sub", a second mount of the same overlay. Input and
  // output then lie on one filesystem but under two different mounts.
  if (mount((merged / "sub").c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    throw Skip{"cannot bind-mount a directory of an overlay here: " + std::string(std::strerror(errno))};
  }
  unmount_afterwards(dir);
  // Written through the bind mount, so the link itself lands in the overlay. Its ".." leads from
  // the root of the mount to the parent of the place it is mounted on, where "merged" is.
  fs::create_symlink("../merged/yuv.yuv", dir / "yuv.yuv");
}

namespace {

// Where the covering tmpfs is mounted: on the mount point of the filesystem with the upper layer,
// on the directory above that point, or on a directory inside that filesystem.
enum class Decoy { on_its_mount, over_a_parent, on_a_directory };

// The input is an ext4 image in the lower layer, and the overlay's upper layer lies inside it, so
// what is written to the overlay ends up in the input. A tmpfs is then mounted over the path of
// the upper layer. The overlay goes on using the real layer it was mounted with, while anyone who
// looks the path up now finds the tmpfs.
void the_upper_layer_covered_by_a_decoy(const fs::path& dir, Decoy decoy_at) {
  const bool over_a_parent = decoy_at == Decoy::over_a_parent;
  allow_host_change("mounts an overlay");
  const fs::path base = dir.parent_path();
  const fs::path low = base / "low";
  const fs::path upfs = over_a_parent ? base / "up" / "fs" : base / "upfs";
  fs::create_directories(low);
  fs::create_directories(upfs);
  write_file(low / "yuv.yuv", "");
  fs::resize_file(low / "yuv.yuv", 16 << 20);
  // With the two lazy options off, mkfs writes the inode tables and the journal itself; otherwise
  // the kernel would go on writing to the image after the mount.
  if (std::system(("mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=0,lazy_journal_init=0 " +
                   quoted((low / "yuv.yuv").string()) + " >/dev/null 2>&1")
                      .c_str()) != 0) {
    throw Skip{"cannot make an ext4 filesystem here (mkfs.ext4)"};
  }
  const std::string device = attach_loop_device(low / "yuv.yuv");
  if (mount(device.c_str(), upfs.c_str(), "ext4", MS_NOATIME, nullptr) != 0) {
    throw Skip{"cannot mount ext4 here: " + std::string(std::strerror(errno))};
  }
  unmount_afterwards(upfs);
  // On a directory, the upper layer is "upfs/d/u" and the decoy goes on "upfs/d"; otherwise it is
  // "u" right under the mount point. The work directory stays on the same filesystem in either
  // case.
  const fs::path held = decoy_at == Decoy::on_a_directory ? upfs / "d" : upfs;
  const Layers layers{low, held / "u", upfs / "w"};
  fs::create_directories(layers.upper);
  fs::create_directory(layers.work);
  mount_overlay(dir, layers, "");
  struct statvfs size {};
  if (statvfs(dir.c_str(), &size) != 0) throw Skip{"cannot tell the overlay's size"};
  const fs::path decoy = over_a_parent ? upfs.parent_path() : held;
  // The decoy gets the size in bytes and the number of inodes that the overlay reports, so that
  // these figures do not tell it from the real filesystem.
  const std::string options =
      "size=" + std::to_string(size.f_blocks * size.f_frsize) + ",nr_inodes=" + std::to_string(size.f_files);
  if (mount("decoy", decoy.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    throw Skip{"cannot mount a tmpfs here: " + std::string(std::strerror(errno))};
  }
  // Run before the step for the filesystem underneath, whose mount point can be reached by its
  // path only once the decoy is gone.
  unmount_afterwards(decoy);
  // Repeats the directories down to the upper layer's name, so that its path still exists: with
  // the decoy over "up", "fs/u" has to be made, otherwise only "u".
  fs::create_directories(over_a_parent ? decoy / "fs" / "u" : decoy / "u");
  // What the mounts wrote goes to the image now, not while the checks look at it.
  const int flushed = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Flushed through the overlay, since the path of the filesystem underneath now leads to the
  // decoy.
  if (flushed < 0 || syncfs(flushed) != 0) throw Skip{"cannot flush " + dir.string()};
  close(flushed);
}

}  // namespace

void output_in_an_upper_layer_covered_by_a_decoy(const fs::path& dir) {
  the_upper_layer_covered_by_a_decoy(dir, Decoy::on_its_mount);
}
void output_in_an_upper_layer_whose_parent_is_covered_by_a_decoy(const fs::path& dir) {
  the_upper_layer_covered_by_a_decoy(dir, Decoy::over_a_parent);
}
void output_in_an_upper_layer_whose_directory_is_covered_by_a_decoy(const fs::path& dir) {
  the_upper_layer_covered_by_a_decoy(dir, Decoy::on_a_directory);
}

namespace {

// The root of a live system beside `dir`: a squashfs image of "../image",
// holding `staged` and the input, mounted from a loop device on
// "../rootfs", and a tmpfs on "../rw" for the upper layer.
Layers live_system_layers(const fs::path& dir, const std::function<void(const fs::path&)>& staged) {
  const fs::path base = dir.parent_path();
  fs::create_directory(base / "image");
  write_file(base / "image" / "yuv.yuv", good_frame);
  // The image's directory has to be complete here: a squashfs takes no changes once it is made.
  staged(base / "image");
  const fs::path image = base / "root.squashfs";
  const std::string make = "mksquashfs " + quoted((base / "image").string()) + " " + quoted(image.string()) +
                           " -quiet -noappend >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0)
    throw Skip{"cannot make a squashfs image here (Debian: squashfs-tools)"};
  const std::string device = attach_loop_device(image, "--read-only");
  const fs::path rootfs = base / "rootfs";
  fs::create_directory(rootfs);
  if (mount(device.c_str(), rootfs.c_str(), "squashfs", MS_RDONLY, nullptr) != 0) {
    throw Skip{"cannot mount squashfs here: " + std::string(std::strerror(errno))};
  }
  unmount_afterwards(rootfs);
  const fs::path rw = base / "rw";
  mount_tmpfs(rw);
  // The lower layer is the squashfs root itself; upper and work share the tmpfs, as the squashfs
  // cannot be written.
  const Layers layers{rootfs, rw / "upper", rw / "work"};
  fs::create_directory(layers.upper);
  fs::create_directory(layers.work);
  return layers;
}

}  // namespace

void on_a_live_systems_overlay(const fs::path& dir) {
  allow_host_change("mounts an overlay");
  // The layers are built, as an argument, before the overlay is mounted on them.
  mount_overlay(dir, live_system_layers(dir, [](const fs::path&) {}), "");
}

// Inside, the layers are where they were when the overlay was mounted, as
// a live system's start moves them onto its new root.
void in_a_live_systems_root(const fs::path& dir) {
  allow_host_change("mounts an overlay");
  const fs::path base = dir.parent_path();
  // The same path without its leading slash, so that it can be joined to the image and to the new
  // root: a directory /tmp/x appears there as "tmp/x".
  const fs::path inside_base = base.relative_path();
  const Layers layers = live_system_layers(dir, [&](const fs::path& image) {
    copy_the_program(image);
    for (const char* point : {"proc", "sys"}) fs::create_directory(image / point);
    // Mount points for the two layers at the same absolute path inside the new root. They must be
    // in the image, as the script mounts on them without making them.
    for (const char* point : {"rw", "rootfs"}) fs::create_directories(image / inside_base / point);
  });
  mount_overlay(dir, layers, "");
  // The script expects to be started in the run's directory, as "./" and "--root=." mean the
  // overlay there. The quoted parts end before "/$layer", so that the shell still fills in the
  // variable. A failed mount ends the script before the program starts; otherwise exec replaces
  // the shell with unshare, which changes the root and runs the program.
  write_file(base / "enter", "for layer in rw rootfs; do mount --bind " + quoted(base.string()) +
                                 "/$layer ./" + quoted(inside_base.string()) +
                                 "/$layer || exit 1; done\n"
                                 "mount -t proc proc proc && mount -t sysfs sysfs sys && exec unshare "
                                 "--root=. --wd=/ /nv12toi420\n");
}

Stage output_a_hard_link_of_the_input_under_another_view_of_it(const char* view) {
  return [=](const fs::path& dir) {
    allow_host_change("mounts an overlay");
    const fs::path base = dir.parent_path();
    for (const char* each : {"real", "u", "w", "view"}) fs::create_directory(base / each);
    write_file(base / "real" / "yuv.yuv", good_frame);
    // The output is put into the upper layer as a second name of the real input. The overlay's
    // lower layer is not "real" but another view of it, through bindfs or a further overlay, so
    // the device the lower layer reports is not the one the file lies on. Both directories are in
    // `base`, on one filesystem, as a hard link needs.
    fs::create_hard_link(base / "real" / "yuv.yuv", base / "u" / "yuv2.yuv");
    if (view == std::string_view("bindfs")) {
      mount_fuse("bindfs " + quoted((base / "real").string()) + " " + quoted((base / "view").string()),
                 base / "view", "bindfs");
    } else {
      for (const char* each : {"view-upper", "view-work"}) fs::create_directory(base / each);
      mount_overlay(base / "view", {base / "real", base / "view-upper", base / "view-work"}, "");
    }
    mount_overlay(dir, {base / "view", base / "u", base / "w"}, "");
  };
}

void dangling_link_under_bindfs(const fs::path& dir) {
  allow_host_change("mounts a FUSE filesystem");
  const fs::path src = dir.parent_path() / "src";
  fs::create_directory(src);
  write_file(src / "yuv.yuv", good_frame);
  // The link and its directory "d" are made in the source, so the program meets a dangling link
  // that it sees through FUSE.
  dangling_link_into_a_directory(src / "yuv2.yuv");
  mount_fuse("bindfs " + quoted(src.string()) + " " + quoted(dir.string()), dir, "bindfs");
}

// ---- Mount namespaces and extra devices ----------------------------------

// The process holding the namespace is killed after the case, and dies with
// this one; the bind mount goes with it.
void output_a_loop_device_attached_in_another_namespace(const fs::path& dir) {
  allow_host_change("attaches a loop device");
  const fs::path base = dir.parent_path();
  write_file(dir / "yuv.yuv", good_frame);
  fs::create_directory(base / "p");
  // What this name holds outside the other namespace: a frame that is not the input. Inside it,
  // the bind mount puts the run's directory on "p", so there "p/yuv.yuv" is the input. The loop
  // device is attached by that name, which therefore misleads anyone who looks it up out here.
  write_file(base / "p" / "yuv.yuv", random_frame(frame_bytes, 5));
  const fs::path shown = base / "device";
  const char* const script =
      "mount --bind \"$1\" \"$2\" && losetup --find --show \"$2/yuv.yuv\" >\"$3\" && exec sleep 600";
  const pid_t holder = fork();
  if (holder == 0) {
    // Set before the exec and kept across it, so the holder is killed even if the test process
    // dies without running its steps.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) _exit(126);
    // The second "sh" is the script's $0; the run's directory, "p" and the file for the device's
    // name follow as $1 to $3. unshare, sh and sleep replace one another by exec, so the process
    // number from fork stays right for the kill.
    execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", dir.c_str(),
           (base / "p").c_str(), shown.c_str(), nullptr);
    _exit(127);
  }
  if (holder < 0) throw Skip{"cannot start unshare here: " + std::string(std::strerror(errno))};
  // Added before the wait below, which may throw.
  undo.push_back([holder] {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  });
  std::string name;
  for (int tries = 0;; ++tries) {
    const std::string line = read_file(shown);
    // The name counts only once its line end is there, so a file that is still empty or half
    // written is read again.
    if (!line.empty() && line.back() == '\n') {
      name = line.substr(0, line.size() - 1);
      break;
    }
    // Looked at, not reaped: the undo above reaps it.
    siginfo_t ended{};
    // With WNOHANG, waitid also returns 0 when nothing has ended, and then si_pid is 0; hence the
    // comparison with the holder.
    const bool gone = waitid(P_PID, static_cast<id_t>(holder), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                      ended.si_pid == holder;
    // A thousand waits of 10 ms, so about ten seconds at the most.
    if (gone || tries == 1000) {
      throw Skip{"cannot attach a loop device from a mount namespace of its own here (unshare, losetup)"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  undo.push_back([name] {
    if (std::system(("losetup --detach " + name).c_str()) != 0) ADD_FAILURE() << "cannot detach " << name;
  });
  fs::create_symlink(name, dir / "yuv2.yuv");
}

// XFS can keep its log on a second device. The input lies on the filesystem and the output is the
// image behind that log, so the two share no file and no data device, yet writing the output would
// overwrite part of the input's filesystem.
void output_the_log_image_of_the_inputs_xfs(const fs::path& dir) {
  allow_host_change("attaches a loop device");
  const fs::path base = dir.parent_path();
  const fs::path data = base / "disk.img";
  const fs::path log = elsewhere(dir);
  // Sparse, and xfsprogs' smallest.
  write_file(data, "");
  fs::resize_file(data, std::uintmax_t{300} << 20);
  write_file(log, "");
  fs::resize_file(log, std::uintmax_t{64} << 20);
  const std::string make = "mkfs.xfs -q -f -l logdev=" + quoted(log.string()) + " " + quoted(data.string());
  if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) {
    throw Skip{"cannot make an XFS filesystem with a log device here (mkfs.xfs; Debian: xfsprogs)"};
  }
  const std::string data_device = attach_loop_device(data);
  const std::string log_device = attach_loop_device(log);
  const fs::path mounted = base / "mounted";
  fs::create_directory(mounted);
  // The data device is what gets mounted; the log device goes in as an option, and the kernel
  // needs both.
  if (mount(data_device.c_str(), mounted.c_str(), "xfs", MS_NOATIME, ("logdev=" + log_device).c_str()) != 0) {
    throw Skip{"cannot mount XFS with a log device here: " + std::string(std::strerror(errno))};
  }
  unmount_afterwards(mounted);
  write_file(mounted / "yuv.yuv", good_frame);
  make_read_only(mounted);
  fs::create_symlink("../mounted/yuv.yuv", dir / "yuv.yuv");
  fs::create_symlink("../elsewhere.yuv", dir / "yuv2.yuv");
}

// In a user namespace, /proc is locked to the mounts above it.
Stage where_proc_can_be_hidden(Stage stage) {
  // Tries the unmounting of /proc first, in a mount namespace that ends with the command, so that
  // the machine's own /proc stays. unshare makes the new namespace's mounts private unless told
  // otherwise.
  return [stage = std::move(stage)](const fs::path& dir) {
    if (sanitized()) throw Skip{"the sanitizers' runtime reads /proc, which the row hides"};
    const int tried = std::system("unshare --mount sh -c 'umount -l /proc' >/dev/null 2>&1");
    if (tried != 0) {
      throw Skip{WIFEXITED(tried) && WEXITSTATUS(tried) == 127
                     ? "unshare (util-linux) is not in PATH"
                     : "cannot unmount /proc in a mount namespace of its own here (needs root outside a "
                       "user namespace)"};
    }
    stage(dir);
  };
}

// ---- Beside the run ------------------------------------------------------

// A run that ends before that open leaves the name alone.
namespace {

// Waits until a line of the trace names "yuv2.yuv" and holds `marker` after
// it, then makes that name a link to the input.
void make_the_output_the_input_once_traced(std::stop_token run_ended, const fs::path& dir,
                                           std::string_view marker,
                                           std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  const fs::path trace = dir.parent_path() / "trace";
  for (;;) {
    if (run_ended.stop_requested()) return;
    // Opened anew and read from the start on each turn, so what was added since is seen. getline
    // also gives a last line that has no line end yet, so a call can be noticed before its result
    // is in the trace.
    std::ifstream in(trace);
    bool seen = false;
    for (std::string line; !seen && std::getline(in, line);) {
      // The marker has to come after the name: in a line with "yuv2.yuv", O_PATH) = 5 both are
      // found, while a marker before the name does not count.
      const auto named = line.find("\"yuv2.yuv\"");
      seen = named != std::string::npos && line.find(marker, named) != std::string::npos;
    }
    if (seen) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(pause);
  const fs::path link = dir.parent_path() / "link";
  // Made under another name and renamed into place, so the output's name changes in one step and
  // is never missing in between. The link is read from its new directory, where "yuv.yuv" is the
  // input.
  fs::create_symlink("yuv.yuv", link);
  fs::rename(link, dir / "yuv2.yuv");
}

}  // namespace

void give_the_output_to_another_user_after_its_look(std::stop_token run_ended, const fs::path& dir) {
  const fs::path trace = dir.parent_path() / "trace";
  while (!run_ended.stop_requested()) {
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      // Looks for a look at the output that has its result already: the text asked for ends with
      // the equals sign before it.
      if (line.find("\"yuv2.yuv\"") == std::string::npos || line.find("O_PATH) = ") == std::string::npos)
        continue;
      const fs::path link = dir.parent_path() / "link";
      fs::create_symlink("../elsewhere.yuv", link);
      // The owner is set while the link is still outside the run's directory, so the program never
      // meets it there as the test user's.
      EXPECT_EQ(lchown(link.c_str(), nobody, nobody), 0) << "cannot give the link to nobody";
      fs::rename(link, dir / "yuv2.yuv");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The first open naming the output, by glibc's openat or musl's open: the look at it.
void make_the_output_the_input_during_its_open(std::stop_token run_ended, const fs::path& dir) {
  // The marker is the start of the flags, which stand in the line before the result does, so the
  // swap can land while the call is still being held.
  make_the_output_the_input_once_traced(run_ended, dir, ", O_");
}

void make_the_output_the_input_after_its_look(std::stop_token run_ended, const fs::path& dir) {
  // This marker reaches to the equals sign, so the look has returned before the name is swapped.
  make_the_output_the_input_once_traced(run_ended, dir, "O_PATH) = ");
}

// The walk to where a missing output goes follows its look at once, untraced;
// only the make after it is held back. So the swap waits a little past the
// look, to land while the make is held, not before the walk.
void make_the_output_the_input_while_it_is_made(std::stop_token run_ended, const fs::path& dir) {
  make_the_output_the_input_once_traced(run_ended, dir, "O_PATH) = -1 ENOENT",
                                        std::chrono::milliseconds(300));
}

// Makes a FIFO called `name` in the run's directory when a line holding the marker shows up in the
// trace. mkfifo fails if the name is taken, so the check also says that nothing was there at that
// moment.
std::function<void(std::stop_token, const fs::path&)> fifo_once_traced(std::string marker, fs::path name) {
  return
      [marker = std::move(marker), name = std::move(name)](std::stop_token run_ended, const fs::path& dir) {
        const fs::path trace = dir.parent_path() / "trace";
        while (!run_ended.stop_requested()) {
          std::ifstream in(trace);
          for (std::string line; std::getline(in, line);) {
            if (line.find(marker) == std::string::npos) continue;
            EXPECT_EQ(mkfifo((dir / name).c_str(), 0644), 0) << "cannot make a FIFO at " << name;
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      };
}

// The trace names the process at the start of each line.
std::function<void(std::stop_token, const fs::path&)> signal_once_traced(std::string marker,
                                                                         int signal_number) {
  return [marker = std::move(marker), signal_number](std::stop_token run_ended, const fs::path& dir) {
    const fs::path trace = dir.parent_path() / "trace";
    while (!run_ended.stop_requested()) {
      std::ifstream in(trace);
      for (std::string line; std::getline(in, line);) {
        if (line.find(marker) == std::string::npos) continue;
        // strtol reads the digits at the start and stops at the first other character: "1234
        // write(" gives 1234. A line without a number gives 0, and kill with 0 would signal the
        // test's own process group, so that is ruled out below.
        const pid_t traced = static_cast<pid_t>(std::strtol(line.c_str(), nullptr, 10));
        if (traced > 0) kill(traced, signal_number);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
}

// The command is looked for before the stage runs, so a skip for its lack comes before anything is
// set up.
Stage with_flock(Stage stage) {
  return [stage = std::move(stage)](const fs::path& dir) {
    if (std::system("command -v flock >/dev/null 2>&1") != 0) throw Skip{"flock (util-linux) is not in PATH"};
    stage(dir);
  };
}

// Starts reading once the trace shows a write, so while the output may be incomplete. The flock
// command takes a shared lock, which waits as long as an exclusive one is held, and only then runs
// cat. What cat read must be the whole converted frame.
void a_reader_that_waits_its_turn(std::stop_token run_ended, const fs::path& dir) {
  const fs::path trace = dir.parent_path() / "trace";
  for (bool seen = false; !seen;) {
    if (run_ended.stop_requested()) {
      ADD_FAILURE() << "the run ended before its write of yuv2.yuv";
      return;
    }
    std::ifstream in(trace);
    for (std::string line; !seen && std::getline(in, line);) seen = line.find("write(") != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const fs::path copy = dir.parent_path() / "copy.yuv";
  const std::string read =
      "cd " + quoted(dir.string()) + " && flock -s yuv2.yuv cat yuv2.yuv > " + quoted(copy.string());
  ASSERT_EQ(std::system(read.c_str()), 0) << read;
  EXPECT_TRUE(same_bytes(read_file(copy), reference::i420_from(good_frame)))
      << "what a reader that waited its turn read";
}

namespace {
// The descriptor that holds the lock, or -1 for none. It is shared by the stage that takes the
// lock, its step on the undo list and the action that lets go; whoever closes it sets it back to
// -1, so that it is not closed twice.
int held_lock = -1;
}  // namespace

void an_old_output_held_locked(const fs::path& path) {
  old_output(path);
  // Not inherited: the program's own open must meet the lock, not share it.
  held_lock = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (held_lock < 0 || flock(held_lock, LOCK_EX) != 0) throw Skip{"cannot lock " + path.string() + " here"};
  // For cases in which nobody let go of the lock during the run; after let_go_of_the_outputs_lock
  // it finds -1 and does nothing.
  undo.push_back([] {
    if (held_lock >= 0) close(held_lock);
    held_lock = -1;
  });
}

void let_go_of_the_outputs_lock(std::stop_token run_ended, const fs::path& dir) {
  // Long enough for the program to reach the lock. The two checks then say that it is still
  // waiting and has not touched the old output.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(run_ended.stop_requested()) << "the run ended while another held the output's lock";
  EXPECT_TRUE(same_bytes(read_file(dir / "yuv2.yuv"), std::string(2 * frame_bytes, '\xEE')))
      << "yuv2.yuv while another held its lock";
  // No other descriptor shares this lock, so closing it releases it, and the program can go on.
  close(held_lock);
  held_lock = -1;
}

// Starts a second run of the program in the same directory once the first one's trace holds the
// given text, and checks its output and status. If asked, it also checks that the first run's
// frame was in place at the moment the first run ended, whichever of the two ended first.
std::function<void(std::stop_token, const fs::path&)> a_second_run(SecondRun second) {
  return [second = std::move(second)](std::stop_token first_ended, const fs::path& dir) {
    const fs::path trace = dir.parent_path() / "trace";
    for (bool seen = false; !seen;) {
      if (first_ended.stop_requested()) {
        ADD_FAILURE() << "the first run ended before its trace held " << second.waits_for;
        return;
      }
      std::ifstream in(trace);
      for (std::string line; !seen && std::getline(in, line);)
        seen = line.find(second.waits_for) != std::string::npos;
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Read at once, on the thread that sees the first run end.
    std::mutex taken;
    std::optional<std::string> at_first_end;
    const auto look_now = [&] {
      const std::lock_guard hold(taken);
      at_first_end = read_file(dir / "yuv2.yuv");
    };
    // If the first run has ended already, look_now is called right here by the constructor. It
    // uses the mutex and the text above, so it has to be declared after them: it is then destroyed
    // before them, and its destructor waits for a call that is still under way.
    const std::stop_callback look(first_ended, look_now);
    // The second run gets a directory of its own for what it prints and for its trace, so the
    // first run's trace is not mixed with it.
    const fs::path capture = dir.parent_path() / "second";
    fs::create_directory(capture);
    const Launch run{.prefix = second.inject.empty() ? std::vector<std::string>{}
                                                     : injector(second.inject, dir, capture / "trace"),
                     .args = {},
                     .limit = second.limit,
                     .stdout_to = Stdout::captured,
                     .as_user = {},
                     .umask = {},
                     .ignored = {}};
    // Returns when the second run has ended or was killed for taking too long; the checks that
    // follow rest on that.
    const Outcome outcome = run_in(dir, capture, fs::absolute(program), run);
    EXPECT_FALSE(outcome.killed) << "the second run did not end within " << time_limit.count() << " s";
    EXPECT_EQ(outcome.out, second.out) << "the second run's standard output";
    EXPECT_EQ(outcome.status, second.status) << "the second run's status";
    if (!second.inject.empty()) {
      EXPECT_TRUE(all_injected(second.inject, capture / "trace")) << "the second run";
    }
    if (!second.first_leaves_the_frame) return;
    // The second run may end before the first, and then there is no text to compare until the
    // callback has run.
    for (;;) {
      const std::lock_guard hold(taken);
      if (at_first_end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::lock_guard hold(taken);
    EXPECT_TRUE(same_bytes(*at_first_end, reference::i420_from(good_frame)))
        << "yuv2.yuv as the first run ended, with status 0";
  };
}

// Nothing here blocks, so the end of the run is seen however the program
// treats the FIFO.
void feed_fifo(std::stop_token run_ended, const fs::path& path, const std::string& bytes, std::size_t piece) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // Blocked for this thread alone. A write to a FIFO without a reader then returns -1 with EPIPE,
  // which ends the loop below.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a reader gone is an error here, not death
  int fifo = -1;
  // Opened for writing without blocking, a FIFO gives ENXIO as long as nobody has it open for
  // reading, so that one error means to try again. Another error, or the end of the run, leaves
  // the loop with no descriptor.
  while ((fifo = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
         !run_ended.stop_requested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (fifo < 0) return;
  for (std::size_t done = 0; done < bytes.size() && !run_ended.stop_requested();) {
    // At most `piece` bytes at a time: ten bytes in pieces of four go as 4, 4 and 2 if each is
    // taken whole. A write may take fewer, and `done` counts what was really taken.
    const ssize_t wrote = write(fifo, bytes.data() + done, std::min(piece, bytes.size() - done));
    if (wrote < 0 && errno != EAGAIN) break;
    if (wrote < 0) {
      // EAGAIN means that the FIFO is full. Waiting at most 10 ms for room brings the loop back to
      // its condition, where the end of the run is seen.
      pollfd room{fifo, POLLOUT, 0};
      poll(&room, 1, 10);
      continue;
    }
    done += static_cast<std::size_t>(wrote);
    // A pause between pieces lets the reader meet them one by one rather than as one full read.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The reader sees the end of the input only when the last writer has closed.
  close(fifo);
}

// ---- Afterwards ----------------------------------------------------------

void holds_the_frame(const fs::path& dir, const std::string& nv12) {
  // Compares the first frame alone, as an output such as a device can be longer than what was
  // written to it. A file shorter than a frame comes out of substr short, and so fails the
  // comparison.
  const std::string written = read_file(dir / "yuv2.yuv");
  EXPECT_TRUE(same_bytes(written.substr(0, frame_bytes), reference::i420_from(nv12))) << "yuv2.yuv";
}

// Goes with the stages that keep the input in "lower/f". The lower layer must be unchanged either
// way; what differs is the upper layer, which holds the converted frame after a write through the
// overlay and no "f" at all if the program refused.
std::function<void(const fs::path&, const std::string&)> layers_afterwards(bool written) {
  return [=](const fs::path& dir, const std::string&) {
    const fs::path base = dir.parent_path();
    EXPECT_TRUE(read_file(base / "lower" / "f") == good_frame) << "the lower layer changed";
    if (written) {
      EXPECT_TRUE(same_bytes(read_file(base / "upper" / "f"), reference::i420_from(good_frame)));
    } else {
      EXPECT_FALSE(fs::exists(base / "upper" / "f")) << "the overlay was written";
    }
  };
}

}  // namespace run_test
