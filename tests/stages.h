// Staging a case: the files, links, devices, loop devices and filesystems it
// runs among, what runs beside the program, and the checks a few cases add
// afterwards. A stage is given the scratch directory the program runs in; an
// output's stage, the path "yuv2.yuv" in it. Beside the directory, in its
// parent, a stage may use "../elsewhere.yuv" and names of its own.

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "files.h"
#include "harness.h"

namespace run_test {

namespace fs = std::filesystem;

using Stage = std::function<void(const fs::path&)>;

// A case that cannot be staged here says why by throwing this.
struct Skip {
  std::string reason;
};

// What a case set up outside its directory is undone after it, in reverse,
// however it ended.
void undo_outside_changes();

fs::path elsewhere(const fs::path& dir);

// ---- Files and links -----------------------------------------------------

Stage input(std::string bytes);
// `stage`, then `output` given the path "yuv2.yuv".
Stage with_output(Stage stage, std::function<void(const fs::path&)> output);

void old_output(const fs::path& path);  // two frames of 0xEE
void a_directory(const fs::path& path);
void nothing(const fs::path& path);
void full_disk(const fs::path& path);  // a link to /dev/full
void link_to_the_input(const fs::path& path);
void hard_link_of_the_input(const fs::path& path);
// An old output at "../elsewhere.yuv", and a symlink or a hard link of it.
void link_to_elsewhere(const fs::path& path);
void hard_link_of_elsewhere(const fs::path& path);
// A writable old output in a directory where it cannot be removed.
void fixed_in_a_read_only_directory(const fs::path& path);
// `bytes`, then a hole to past 4 GiB.
std::function<void(const fs::path&)> huge_sparse(std::string bytes);
// A file on another filesystem, /dev/shm, for `name` to link to; removed after.
Stage on_dev_shm(const char* name, std::optional<std::string> bytes);

// A link to "d/new.yuv" in the empty directory "d": a name not made yet.
void dangling_link_into_a_directory(const fs::path& path);
// The scratch directory made sticky and writable by all, as /tmp is, where
// "yuv2.yuv" is another user's link (nobody's) to "../elsewhere.yuv", not
// made yet, in a third user's directory; fs.protected_symlinks set to
// `setting` for the run, then put back.
Stage link_of_another_user_in_a_shared_directory(int setting);
// The same directory, fs.protected_symlinks set: "yuv2.yuv" is this
// harness's own link to "sub/elsewhere.yuv", where "sub" is nobody's link to
// "..": a link on the way, not the last, which the rule leaves alone.
void other_users_link_on_the_way_in_a_shared_directory(const fs::path& dir);
// The same directory and setting, the link not there yet: made
// (give_the_output_to_another_user_after_its_look) once the run has looked.
Stage shared_directory_for_another_users_link(int setting);

// The frame most cases convert, and the stages most of them share.
inline const std::string good_frame = random_frame(frame_bytes, 1);
inline const Stage a_frame = input(good_frame);
inline const Stage a_frame_and_an_old_output = with_output(a_frame, old_output);

// ---- Devices -------------------------------------------------------------

// Both names lead to one device.
Stage both_to(const char* device);
// The input is /dev/zero; the output, "alias", a second node of it.
void output_another_node_of_dev_zero(const fs::path& dir);

// ---- Loop devices --------------------------------------------------------
// Attaching a loop device or mounting changes this machine, not just a
// scratch directory: these run only with NV12TOI420_TEST_HOST_CHANGES=1.

// Both names lead to a loop device whose backing file, "../elsewhere.yuv",
// holds `bytes`.
Stage both_to_a_loop_device(std::string bytes);
// The input is a loop device on "../elsewhere.yuv", which holds a frame; the
// output, a name for that file.
void input_a_loop_device_output_its_file(const fs::path& dir);
void output_the_loop_device_on_the_input(const fs::path& dir);
// The output is a second node, "alias", of the input's loop device.
void output_another_node_of_the_input(const fs::path& dir);
// The input is a loop device on all of "../elsewhere.yuv"; the output, one on
// the same file from 1 MiB in, inside the input's range.
void output_a_loop_device_inside_the_input(const fs::path& dir);
// "../elsewhere.yuv" holds two frames; loop device A is on it, and B on A.
// `input` and `output` each name "file", "A", "B" or "alias", a second node of A.
Stage loop_on_loop(const char* input, const char* output);
// A frame on loop device A of "../disk.img" (its first 2 MiB), converted
// into loop device B of the same file (from 4 MiB on): side by side.
void loop_devices_side_by_side(const fs::path& dir);

// Where the disk of on_a_partitioned_disk is kept.
enum class DiskImage {
  elsewhere,          // "../elsewhere.yuv", in the checks' sight
  out_of_sight,       // "../disk.img", for a run that writes it
  behind_a_line_end,  // "../disk\nimage"
  // "../disk.img", with a second name "../elsewhere.yuv"; then "../disk.img"
  // is removed, so the loop driver knows the file by a deleted name.
  name_deleted,
};

// Devices, partitions and images are cut in whole MiB; each staged size is
// made of `frame_room`, a frame's bytes so rounded, so that whatever the
// geometry every device or partition that should hold a frame does.
inline constexpr std::size_t mib = std::size_t{1} << 20;
inline constexpr std::size_t frame_room = (frame_bytes + mib - 1) / mib * mib;

// A disk of four frame rooms, a loop device on a file, partitioned past its
// first MiB into two of a frame room each, each holding a frame. Its nodes
// are made in the directory as "disk", "part1" and "part2", and `input` and
// `output` name one of them, or "image" for the file.
Stage on_a_partitioned_disk(const char* input, const char* output, DiskImage kept = DiskImage::elsewhere);

// The input is a loop device on "../elsewhere.yuv", which holds a frame,
// shown to the program as a virtio disk (run it wrapped_in: with_sys_of_the_row):
// this machine may have no disk a test may read. With `held`, this harness
// holds it open with O_EXCL meanwhile, as a mount would. The output is a new
// file on /dev/shm: memory, which shares no disk.
Stage input_a_disk_shown_as_virtio(bool held);
inline const std::vector<std::string> with_sys_of_the_row = {"unshare", "--mount", "sh", "-c",
                                                             "mount --bind ../sys /sys && exec \"$0\""};

// ---- Filesystems ---------------------------------------------------------

inline const std::string make_ext2 = "mkfs.ext2 -q -F";
inline const std::string make_btrfs = "mkfs.btrfs -q -f";  // Debian: btrfs-progs
// Room for a frame and the filesystem's own blocks; btrfs's above its smallest.
inline constexpr std::uintmax_t ext2_size = 2 * frame_room;
inline constexpr std::uintmax_t btrfs_size = 124 * mib + 2 * frame_room;

// A file on a filesystem in "../elsewhere.yuv", mounted on "../mounted",
// holds a frame as "yuv.yuv", the input. The output: "image" (that file),
// "device" (the loop device it is mounted from), "another device" (a second
// loop device on the image) or "beside" (a new file in the scratch directory).
Stage input_on_an_image(const char* type, const std::string& make, std::uintmax_t size, const char* output);
// The input is "../elsewhere.yuv", an ext2 image mounted writable on
// "../mounted"; the output, a link to "yuv2.yuv" there, not made yet. Making
// it would write the image: afterwards nothing there may have changed.
void output_made_inside_the_input(const fs::path& dir);
// A btrfs filesystem in "../disk.img", mounted on "../mounted", with two
// subvolumes: the input in "a", an old output in "b".
void output_in_another_subvolume_of_the_inputs_btrfs(const fs::path& dir);
// "yuv2.yuv" is a file the input is bind-mounted on.
void input_bind_mounted_on_the_output(const fs::path& dir);
// The directory itself becomes an ext2 filesystem holding the input, on a
// loop device whose image lies on a tmpfs, "../backing", that is then filled:
// the filesystem has room for the output, its disk has none left to take it.
void on_a_disk_that_fails_to_write_back(const fs::path& dir);
// `sync yuv2.yuv` reports that the frame never reached the disk.
void sync_reports_the_failed_write_back(const fs::path& dir, const std::string& nv12);
// The directory itself becomes a 1600 KiB tmpfs: room for the input, not the output.
void mount_a_small_disk(const fs::path& dir);

// ---- Overlays and FUSE ---------------------------------------------------

// An overlay on "../merged": "../lower" below, holding a frame as "f", and
// "../upper" above. `input` and `output` are each "merged" or "lower", for
// that layer's "f".
Stage on_an_overlay(const char* input, const char* output);
// The same layers, for an overlay that the program's own user namespace
// mounts (wrapped_in: in_an_overlay_namespace), which needs no privilege;
// outside it, "../merged" stays an empty directory.
Stage overlay_layers(const char* input, const char* output);
inline const std::vector<std::string> in_an_overlay_namespace = {
    "unshare",
    "--user",
    "--map-root-user",
    "--mount",
    "sh",
    "-c",
    "mount -t overlay overlay -o lowerdir=../lower,upperdir=../upper,workdir=../overlay-work ../merged && "
    "exec \"$0\""};
// "../mirror" shows "../orig" through bindfs, a FUSE program: the input is
// "f" in the mirror, the output the same file in the original.
void output_under_the_inputs_fuse(const fs::path& dir);

// The scratch directory itself becomes an overlay whose lower layer and upper
// layer lie on two tmpfs of their own ("../lower-tmpfs", "../upper-tmpfs"),
// with xino=off: then its files show each layer's own device number. The
// input is made in the lower layer before the mount (`input` "lower") or in
// the overlay after it ("merged"); the output is missing ("none"), or an old
// one in the lower layer ("lower").
Stage on_an_overlay_of_two_tmpfs(const char* input, const char* output);
// The scratch directory becomes an overlay whose upper layer is an ext2
// filesystem on a loop device, and the input, in its lower layer (a tmpfs),
// is that filesystem's image: a new output made in the upper layer would be
// written into the input.
void overlay_whose_upper_layer_is_kept_in_the_input(const fs::path& dir);
// The lower layer of that overlay still holds what was put there.
void lower_layer_kept(const fs::path& dir, const std::string& nv12);
// An overlay on the scratch directory, its layers on one tmpfs, which finds
// a lower file by a path its upper layer records, not by name: the input is
// "orig.yuv" of the lower layer renamed (metacopy=on: the data stays below),
// or "e/yuv.yuv" after the lower directory "d" was renamed "e"
// (redirect_dir=on); the output, a link to that lower file.
void output_the_lower_file_of_a_renamed_input(const fs::path& dir);
void output_the_lower_file_in_a_renamed_directory(const fs::path& dir);
// The scratch directory shown by a FUSE program in place: unionfs-fuse
// without use_ino, where "yuv2.yuv" is a hard link of "yuv.yuv" in
// "../src"; bindfs --resolve-symlinks, where "../src/yuv.yuv" is a link to a
// file in an ext2 filesystem mounted from "../elsewhere.yuv", and
// "../src/yuv2.yuv" a link to that image; bindfs of "../src" holding only
// the input.
void hard_links_under_unionfs_fuse(const fs::path& dir);
void links_to_a_file_and_its_image_resolved_by_bindfs(const fs::path& dir);
void input_under_bindfs(const fs::path& dir);
// bindfs of "../src" holding the input and "yuv2.yuv", a link to "d/new.yuv"
// in the empty directory "d" there.
void dangling_link_under_bindfs(const fs::path& dir);

// ---- Containers and overlays that mislead ----------------------------------

// The scratch directory becomes a container's root: an overlay whose layers
// are directories of one tmpfs, the lower one (the image's) holding the
// input and a copy of the program with its libraries at /nv12toi420. The
// output is missing ("none"), an old one of the image ("lower") or of an
// earlier run ("upper"). `options` are the overlay's besides its layers.
Stage a_containers_root(const char* output, const char* options);
// Runs the program as a container engine would: /proc and /sys mounted in a
// mount namespace of its own, then its copy in the root, in "/".
inline const std::vector<std::string> in_the_container = {
    "unshare", "--mount", "sh", "-c",
    "mount -t proc proc proc && mount -t sysfs sysfs sys && exec unshare --root=. --wd=/ /nv12toi420"};
// That root with metacopy=on, where the input was copied up for its metadata
// only, and "yuv2.yuv" in the upper layer is a hard link of the lower file
// that still holds its data.
void output_a_second_name_of_the_metacopied_inputs_data(const fs::path& dir);
// The scratch directory is a bind mount of "sub" of an overlay on
// "../merged" (layers on two tmpfs), whose "yuv.yuv" is the input.
void output_a_bind_mount_of_the_inputs_overlay(const fs::path& dir);
// The scratch directory becomes an overlay whose lower layer holds the input,
// "yuv.yuv", an ext4 image; the upper layer is in that filesystem, on a loop
// device, mounted on "../upfs". Then a tmpfs of the overlay's size and number
// of files is mounted over it, over "../up", the parent of its point
// ("../up/fs"), or over the directory "d" in it that holds the layer: the
// upper layer's path leads to that decoy.
void output_in_an_upper_layer_covered_by_a_decoy(const fs::path& dir);
void output_in_an_upper_layer_whose_parent_is_covered_by_a_decoy(const fs::path& dir);
void output_in_an_upper_layer_whose_directory_is_covered_by_a_decoy(const fs::path& dir);
// The scratch directory becomes an overlay as a live system's root is: its
// lower layer a squashfs image on a loop device, holding the input, its upper
// layer on a tmpfs.
void on_a_live_systems_overlay(const fs::path& dir);
// That overlay as the root the program runs in, with a copy of it in the
// image, its layers mounted on it where they were: the path to its upper
// layer crosses the overlay itself.
void in_a_live_systems_root(const fs::path& dir);
inline const std::vector<std::string> in_the_live_system = {"unshare", "--mount", "sh", "../enter"};
// The scratch directory becomes an overlay whose lower layer, "../view", shows
// "../real", which holds the input, through bindfs ("bindfs") or another
// overlay ("overlay"); in its upper layer "yuv2.yuv" is a hard link of the
// input.
Stage output_a_hard_link_of_the_input_under_another_view_of_it(const char* view);

// ---- Mount namespaces and extra devices ----------------------------------

// The input's loop device, attached by a process in a mount namespace of its
// own, through a bind mount of the scratch directory on "../p", where this
// namespace has a decoy "../p/yuv.yuv": the loop driver records the path it
// was given there. The output is a link to that device.
void output_a_loop_device_attached_in_another_namespace(const fs::path& dir);
// The input in an XFS filesystem whose log is kept on a device of its own, a
// loop device on "../elsewhere.yuv"; the output, a link to that log's image.
void output_the_log_image_of_the_inputs_xfs(const fs::path& dir);

// Hides /sys from the program: no layer of a device can be followed.
inline const std::vector<std::string> without_sys = {"unshare", "--mount", "sh", "-c",
                                                     "mount -t tmpfs none /sys && exec \"$0\""};

// Hides /proc from the program, as a bare chroot does: no handle can be
// reopened through /proc/self/fd. Only real root may unmount it; a stage
// for such a row is wrapped in where_proc_can_be_hidden.
inline const std::vector<std::string> without_proc = {"unshare", "--mount", "sh", "-c",
                                                      "umount -l /proc && exec \"$0\" \"$@\""};
// `stage`, where without_proc can run here; skipped elsewhere, saying why.
Stage where_proc_can_be_hidden(Stage stage);

// ---- Beside the run ------------------------------------------------------
// Each is given the directory and runs until the run has ended.

// Waits until the program has entered its open of "yuv2.yuv", which strace
// holds back, and then makes the name a link to the input, as another user
// sharing the directory could.
void make_the_output_the_input_during_its_open(std::stop_token run_ended, const fs::path& dir);
// The same once the program's look at "yuv2.yuv" (its O_PATH open) has
// returned, while strace holds back the open after it.
void make_the_output_the_input_after_its_look(std::stop_token run_ended, const fs::path& dir);
// The same for a missing output, 300 ms after its look found nothing, while
// strace holds back the make (1 s) that follows the walk to its place.
void make_the_output_the_input_while_it_is_made(std::stop_token run_ended, const fs::path& dir);
// Makes a FIFO at `name` in the directory once a line of the trace holds `marker`.
std::function<void(std::stop_token, const fs::path&)> fifo_once_traced(std::string marker, fs::path name);
// Once the program's look at "yuv2.yuv" has returned, makes it another
// user's (nobody's) link to "../elsewhere.yuv".
void give_the_output_to_another_user_after_its_look(std::stop_token run_ended, const fs::path& dir);
// Sends `signal_number` to the program once a line of the trace holds `marker`.
std::function<void(std::stop_token, const fs::path&)> signal_once_traced(std::string marker,
                                                                         int signal_number);
// A second run of the program in the same directory, started once the
// first run's trace holds `waits_for` (as "write(", the start of a call that
// strace holds back), under its own file-size limit and faults. It must end
// with `status` and `out`. With `first_leaves_the_frame`, "yuv2.yuv" must
// hold the converted frame the moment the first run has ended.
struct SecondRun {
  const char* waits_for;
  std::optional<Limit> limit = {};
  std::vector<Injection> inject = {};
  int status = 0;
  std::string out = "";
  bool first_leaves_the_frame = false;
};
std::function<void(std::stop_token, const fs::path&)> a_second_run(SecondRun second);
// `stage`, where util-linux's flock(1) is in PATH.
Stage with_flock(Stage stage);
// Once the program's write of "yuv2.yuv" has begun (held back by strace),
// reads it as docs/output.md tells a reader to wait its turn,
// `flock -s yuv2.yuv cat yuv2.yuv`: what it reads must be the whole frame.
void a_reader_that_waits_its_turn(std::stop_token run_ended, const fs::path& dir);
// An old output that this harness holds locked, as `flock yuv2.yuv sleep`
// would, until let_go_of_the_outputs_lock, which first checks that the
// program is still waiting: the output as it was, the run not ended.
void an_old_output_held_locked(const fs::path& path);
void let_go_of_the_outputs_lock(std::stop_token run_ended, const fs::path& dir);
// Writes `bytes` into the FIFO at `path` in pieces, once the program opens
// it, until they are all written or the run ends.
void feed_fifo(std::stop_token run_ended, const fs::path& path, const std::string& bytes, std::size_t piece);

// ---- Afterwards ----------------------------------------------------------
// Each is given the directory and the input's bytes.

// The output, through its link, holds the converted frame at its start.
void holds_the_frame(const fs::path& dir, const std::string& nv12);
// The lower layer still holds the input; and with `written`, the upper layer the frame.
std::function<void(const fs::path&, const std::string&)> layers_afterwards(bool written);

}  // namespace run_test
