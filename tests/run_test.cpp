// Runs the built program in a fresh scratch directory per case and checks what
// a caller sees: standard output byte for byte, the exit status and the files.
// The cases are the table below, one row each; how a row is staged is in
// stages.h, and how the program is run, timed and traced in harness.h.
//
//   run_test [gtest options] [--program=PATH] [--launcher=WORD]... [--time-limit=SECONDS]
//            [--first-realtime-signal=N]
// --program names the program to run (default: the one built beside this
// test); --launcher, a command that runs it (such as a Wine wrapper), given
// word by word, each in a --launcher of its own, so that none is ever split
// or joined (--launcher=qemu-arm --launcher=-L --launcher=/usr/arm-linux-gnueabi);
// --time-limit, how long one run may take before it is killed and its case
// fails (default 60 s, room for Wine's first start and for qemu);
// --first-realtime-signal, the program's SIGRTMIN, which its C library sets
// (default: this harness's own, right for a program built beside it).
//
// The cases that inject faults need strace, able to trace here; without it
// they are skipped. The cases that mount a tmpfs or attach a loop device
// change this machine, not just their scratch directory, so they run only
// with NV12TOI420_TEST_HOST_CHANGES=1 in the environment (and as root).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files.h"
#include "harness.h"
#include "reference.h"
#include "stages.h"

namespace run_test {
namespace {

enum class Afterwards {
  converted,          // the planar form of the first frame in "yuv.yuv"
  untouched,          // whatever stood there before still stands there
  absent,             // nothing there
  emptied,            // a regular file of 0 bytes
  link_to_input,      // a symlink to "yuv.yuv"
  link_to_elsewhere,  // a symlink to "../elsewhere.yuv"
};

// Rows that would differ only in the errno or signal injected are one row
// with a list of them, each entry its own test: Name/ENTRY.
struct Variant {
  const char* name;                // put in place of the `*` in the row's actions
  std::optional<int> status = {};  // when it is not the row's
  std::string injected = {};       // put there instead, when strace spells it otherwise
  // A signal the program starts with ignored, for rows where it arrives so.
  std::optional<int> arrives_ignored = {};
};

// "yuv.yuv" made a FIFO, fed with `bytes` in pieces of `piece` bytes, a
// millisecond apart, while the program runs.
struct Feed {
  std::string bytes;
  std::size_t piece = 4096;
};

struct Case {
  const char* name;
  Stage stage;                                    // given the directory it runs in
  std::string out = "";                           // standard output, exactly
  Afterwards afterwards = Afterwards::converted;  // for "yuv2.yuv"
  // For "../elsewhere.yuv", where a case may put a file that "yuv2.yuv" links to.
  Afterwards elsewhere = Afterwards::untouched;
  int status = 1;
  std::vector<std::string> args = {};
  std::optional<Limit> limit = {};
  Stdout stdout_to = Stdout::captured;
  bool unprivileged = false;              // the tool must not be able to override permissions
  const char* not_for_windows = nullptr;  // why the case cannot be staged for the Windows program
  const char* not_under_qemu = nullptr;   // why the program cannot pass it under qemu-user
  std::vector<Injection> inject = {};
  std::vector<Variant> each = {};
  std::optional<Feed> feed = {};
  // Runs beside the program, given the directory it runs in, until the run ends.
  std::function<void(std::stop_token, const fs::path&)> meanwhile = {};
  std::optional<mode_t> umask = {};
  bool nohup = false;
  bool small_disk = false;  // the directory is a tmpfs with room for the input, not the output
  // Words the program is started through (as `unshare`), before any launcher.
  std::vector<std::string> wrapped_in = {};
  // Further checks once the run has ended, given the directory it ran in and the input's bytes.
  std::function<void(const fs::path&, const std::string&)> also = {};
};

// The program's one line for each failure.
namespace says {
constexpr const char* input_cannot_open = "Input file can not open!\n";
constexpr const char* input_too_short = "Input file is too short!\n";
constexpr const char* input_cannot_read = "Input file can not read!\n";
constexpr const char* output_cannot_open = "Output file can not open!\n";
constexpr const char* output_cannot_write = "Output file can not write!\n";
constexpr const char* out_of_memory = "Out of memory!\n";
}  // namespace says

// Why a row is not for the Windows program, for those that share a reason.
namespace windows_lacks {
constexpr const char* loop_devices = "loop devices are Linux's";
constexpr const char* overlays = "overlays are Linux's";
constexpr const char* dev_zero = "/dev/zero is a Linux device";
constexpr const char* dev_shm = "/dev/shm is Linux's";
constexpr const char* fifos = "FIFOs are POSIX";
constexpr const char* fuse = "FUSE is Linux's";
constexpr const char* protected_symlinks = "fs.protected_symlinks is Linux's";
constexpr const char* new_file_through_a_link = "Windows makes a new file only where its name stands";
// Windows has no such limit, and Wine itself is killed when it is reached.
constexpr const char* file_size_limit = "a file-size limit is POSIX; Wine dies of SIGXFSZ at it";
// GetFileInformationByHandle fails on a standard handle Wine makes of a Unix file descriptor.
constexpr const char* inherited_identity =
    "Wine tells no identity of a standard output it inherits from Unix";
}  // namespace windows_lacks

// qemu-user (7.2, Debian 12's) sets STATX_MNT_ID in a statx's mask but leaves the mount ID
// 0, so the program cannot tell a file's mount; it finds the mount by the
// device number instead, and an overlay of two filesystems gives its files
// numbers of its own that no mount names: it must refuse them then.
constexpr const char* qemu_hides_mount_ids =
    "qemu-user's statx tells no mount ID, and this overlay's files carry device numbers no mount names";

const Limit half_a_frame{RLIMIT_FSIZE, frame_bytes / 2};

// A role's calls, however the C library makes them: glibc opens with openat
// and reads with read, musl on x86-64 with open and readv. The program opens
// the output with openat alone, whatever open() becomes, and reopens it
// through /proc/self/fd at the handle that looked (so that strace -P, which
// filters by the file's name, sees that open too).
constexpr const char* opens = "/^open(at)?$";
constexpr const char* reads = "/^readv?$";

// Every signal the program takes over for its cleanup, each to end the run by
// itself: those that end a process by default, the core-dumping ones included.
const std::vector<Variant> ending_signals = {
    {"SIGHUP", 128 + SIGHUP},
    {"SIGINT", 128 + SIGINT},
    {"SIGQUIT", 128 + SIGQUIT},
    {"SIGTRAP", 128 + SIGTRAP},
    {"SIGABRT", 128 + SIGABRT},
    {"SIGUSR1", 128 + SIGUSR1},
    {"SIGUSR2", 128 + SIGUSR2},
    {"SIGALRM", 128 + SIGALRM},
    {"SIGTERM", 128 + SIGTERM},
    {"SIGSTKFLT", 128 + SIGSTKFLT},
    {"SIGXCPU", 128 + SIGXCPU},
    {"SIGVTALRM", 128 + SIGVTALRM},
    {"SIGPROF", 128 + SIGPROF},
    {"SIGIO", 128 + SIGIO},
    {"SIGPWR", 128 + SIGPWR},
    {"SIGSYS", 128 + SIGSYS},
    // The program's, which its C library sets (program_sigrtmin): put in place when the case runs.
    {"SIGRTMIN"},
    {"SIGRTMAX"},
};

// Linux's 32 up to the program's SIGRTMIN, which its C library keeps for
// itself (32 and 33 on glibc, 32 to 34 on musl): held from the output's open
// until the frame is complete or gone, then let through to end the run. Only
// those the program's C library keeps are cases.
const std::vector<Variant> held_signals = {
    {"32", 128 + 32, strace_name_of_reserved(32)},
    {"33", 128 + 33, strace_name_of_reserved(33)},
    {"34", 128 + 34, strace_name_of_reserved(34)},
};
// The same, arriving ignored, as make's and ninja's posix_spawn leave them.
const std::vector<Variant> ignored_held_signals = {
    {"32", {}, strace_name_of_reserved(32), 32},
    {"33", {}, strace_name_of_reserved(33), 33},
    {"34", {}, strace_name_of_reserved(34), 34},
};

constexpr int table_line = __LINE__ + 1;
const Case cases[] = {
    // Complete runs.
    {.name = "ConvertsAFrame", .stage = a_frame, .status = 0},
    {.name = "PassesLineEndAndEndOfFileBytesUnchanged", .stage = input(line_end_frame()), .status = 0},
    {.name = "ConvertsOnlyTheFirstFrameOfALongerInput",
     .stage = input(good_frame + random_frame(frame_bytes / 3, 2)),
     .status = 0},
    {.name = "ConvertsTheFirstFrameOfAnInputPast4GiB",
     .stage = [](const fs::path& dir) { huge_sparse(good_frame)(dir / "yuv.yuv"); },
     .status = 0},
    {.name = "ReplacesALongerOutputWithExactlyOneFrame", .stage = a_frame_and_an_old_output, .status = 0},
    {.name = "ReplacesAnOutputPast4GiBWithExactlyOneFrame",
     .stage = with_output(a_frame, huge_sparse(std::string(frame_bytes, '\xEE'))),
     .status = 0},
    {.name = "StreamsTheFrameThroughALinkToStandardOutput",
     .stage = with_output(a_frame, [](const fs::path& path) { fs::create_symlink("/dev/stdout", path); }),
     .out = reference::i420_from(good_frame),
     .afterwards = Afterwards::untouched,
     .status = 0,
     .not_for_windows = "/dev/stdout is a Linux device"},
    {.name = "StreamsTheFrameThroughALinkToStandardOutputAPipe",
     .stage = with_output(a_frame, [](const fs::path& path) { fs::create_symlink("/dev/stdout", path); }),
     .out = reference::i420_from(good_frame),
     .afterwards = Afterwards::untouched,
     .status = 0,
     .stdout_to = Stdout::pipe,
     .not_for_windows = "/dev/stdout is a Linux device"},
    // A socket cannot be opened again by a name.
    {.name = "RefusesALinkToStandardOutputASocket",
     .stage = with_output(a_frame, [](const fs::path& path) { fs::create_symlink("/dev/stdout", path); }),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .stdout_to = Stdout::socket,
     .not_for_windows = "/dev/stdout is a Linux device"},
    {.name = "IgnoresArguments",
     .stage = a_frame,
     .status = 0,
     .args = {"-h", "--output", "other.yuv", "yuv.yuv"}},

    // The input fails: nothing is written.
    {.name = "ReportsAMissingInput",
     .stage = nothing,
     .out = says::input_cannot_open,
     .afterwards = Afterwards::absent},
    {.name = "KeepsTheOldOutputWhenTheInputIsMissing",
     .stage = with_output(nothing, old_output),
     .out = says::input_cannot_open,
     .afterwards = Afterwards::untouched},
    {.name = "ReportsAnEmptyInput",
     .stage = input(""),
     .out = says::input_too_short,
     .afterwards = Afterwards::absent},
    {.name = "ReportsALumaOnlyInput",
     .stage = input(good_frame.substr(0, luma_bytes)),
     .out = says::input_too_short,
     .afterwards = Afterwards::absent},
    {.name = "ReportsAnInputOneByteShort",
     .stage = with_output(input(good_frame.substr(0, frame_bytes - 1)), old_output),
     .out = says::input_too_short,
     .afterwards = Afterwards::untouched},
    {.name = "ReportsAnUnreadableInput",
     .stage = with_output([](const fs::path& dir) { fs::create_directory(dir / "yuv.yuv"); }, old_output),
     .out = says::input_cannot_read,
     .afterwards = Afterwards::untouched,
     .not_for_windows = "Windows refuses to open a directory, which is the missing-input case"},

    // The output would be the input: refused before anything is written.
    {.name = "RefusesAnOutputLinkedToTheInput",
     .stage = with_output(a_frame, link_to_the_input),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched},
    {.name = "RefusesAnInputLinkedToTheOutput",
     .stage =
         [](const fs::path& dir) {
           write_file(dir / "yuv2.yuv", good_frame);
           fs::create_symlink("yuv2.yuv", dir / "yuv.yuv");
         },
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched},
    {.name = "RefusesAnOutputThatIsAHardLinkOfTheInput",
     .stage = with_output(a_frame, hard_link_of_the_input),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched},
    {.name = "RefusesOneDeviceAsBothFiles",
     .stage = both_to("/dev/zero"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::dev_zero},
    {.name = "RefusesOneLoopDeviceAsBothFiles",
     .stage = both_to_a_loop_device(good_frame),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    // A device is what it names, and shares its content with what it is on.
    {.name = "RefusesAnOutputThatIsTheLoopDevicesBackingFile",
     .stage = input_a_loop_device_output_its_file,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    {.name = "RefusesAnOutputThatIsTheLoopDeviceOnTheInput",
     .stage = output_the_loop_device_on_the_input,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    {.name = "RefusesAnOutputThatIsAnotherNodeOfTheInputsDevice",
     .stage = output_another_node_of_the_input,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    {.name = "RefusesAnOutputThatIsAnotherNodeOfTheInputsCharacterDevice",
     .stage = output_another_node_of_dev_zero,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::dev_zero},
    {.name = "RefusesAnOutputThatIsALoopDeviceInsideTheInputsFile",
     .stage = output_a_loop_device_inside_the_input,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    {.name = "RefusesAnOutputThatIsTheDiskUnderTheInputsFilesystem",
     .stage = input_on_an_image("ext2", make_ext2, ext2_size, "device"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    {.name = "RefusesAnOutputThatIsTheWholeDiskOfTheInputPartition",
     .stage = on_a_partitioned_disk("part1", "disk"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    {.name = "RefusesAnOutputThatIsAPartitionOfTheInputDisk",
     .stage = on_a_partitioned_disk("disk", "part2"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    // No device is written, whatever it holds.
    {.name = "RefusesAPartitionBesideTheInputPartition",
     .stage = on_a_partitioned_disk("part1", "part2", DiskImage::out_of_sight),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    // However deep the layers, and whichever way round.
    {.name = "RefusesAnOutputThatIsALoopDeviceOnALoopDeviceOnTheInput",
     .stage = loop_on_loop("file", "B"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    {.name = "RefusesAnOutputThatIsTheFileUnderTheInputsLoopDeviceOnALoopDevice",
     .stage = loop_on_loop("B", "file"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    {.name = "RefusesAnOutputThatIsALoopDeviceOnAnotherNodeOfTheInput",
     .stage = loop_on_loop("alias", "B"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    {.name = "RefusesALoopDeviceBesideTheInputLoopDeviceOnOneFile",
     .stage = loop_devices_side_by_side,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    {.name = "RefusesAnOutputThatIsAPartitionOfALoopDeviceOnTheInput",
     .stage = on_a_partitioned_disk("image", "part1"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    {.name = "RefusesAPartitionOfALoopDeviceOnTheInputBehindALineEnd",
     .stage = on_a_partitioned_disk("image", "part1", DiskImage::behind_a_line_end),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    // What cannot be followed counts as shared.
    {.name = "RefusesAPartitionOfALoopDeviceOnTheInputWithoutSys",
     .stage = on_a_partitioned_disk("image", "part1"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices,
     .wrapped_in = without_sys},
    {.name = "RefusesAPartitionOfALoopDeviceOnTheInputUnderADeletedName",
     .stage = on_a_partitioned_disk("image", "part1", DiskImage::name_deleted),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    // A file, and the image of the filesystem it is in.
    {.name = "RefusesAnOutputThatIsTheImageOfTheInputsFilesystem",
     .stage = input_on_an_image("ext2", make_ext2, ext2_size, "image"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    {.name = "RefusesToMakeTheOutputInsideTheFilesystemTheInputIsTheImageOf",
     .stage = output_made_inside_the_input,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    // btrfs names no device for its files: any device may hold them.
    {.name = "RefusesAnOutputThatIsADeviceUnderTheInputsBtrfs",
     .stage = input_on_an_image("btrfs", make_btrfs, btrfs_size, "another device"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    {.name = "RefusesAnOutputThatIsTheImageOfTheInputsBtrfs",
     .stage = input_on_an_image("btrfs", make_btrfs, btrfs_size, "image"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    // A loop device may be kept anywhere: across two filesystems, doubt.
    {.name = "RefusesAFileBesideTheInputsBtrfsOnALoopDevice",
     .stage = input_on_an_image("btrfs", make_btrfs, btrfs_size, "beside"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::absent,
     .not_for_windows = windows_lacks::loop_devices},
    // An overlay: its lower layer shows through until the file is written.
    {.name = "RefusesAnOutputThatIsTheInputsLowerLayer",
     .stage = on_an_overlay("merged", "lower"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::overlays},
    // Across two filesystems an overlay is doubt, its layers not looked up.
    {.name = "RefusesTheOverlayOverTheInputsLowerLayer",
     .stage = on_an_overlay("lower", "merged"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::overlays},
    {.name = "RefusesAnOutputThatIsTheInputsLowerLayerInAUserNamespace",
     .stage = overlay_layers("merged", "lower"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::overlays,
     .wrapped_in = in_an_overlay_namespace,
     .also = layers_afterwards(false)},
    {.name = "RefusesTheOverlayOverTheInputsLowerLayerInAUserNamespace",
     .stage = overlay_layers("lower", "merged"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::overlays,
     .wrapped_in = in_an_overlay_namespace,
     .also = layers_afterwards(false)},
    // FUSE shows no storage at all: it may be kept in any file.
    {.name = "RefusesAnOutputOnOtherStorageThanTheInputsFuse",
     .stage = output_under_the_inputs_fuse,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::fuse},
    // Plain files on two filesystems.
    {.name = "ConvertsAnInputOnAnotherFilesystem",
     .stage = on_dev_shm("yuv.yuv", good_frame),
     .status = 0,
     .not_for_windows = windows_lacks::dev_shm},
    {.name = "ConvertsIntoAnOutputOnAnotherFilesystem",
     .stage = with_output(
         a_frame, [](const fs::path& path) { on_dev_shm("yuv2.yuv", std::nullopt)(path.parent_path()); }),
     .afterwards = Afterwards::untouched,
     .status = 0,
     .not_for_windows = windows_lacks::dev_shm,
     .also = holds_the_frame},
    {.name = "RefusesOneFifoAsBothFiles",
     .stage = [](const fs::path& dir) { fs::create_symlink("yuv.yuv", dir / "yuv2.yuv"); },
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::fifos,
     .feed = Feed{good_frame}},
    {.name = "RefusesAnOutputMadeTheInputWhileItIsOpened",
     .stage = a_frame_and_an_old_output,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::link_to_input,
     .inject = {{opens, "yuv2.yuv", "delay_enter=1s"}},
     .meanwhile = make_the_output_the_input_during_its_open},
    // Swapped after the look, before the open: the file looked at is the one
    // opened, the input never; then the name leads elsewhere, so the run
    // starts over, and refuses the input it now leads to.
    {.name = "StartsOverWhenTheNameIsSwappedBeforeTheOpen",
     .stage = a_frame_and_an_old_output,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::link_to_input,
     .not_for_windows = "Windows opens the name again, and refuses what it then finds",
     .inject = {{opens, "yuv2.yuv", "delay_enter=1s", "2"}},
     .meanwhile = make_the_output_the_input_after_its_look},
    {.name = "RefusesAnOutputWhoseIdentityCannotBeRead",
     .stage = a_frame_and_an_old_output,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .inject = {{"%%stat", "yuv2.yuv", "error=EPERM", "1+"}}},
    {.name = "RemovesTheOutputItCreatedWhenItsIdentityCannotBeRead",
     .stage = a_frame,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::absent,
     // The look at the file it made; the cleanup's own looks pass.
     .inject = {{"statx", "yuv2.yuv", "error=EPERM", "1"}}},
    {.name = "RefusesAHardLinkOfTheInputWhenNeitherFileCanBeLookedAt",
     .stage = with_output(a_frame, hard_link_of_the_input),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .inject = {{"%%stat", nullptr, "error=EPERM", "1+"}}},
    // An overlay whose layers are on two filesystems: its files show each
    // layer's own device number, yet one mount keeps them apart.
    {.name = "ConvertsOnAnOverlayOfTwoTmpfs",
     .stage = on_an_overlay_of_two_tmpfs("merged", "none"),
     .status = 0,
     .not_for_windows = windows_lacks::overlays,
     .not_under_qemu = qemu_hides_mount_ids},
    {.name = "ReplacesAnOldOutputInTheLowerLayerOfAnOverlayOfTwoTmpfs",
     .stage = on_an_overlay_of_two_tmpfs("merged", "lower"),
     .status = 0,
     .not_for_windows = windows_lacks::overlays,
     .not_under_qemu = qemu_hides_mount_ids,
     .also = lower_layer_kept},
    {.name = "ConvertsAnInputInTheLowerLayerOfAnOverlayOfTwoTmpfs",
     .stage = on_an_overlay_of_two_tmpfs("lower", "none"),
     .status = 0,
     .not_for_windows = windows_lacks::overlays,
     .not_under_qemu = qemu_hides_mount_ids,
     .also = lower_layer_kept},
    {.name = "RefusesAnOverlayWhoseUpperLayerIsKeptInTheInput",
     .stage = overlay_whose_upper_layer_is_kept_in_the_input,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::absent,
     .not_for_windows = windows_lacks::overlays},
    // An overlay finds some lower files by a path its upper layer records:
    // no name tells which file an overlay's file reads.
    {.name = "RefusesAnOutputThatIsTheLowerFileOfAMetacopiedInput",
     .stage = output_the_lower_file_of_a_renamed_input,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::overlays},
    {.name = "RefusesAnOutputThatIsTheInputsLowerFileInARenamedDirectory",
     .stage = output_the_lower_file_in_a_renamed_directory,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::overlays},
    // A container's root: an overlay of one filesystem, whose mount table
    // names layers of the host's, which do not exist inside. Every file
    // shows the overlay's own device and its real inode number.
    {.name = "ConvertsInAContainersRoot",
     .stage = a_containers_root("none", ""),
     .status = 0,
     .not_for_windows = windows_lacks::overlays,
     .wrapped_in = in_the_container},
    {.name = "ReplacesAnOutputOfTheImageInAContainersRoot",
     .stage = a_containers_root("lower", ""),
     .status = 0,
     .not_for_windows = windows_lacks::overlays,
     .wrapped_in = in_the_container},
    {.name = "ReplacesAnOutputOfAnEarlierRunInAContainersRoot",
     .stage = a_containers_root("upper", ""),
     .status = 0,
     .not_for_windows = windows_lacks::overlays,
     .wrapped_in = in_the_container},
    {.name = "ConvertsInAContainersRootWithMetacopy",
     .stage = a_containers_root("none", "redirect_dir=on,metacopy=on"),
     .status = 0,
     .not_for_windows = windows_lacks::overlays,
     .wrapped_in = in_the_container},
    {.name = "ReplacesAnOutputOfTheImageInAContainersRootWithMetacopy",
     .stage = a_containers_root("lower", "redirect_dir=on,metacopy=on"),
     .status = 0,
     .not_for_windows = windows_lacks::overlays,
     .wrapped_in = in_the_container},
    // Its lower file still holds the input's data: writing it empties the input.
    {.name = "RefusesASecondNameOfTheMetacopiedInputsDataInAContainersRoot",
     .stage = output_a_second_name_of_the_metacopied_inputs_data,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::overlays,
     .wrapped_in = in_the_container},
    // Two mounts of one overlay are one filesystem.
    {.name = "ConvertsIntoABindMountOfTheInputsOverlay",
     .stage = output_a_bind_mount_of_the_inputs_overlay,
     .status = 0,
     .not_for_windows = windows_lacks::overlays,
     .not_under_qemu = qemu_hides_mount_ids},
    {.name = "ReplacesAnOldOutputInABindMountOfTheInputsOverlay",
     .stage = with_output(output_a_bind_mount_of_the_inputs_overlay, old_output),
     .status = 0,
     .not_for_windows = windows_lacks::overlays,
     .not_under_qemu = qemu_hides_mount_ids},
    // Layers on several filesystems, each telling its files apart.
    {.name = "ConvertsOnALiveSystemsOverlay",
     .stage = on_a_live_systems_overlay,
     .status = 0,
     .not_for_windows = windows_lacks::overlays,
     .not_under_qemu = qemu_hides_mount_ids},
    {.name = "ConvertsInALiveSystemsRoot",
     .stage = in_a_live_systems_root,
     .status = 0,
     .not_for_windows = windows_lacks::overlays,
     .wrapped_in = in_the_live_system},
    // The upper layer's path leads to a decoy of its size, not to the layer,
    // which is kept in the input.
    {.name = "RefusesAnUpperLayerCoveredByADecoy",
     .stage = output_in_an_upper_layer_covered_by_a_decoy,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::absent,
     .not_for_windows = windows_lacks::overlays},
    {.name = "RefusesAnUpperLayerWhoseParentIsCoveredByADecoy",
     .stage = output_in_an_upper_layer_whose_parent_is_covered_by_a_decoy,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::absent,
     .not_for_windows = windows_lacks::overlays},
    {.name = "RefusesAnUpperLayerWhoseDirectoryIsCoveredByADecoy",
     .stage = output_in_an_upper_layer_whose_directory_is_covered_by_a_decoy,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::absent,
     .not_for_windows = windows_lacks::overlays},
    // A lower layer that shows the upper's own files under its own device
    // number: "yuv2.yuv" is a hard link of the input.
    {.name = "RefusesAHardLinkOfTheInputUnderABindfsLowerLayer",
     .stage = output_a_hard_link_of_the_input_under_another_view_of_it("bindfs"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::fuse},
    {.name = "RefusesAHardLinkOfTheInputUnderAnOverlayLowerLayer",
     .stage = output_a_hard_link_of_the_input_under_another_view_of_it("overlay"),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::overlays},
    // A loop device's backing file, named by the namespace that attached it.
    {.name = "RefusesAnOutputThatIsALoopDeviceOnTheInputFromAnotherNamespace",
     .stage = output_a_loop_device_attached_in_another_namespace,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    // A filesystem that keeps data on a device besides its own.
    {.name = "RefusesAnOutputThatIsTheLogImageOfTheInputsXfs",
     .stage = output_the_log_image_of_the_inputs_xfs,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices},
    // A FUSE program may map any name to any file, whatever inode numbers it
    // shows: an output already there is refused, a new one made.
    {.name = "RefusesAHardLinkOfTheInputUnderUnionfsFuse",
     .stage = hard_links_under_unionfs_fuse,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::fuse},
    {.name = "RefusesTheImageOfTheInputsFilesystemShownPlainByBindfs",
     .stage = links_to_a_file_and_its_image_resolved_by_bindfs,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::fuse},
    {.name = "ConvertsIntoANewOutputOnFuse",
     .stage = input_under_bindfs,
     .status = 0,
     .not_for_windows = windows_lacks::fuse},
    // The run after: the documents' remedy is to remove it first.
    {.name = "RefusesTheOutputOfAnEarlierRunOnFuse",
     .stage = with_output(input_under_bindfs, old_output),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::fuse},
    // A link to a file not made yet: the file is made at the link's end,
    // where it was looked at, and only as a new one (O_EXCL), so nothing put
    // there since is opened. Windows makes no file through a link.
    {.name = "ConvertsThroughALinkToAFileNotMadeYet",
     .stage = with_output(a_frame, dangling_link_into_a_directory),
     .afterwards = Afterwards::untouched,
     .status = 0,
     .not_for_windows = windows_lacks::new_file_through_a_link,
     .also = holds_the_frame},
    {.name = "RefusesAFifoPutAtALinksEndOnceItsPlaceWasLookedAt",
     .stage = with_output(a_frame, dangling_link_into_a_directory),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::fifos,
     // The look at the directory at the link's end, held back as it returns.
     .inject = {{"statx", "d", "delay_exit=1000000"}},
     .meanwhile = fifo_once_traced("(DELAYED)", "d/new.yuv")},
    {.name = "ConvertsThroughALinkToAFileNotMadeYetOnFuse",
     .stage = dangling_link_under_bindfs,
     .afterwards = Afterwards::untouched,
     .status = 0,
     .not_for_windows = windows_lacks::fuse,
     .also = holds_the_frame},
    // Checking another filesystem takes descriptors; once the file is made,
    // nothing is left to check that could fail and leave it.
    {.name = "ConvertsThroughALinkToANewFileOnAnotherFilesystemWithSevenDescriptors",
     .stage = with_output(
         a_frame, [](const fs::path& path) { on_dev_shm("yuv2.yuv", std::nullopt)(path.parent_path()); }),
     .afterwards = Afterwards::untouched,
     .status = 0,
     .limit = Limit{RLIMIT_NOFILE, 7},
     .not_for_windows = windows_lacks::dev_shm,
     .not_under_qemu = "qemu-user takes descriptors of its own",
     .also = holds_the_frame},
    // The system's rule for links in shared directories decides, as it would
    // for an open that made the file through the link.
    {.name = "RefusesAnotherUsersLinkInASharedDirectoryAsTheSystemDoes",
     .stage = link_of_another_user_in_a_shared_directory(1),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::protected_symlinks},
    // Put there once the system has looked: the place is then found by hand,
    // by the same rule.
    {.name = "RefusesAnotherUsersLinkPutInASharedDirectoryAfterTheLook",
     .stage = shared_directory_for_another_users_link(1),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::link_to_elsewhere,
     .inject = {{opens, "yuv2.yuv", "delay_exit=1000000"}},
     .meanwhile = give_the_output_to_another_user_after_its_look},
    {.name = "FollowsAnotherUsersLinkOnTheWayInASharedDirectory",
     .stage = other_users_link_on_the_way_in_a_shared_directory,
     .afterwards = Afterwards::untouched,
     .elsewhere = Afterwards::converted,
     .status = 0,
     .not_for_windows = windows_lacks::protected_symlinks},
    {.name = "FollowsAnotherUsersLinkInASharedDirectoryWhereTheSystemDoes",
     .stage = link_of_another_user_in_a_shared_directory(0),
     .afterwards = Afterwards::untouched,
     .elsewhere = Afterwards::converted,
     .status = 0,
     .not_for_windows = windows_lacks::protected_symlinks},
    // Without /proc no handle can be reopened: the name is opened again, and
    // must still lead to the file looked at.
    {.name = "ReplacesAnOldOutputWithoutProc",
     .stage = where_proc_can_be_hidden(a_frame_and_an_old_output),
     .status = 0,
     .wrapped_in = without_proc},
    {.name = "RefusesTheInputSwappedInBeforeTheOpenWithoutProc",
     .stage = where_proc_can_be_hidden(a_frame_and_an_old_output),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::link_to_input,
     .inject = {{opens, "yuv2.yuv", "delay_enter=1s", "2"}},
     .meanwhile = make_the_output_the_input_after_its_look,
     .wrapped_in = without_proc},
    // A disk is read only once it is claimed (O_EXCL), which a mounted or held
    // one refuses: nothing else may write it meanwhile.
    {.name = "ConvertsAnInputDiskNobodyHolds",
     .stage = input_a_disk_shown_as_virtio(false),
     .afterwards = Afterwards::untouched,
     .status = 0,
     .not_for_windows = windows_lacks::loop_devices,
     .wrapped_in = with_sys_of_the_row,
     .also = holds_the_frame},
    {.name = "RefusesAnInputDiskThatIsHeld",
     .stage = input_a_disk_shown_as_virtio(true),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::loop_devices,
     .wrapped_in = with_sys_of_the_row},
    // One filesystem keeps its files apart, by whatever names they are reached.
    {.name = "ConvertsThroughALinkToAnotherFileOfItsFilesystem",
     .stage = with_output(a_frame, link_to_elsewhere),
     .afterwards = Afterwards::untouched,
     .elsewhere = Afterwards::converted,
     .status = 0},
    {.name = "WritesAFileInAnotherSubvolumeOfTheInputsBtrfs",
     .stage = output_in_another_subvolume_of_the_inputs_btrfs,
     .afterwards = Afterwards::untouched,
     .status = 0,
     .not_for_windows = windows_lacks::loop_devices,
     .also = holds_the_frame},
    {.name = "RefusesAnOutputThatIsTheInputBindMounted",
     .stage = input_bind_mounted_on_the_output,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = "bind mounts are Linux's"},
    // A character device may keep what it is given (flash, a tape): only those
    // known to keep nothing are written, which /dev/urandom is not.
    {.name = "RefusesAnOutputThatIsACharacterDeviceNotKnownToKeepNothing",
     .stage = with_output(a_frame, [](const fs::path& path) { fs::create_symlink("/dev/urandom", path); }),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .not_for_windows = "/dev/urandom is a Linux device"},

    // The output fails.
    {.name = "ReportsAnOutputThatCannotBeOpened",
     .stage = with_output(a_frame, a_directory),
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched},
    {.name = "ReportsAFullDisk",
     .stage = with_output(a_frame, full_disk),
     .out = says::output_cannot_write,
     .afterwards = Afterwards::untouched},
    {.name = "RemovesAnOutputCutShortByTheFileSizeLimit",
     .stage = a_frame_and_an_old_output,
     .out = says::output_cannot_write,
     .afterwards = Afterwards::absent,
     .limit = half_a_frame,
     .not_for_windows = windows_lacks::file_size_limit},
    {.name = "EmptiesTheFileALinkedOutputLeadsTo",
     .stage = with_output(a_frame, link_to_elsewhere),
     .out = says::output_cannot_write,
     .afterwards = Afterwards::untouched,
     .elsewhere = Afterwards::emptied,
     .limit = half_a_frame,
     .not_for_windows = windows_lacks::file_size_limit},
    {.name = "EmptiesAnOutputWithOtherHardLinks",
     .stage = with_output(a_frame, hard_link_of_elsewhere),
     .out = says::output_cannot_write,
     .afterwards = Afterwards::absent,
     .elsewhere = Afterwards::emptied,
     .limit = half_a_frame,
     .not_for_windows = windows_lacks::file_size_limit},
    {.name = "EmptiesAnOutputThatCannotBeRemoved",
     .stage = with_output(a_frame, fixed_in_a_read_only_directory),
     .out = says::output_cannot_write,
     .afterwards = Afterwards::emptied,
     .limit = half_a_frame,
     .unprivileged = true,
     .not_for_windows = windows_lacks::file_size_limit},

    // Standard output is gone: the line is lost, the status is not.
    {.name = "FailsWithStandardOutputClosed",
     .stage = nothing,
     .afterwards = Afterwards::absent,
     .stdout_to = Stdout::closed},
    {.name = "FailsWithStandardOutputAClosedPipe",
     .stage = nothing,
     .afterwards = Afterwards::absent,
     .stdout_to = Stdout::closed_pipe},
    {.name = "FailsWithStandardOutputAFullDevice",
     .stage = nothing,
     .afterwards = Afterwards::absent,
     .stdout_to = Stdout::full_device,
     .not_for_windows = "/dev/full is a Linux device"},
    // The line goes whole or not at all: none of it is in the pipe or the file.
    {.name = "FailsWithStandardOutputAFullPipe",
     .stage = nothing,
     .afterwards = Afterwards::absent,
     .stdout_to = Stdout::full_pipe,
     .not_for_windows = "a pipe that refuses a write rather than wait is POSIX's"},
    {.name = "FailsWithStandardOutputAFilePastTheFileSizeLimit",
     .stage = nothing,
     .afterwards = Afterwards::absent,
     .limit = Limit{RLIMIT_FSIZE, 4096},
     .stdout_to = Stdout::past_its_limit,
     .not_for_windows = windows_lacks::file_size_limit},
    {.name = "FailsToWriteWithStandardOutputAClosedPipe",
     .stage = a_frame_and_an_old_output,
     .afterwards = Afterwards::absent,
     .limit = half_a_frame,
     .stdout_to = Stdout::closed_pipe,
     .not_for_windows = windows_lacks::file_size_limit},

    // Standard output is the input itself: the line would overwrite its
    // start, or lengthen it. The status alone tells.
    {.name = "WritesNoLineIntoTheInputAsStandardOutput",
     .stage = with_output(input(good_frame.substr(0, luma_bytes)), old_output),
     .afterwards = Afterwards::untouched,
     .stdout_to = Stdout::the_input,
     .not_for_windows = windows_lacks::inherited_identity},
    {.name = "WritesNoLineOntoTheEndOfTheInputAsStandardOutput",
     .stage = with_output(a_frame, a_directory),
     .afterwards = Afterwards::untouched,
     .stdout_to = Stdout::the_input_appended,
     .not_for_windows = windows_lacks::inherited_identity},
    // Not opened, it is what its name leads to.
    {.name = "WritesNoLineIntoAnInputItCannotOpenAsStandardOutput",
     .stage = a_frame_and_an_old_output,
     .afterwards = Afterwards::untouched,
     .stdout_to = Stdout::the_input,
     .inject = {{opens, "yuv.yuv", "error=EMFILE", "1"}}},

    {.name = "RemovesAFileItMadeThroughALinkWithoutWritePermission",
     .stage =
         with_output(a_frame, [](const fs::path& path) { fs::create_symlink("../elsewhere.yuv", path); }),
     .out = says::output_cannot_write,
     .afterwards = Afterwards::untouched,
     .elsewhere = Afterwards::absent,
     .limit = half_a_frame,
     .unprivileged = true,
     .not_for_windows = windows_lacks::file_size_limit,
     .umask = 0222},
    {.name = "RemovesAnOutputCutShortByAFullDisk",
     .stage = a_frame,
     .out = says::output_cannot_write,
     .afterwards = Afterwards::absent,
     .small_disk = true},
    // Status 0 means the kernel has the whole frame. An error in writing it
    // back to the disk comes later, for sync to report.
    {.name = "LeavesAnErrorInWritingTheFrameBackForSyncToReport",
     .stage = on_a_disk_that_fails_to_write_back,
     .status = 0,
     .not_for_windows = windows_lacks::loop_devices,
     .also = sync_reports_the_failed_write_back},

    // FIFOs as input.
    {.name = "ConvertsAFifoFedInSmallPieces",
     .stage = nothing,
     .status = 0,
     .not_for_windows = windows_lacks::fifos,
     .feed = Feed{good_frame}},
    {.name = "ReportsAFifoWhoseWriterStopsShort",
     .stage = with_output(nothing, old_output),
     .out = says::input_too_short,
     .afterwards = Afterwards::untouched,
     .not_for_windows = windows_lacks::fifos,
     .feed = Feed{good_frame.substr(0, frame_bytes / 2)}},

    // Every call on either file failed in turn, with errors the kernel gives.
    {.name = "ReportsAnInputOpenThatFails",
     .stage = a_frame_and_an_old_output,
     .out = says::input_cannot_open,
     .afterwards = Afterwards::untouched,
     .inject = {{opens, "yuv.yuv", "error=*", "1"}},
     .each = {{"EACCES"}, {"EMFILE"}}},
    {.name = "ReportsAFailedLumaRead",
     .stage = a_frame_and_an_old_output,
     .out = says::input_cannot_read,
     .afterwards = Afterwards::untouched,
     .inject = {{reads, "yuv.yuv", "error=EIO", "1"}}},
    {.name = "ReportsAFailedChromaRead",
     .stage = a_frame_and_an_old_output,
     .out = says::input_cannot_read,
     .afterwards = Afterwards::untouched,
     .inject = {{reads, "yuv.yuv", "error=EIO", "2"}}},
    {.name = "ConvertsDespiteAFailedCloseOfTheInput",
     .stage = a_frame_and_an_old_output,
     .status = 0,
     .inject = {{"close", "yuv.yuv", "error=EIO", "1"}}},
    {.name = "RefusesWhenTheInputsIdentityCannotBeRead",
     .stage = a_frame_and_an_old_output,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .inject = {{"%%stat", "yuv.yuv", "error=EPERM", "1+"}}},
    {.name = "ReportsAReadOnlyFilesystemAtTheOutputsOpen",
     .stage = a_frame_and_an_old_output,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     // The first open only looks.
     .inject = {{opens, "yuv2.yuv", "error=EROFS", "2"}}},
    {.name = "ReportsAnOutputOpenThatFails",
     .stage = a_frame_and_an_old_output,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::untouched,
     .inject = {{opens, "yuv2.yuv", "error=*", "2"}},
     .each = {{"EACCES"}, {"ENFILE"}}},
    {.name = "RemovesTheOutputWhenEmptyingItFails",
     .stage = a_frame_and_an_old_output,
     .out = says::output_cannot_write,
     .afterwards = Afterwards::absent,
     .inject = {{"/^ftruncate", "yuv2.yuv", "error=EIO", "1"}}},
    {.name = "RemovesTheOutputAfterAWriteFails",
     .stage = a_frame_and_an_old_output,
     .out = says::output_cannot_write,
     .afterwards = Afterwards::absent,
     .inject = {{"write", "yuv2.yuv", "error=*", "1"}},
     .each = {{"ENOSPC"}, {"EDQUOT"}, {"EFBIG"}, {"EIO"}}},
    {.name = "RemovesTheOutputWhenNoSpareHandleIsLeft",
     .stage = a_frame_and_an_old_output,
     .out = says::output_cannot_write,
     .afterwards = Afterwards::absent,
     .inject = {{"dup", "yuv2.yuv", "error=EMFILE", "1"}}},
    {.name = "RemovesTheOutputAfterItsCloseFails",
     .stage = a_frame_and_an_old_output,
     .out = says::output_cannot_write,
     .afterwards = Afterwards::absent,
     .inject = {{"close", "yuv2.yuv", "error=*", "1"}},
     .each = {{"EIO"}, {"EDQUOT"}}},
    // The cleanup's own calls fail: the name stays, the frame does not.
    {.name = "EmptiesTheOutputWhenItsRemovalFails",
     .stage = a_frame_and_an_old_output,
     .out = says::output_cannot_write,
     .afterwards = Afterwards::emptied,
     .inject = {{"write", "yuv2.yuv", "error=ENOSPC"}, {"/^unlink", "yuv2.yuv", "error=EACCES"}}},
    {.name = "KeepsANameItCannotLookAtEmptied",
     .stage = a_frame_and_an_old_output,
     .out = says::output_cannot_write,
     .afterwards = Afterwards::emptied,
     // Cut short at half a frame. The look at the old output's handle, the
     // first on its name, and the look by name once its turn has come pass;
     // the cleanup's look by name, the third, fails: it empties the file on
     // what it saw at the open. Each C library
     // names that second look its own way (newfstatat, lstat, or statx as
     // glibc makes every look on i686), so the dry run places it. Were either
     // misplaced, the run would say it cannot open, or remove the file.
     .limit = half_a_frame,
     .not_for_windows = windows_lacks::file_size_limit,
     .inject = {{"%%stat", "yuv2.yuv", "error=EPERM", "3+"}}},

    // Interrupted: killed by the same signal, with no part of a frame left.
    {.name = "LeavesNoPartOfAFrameAfterASignalDuringTheWrite",
     .stage = a_frame_and_an_old_output,
     .afterwards = Afterwards::absent,
     .inject = {{"write", "yuv2.yuv", "signal=*"}},
     .each = ending_signals},
    {.name = "LeavesNoPartOfAFrameAfterASignalDuringAFailedClose",
     .stage = a_frame_and_an_old_output,
     .afterwards = Afterwards::absent,
     .inject = {{"close", "yuv2.yuv", "error=EIO:signal=*"}},
     .each = ending_signals},
    // A close that succeeded cannot be taken back: the frame in it is whole.
    {.name = "KeepsTheWholeFrameAfterASignalDuringASuccessfulClose",
     .stage = a_frame_and_an_old_output,
     .inject = {{"close", "yuv2.yuv", "signal=*"}},
     .each = ending_signals},
    {.name = "KeepsTheWholeFrameAfterASignalAsItsCloseReturns",
     .stage = a_frame_and_an_old_output,
     .status = 128 + SIGTERM,
     // The close is done; the signal comes while strace holds back its return.
     .inject = {{"close", "yuv2.yuv", "delay_exit=300000"}},
     .meanwhile = signal_once_traced("(DELAYED)", SIGTERM)},
    // A second signal while the cleanup runs, of the same kind or another,
    // waits for it: the output still goes, and the first signal ends the run.
    // The cleanup's emptying (the second; the first is before the write) is
    // held back while the second signal is sent.
    {.name = "FinishesTheCleanupThroughASecondCopyOfItsSignal",
     .stage = a_frame_and_an_old_output,
     .afterwards = Afterwards::absent,
     .status = 128 + SIGTERM,
     .inject = {{"write", "yuv2.yuv", "signal=SIGTERM"},
                {"/^ftruncate", "yuv2.yuv", "delay_enter=300000", "2"}},
     .meanwhile = signal_once_traced("--- SIGTERM {", SIGTERM)},
    {.name = "FinishesTheCleanupThroughAnotherSignal",
     .stage = a_frame_and_an_old_output,
     .afterwards = Afterwards::absent,
     .status = 128 + SIGTERM,
     .inject = {{"write", "yuv2.yuv", "signal=SIGTERM"},
                {"/^ftruncate", "yuv2.yuv", "delay_enter=300000", "2"}},
     .meanwhile = signal_once_traced("--- SIGTERM {", SIGINT)},
    {.name = "RemovesTheNewOutputAfterASignalAtItsCreation",
     .stage = a_frame,
     .afterwards = Afterwards::absent,
     // The first open only looks, and finds no file.
     .inject = {{opens, "yuv2.yuv", "signal=*", "2"}},
     .each = ending_signals},
    {.name = "KeepsTheOldOutputAfterASignalAtItsOpen",
     .stage = a_frame_and_an_old_output,
     .afterwards = Afterwards::untouched,
     // The first open only looks at it.
     .inject = {{opens, "yuv2.yuv", "signal=*", "2"}},
     .each = ending_signals},
    {.name = "EndsAtASignalWhileWaitingForTheOutputFifosReader",
     .stage = with_output(a_frame, [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }),
     .afterwards = Afterwards::untouched,
     .status = 128 + SIGTERM,
     // The open that waits, for a reader that never comes.
     .inject = {{opens, "yuv2.yuv", "signal=SIGTERM", "2"}}},
    {.name = "KeepsTheOldOutputAfterASignalBeforeItsOpen",
     .stage = a_frame_and_an_old_output,
     .afterwards = Afterwards::untouched,
     .status = 128 + SIGINT,
     .inject = {{reads, "yuv.yuv", "signal=SIGINT"}}},
    {.name = "KeepsTheWholeFrameAfterASignalOnceItIsClosed",
     .stage = a_frame_and_an_old_output,
     .status = 128 + SIGTERM,
     // The second close is of the spare handle, after the output is complete.
     .inject = {{"close", "yuv2.yuv", "signal=SIGTERM", "2"}}},
    {.name = "KeepsTheWholeFrameThroughAHeldSignalDuringTheWrite",
     .stage = a_frame_and_an_old_output,
     .inject = {{"write", "yuv2.yuv", "signal=*"}},
     .each = held_signals},
    {.name = "KeepsTheWholeFrameThroughAHeldSignalAtTheOutputsCreation",
     .stage = a_frame,
     .inject = {{opens, "yuv2.yuv", "signal=*", "2"}},
     .each = held_signals},
    {.name = "LeavesNoPartOfAFrameAfterAHeldSignalDuringAFailedClose",
     .stage = a_frame_and_an_old_output,
     .afterwards = Afterwards::absent,
     .inject = {{"close", "yuv2.yuv", "error=EIO:signal=*"}},
     .each = held_signals},
    {.name = "KeepsTheWholeFrameThroughAHeldSignalThatArrivesIgnored",
     .stage = a_frame_and_an_old_output,
     .status = 0,
     .inject = {{"write", "yuv2.yuv", "signal=*"}},
     .each = ignored_held_signals},
    {.name = "LeavesAnIgnoredSIGHUPIgnored",
     .stage = a_frame_and_an_old_output,
     .status = 0,
     .inject = {{"write", "yuv2.yuv", "signal=SIGHUP"}},
     .nohup = true},

    // Two runs on one output take turns, so that a slow earlier run that
    // fails removes only its own file, never the frame a later run made.
    {.name = "KeepsTheFrameALaterRunMadeWhenAnEarlierRunFails",
     .stage = a_frame,
     .out = says::output_cannot_write,
     .limit = half_a_frame,
     .not_for_windows = windows_lacks::file_size_limit,
     .inject = {{"write", "yuv2.yuv", "delay_enter=2s"}},
     .meanwhile = a_second_run({.waits_for = "write("})},
    // Status 0 means the whole frame is there as the run ends: a later run
    // waits its turn, and only then may fail and remove its own output.
    {.name = "KeepsTheFrameToItsEndWhenALaterRunFails",
     .stage = a_frame_and_an_old_output,
     .afterwards = Afterwards::absent,
     .status = 0,
     .inject = {{"write", "yuv2.yuv", "delay_enter=2s"}},
     .meanwhile = a_second_run({.waits_for = "write(",
                                .limit = half_a_frame,
                                .inject = {{"/^ftruncate", "yuv2.yuv", "delay_enter=1s"}},
                                .status = 1,
                                .out = says::output_cannot_write,
                                .first_leaves_the_frame = true})},
    // Both found no output; the later run made it first, while the earlier
    // one's O_EXCL open was held back. The earlier one then looks again and
    // waits its turn, as at any output there already.
    {.name = "TakesItsTurnWhenALaterRunMakesTheOutputFirst",
     .stage = a_frame,
     .status = 0,
     .inject = {{opens, "yuv2.yuv", "delay_enter=1s", "2"}},
     .meanwhile = a_second_run({.waits_for = "O_EXCL"})},
    // The lock keeps out any program that asks for it, and the tool waits for
    // any that holds it, as docs/output.md tells.
    {.name = "LetsAReaderThatWaitsItsTurnReadTheWholeFrame",
     .stage = with_flock(a_frame_and_an_old_output),
     .status = 0,
     .inject = {{"write", "yuv2.yuv", "delay_enter=1s"}},
     .meanwhile = a_reader_that_waits_its_turn},
    {.name = "WaitsWhileAnotherProgramHoldsTheOutputsLock",
     .stage = with_output(a_frame, an_old_output_held_locked),
     .status = 0,
     .not_for_windows = "the lock is flock(2) here",
     .meanwhile = let_go_of_the_outputs_lock},
    // What took the place of the file to be made is looked at afresh, never
    // opened unchecked: here a link to the input.
    {.name = "RefusesTheInputPutWhereTheOutputWasToBeMade",
     .stage = a_frame,
     .out = says::output_cannot_open,
     .afterwards = Afterwards::link_to_input,
     .inject = {{opens, "yuv2.yuv", "delay_enter=1s", "2"}},
     .meanwhile = make_the_output_the_input_while_it_is_made},

    // Every allocation after the frame's block (which the tool asks to be
    // huge pages) fails: the C library's, for the input's stream, first.
    // 32-bit systems map with mmap2.
    {.name = "ReportsAShortageOfMemoryAfterTheBuffersAsSuch",
     .stage = a_frame_and_an_old_output,
     .out = says::out_of_memory,
     .afterwards = Afterwards::untouched,
     .inject = {{"/^(brk|mmap2?)$", no_file, "error=ENOMEM", "1+", "madvise"}}},
    // On two filesystems the mount table is read through a stream, which
    // takes memory: without it the storage cannot be told, for want of memory.
    {.name = "ReportsAShortageOfMemoryInTheLookAtTheStorageAsSuch",
     .stage = on_dev_shm("yuv.yuv", good_frame),
     .out = says::out_of_memory,
     .afterwards = Afterwards::absent,
     .not_for_windows = windows_lacks::dev_shm,
     .inject = {{opens, "/proc/self/mountinfo", "error=ENOMEM", "1+"}}},
    {.name = "ReportsThatTheBuffersCannotBeAllocated",
     .stage = a_frame,
     .out = says::out_of_memory,
     .afterwards = Afterwards::absent,
     .limit = Limit{RLIMIT_DATA, 1 << 20},
     .not_for_windows = "needs a POSIX data-size limit"},
};

// The line of the row named `name` in this file, for its test to point at
// when it fails. A default argument's std::source_location::current() would
// say, but GCC 12 gives it the table's closing line for every row past about
// the fiftieth; so the row is looked up by its name here, in the source. If
// the source has moved, the table's own line.
int line_of_row(const char* name) {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> read;
    std::ifstream source(__FILE__);
    for (std::string line; std::getline(source, line);) read.push_back(line);
    return read;
  }();
  const std::string row = "{.name = \"" + std::string(name) + "\"";
  for (std::size_t at = 0; at < lines.size(); ++at) {
    if (lines[at].find(row) != std::string::npos) return static_cast<int>(at + 1);
  }
  return table_line;
}

// A held signal's case, for one the program's C library does not keep.
bool held_but_not_reserved(const Variant& variant) {
  const int number = std::atoi(variant.name);
  return number > 0 && !reserved_by_its_c_library(number);
}

constexpr uid_t nobody = 65534;

// One test per case, named after it: Run.ConvertsAFrame and so on, and
// Run.RemovesTheOutputAfterAWriteFails/ENOSPC for each entry of a list.
class Run : public testing::Test {
 public:
  Run(const Case& c, const Variant* variant) : case_(c), variant_(variant) {}

 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "nv12toi420-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    base_ = name;
    fs::create_directory(dir_ = base_ / "work");
  }
  // Runs however the case ended, a failed ASSERT included. What it set up
  // outside the scratch directory is undone first, in reverse: a tmpfs still
  // mounted on it would be emptied in place, and its mount point left behind.
  void TearDown() override {
    undo_outside_changes();
    if (base_.empty()) return;
    std::error_code failed;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, failed);
    fs::remove_all(base_, failed);
    if (failed) ADD_FAILURE() << "cannot remove " << base_ << ": " << failed.message();
  }

  void TestBody() override;
  void check(const char* what, const fs::path& path, Afterwards expected, const Entry& before,
             const std::string& nv12);

  // What the scratch directory held before the run.
  struct Before {
    Entry output;
    Entry elsewhere;
    Entry input;
    std::string input_bytes;
    std::string nv12;  // the frame the program reads: the input's, or the one fed to its FIFO
    std::set<std::string> others;
  };
  // TestBody's steps, in order.
  void skip_where_it_cannot_run();
  void take_the_variant();
  void place_the_faults();
  void prepare_the_launch();
  Launch launch_after(std::vector<std::string> prefix) const;
  void run_as_nobody();
  void stage();
  void run_with_helpers();
  void check_the_ending();
  void check_the_files();

  fs::path trace_path() const { return base_ / "trace"; }

  const Case& case_;
  const Variant* variant_;  // or null, for a row without a list
  fs::path base_;
  fs::path dir_;
  // Set by the steps, in order: the faults as injected (placed) and as
  // all_injected checks them, the status expected, the signals ignored from
  // the start, the launch, the files before the run and how it ended.
  std::vector<Injection> inject_;
  std::vector<Injection> injected_;
  int status_ = 0;
  std::vector<int> ignored_;
  Launch run_;
  fs::path program_path_;
  Before before_;
  Outcome outcome_{};
};

void Run::check(const char* what, const fs::path& path, Afterwards expected, const Entry& before,
                const std::string& nv12) {
  const Entry after = look_at(path);
  switch (expected) {
    case Afterwards::converted:
      ASSERT_EQ(after.type, fs::file_type::regular) << what;
      EXPECT_EQ(after.size, frame_bytes) << what;
      EXPECT_TRUE(same_bytes(after.head, reference::i420_from(nv12))) << what;
      break;
    case Afterwards::untouched:
      EXPECT_TRUE(after == before) << what << " changed";
      break;
    case Afterwards::absent:
      EXPECT_EQ(after.type, fs::file_type::not_found) << what << " is still there";
      break;
    case Afterwards::emptied:
      ASSERT_EQ(after.type, fs::file_type::regular) << what;
      EXPECT_EQ(after.size, 0u) << what << " still holds part of a frame";
      break;
    case Afterwards::link_to_input:
      ASSERT_EQ(after.type, fs::file_type::symlink) << what;
      EXPECT_EQ(after.target, "yuv.yuv") << what;
      break;
    case Afterwards::link_to_elsewhere:
      ASSERT_EQ(after.type, fs::file_type::symlink) << what;
      EXPECT_EQ(after.target, "../elsewhere.yuv") << what;
      break;
  }
}

// SIGRTMIN and SIGRTMAX as the program's C library numbers them.
Variant as_the_program_numbers(const Variant& variant) {
  const std::string_view name = variant.name;
  if (name != "SIGRTMIN" && name != "SIGRTMAX") return variant;
  const int number = name == "SIGRTMIN" ? program_sigrtmin() : SIGRTMAX;
  return {variant.name, 128 + number, strace_name_of_realtime(number)};
}

// Each step below ends the case where it skips or fails; TestBody goes on
// only while none has.
void Run::TestBody() {
  // Each failure names the row, as well as the check that failed.
  const testing::ScopedTrace row(__FILE__, line_of_row(case_.name), "the case's row");
  skip_where_it_cannot_run();
  if (IsSkipped()) return;
  take_the_variant();
  place_the_faults();
  prepare_the_launch();
  if (IsSkipped()) return;
  stage();
  if (IsSkipped() || HasFatalFailure()) return;
  run_with_helpers();
  if (HasFatalFailure()) return;
  check_the_ending();
  check_the_files();
}

// The rows this build or runner cannot stage, each skipped with its reason.
void Run::skip_where_it_cannot_run() {
  const Case& c = case_;
  if (windows_program() && c.not_for_windows) {
    GTEST_SKIP() << "not for the Windows program: " << c.not_for_windows;
  }
  if (under_qemu() && c.not_under_qemu) GTEST_SKIP() << "not under qemu-user: " << c.not_under_qemu;
  if (c.limit && c.limit->resource == RLIMIT_DATA && sanitized()) {
    GTEST_SKIP() << "the sanitizers' own mappings do not fit a data-size limit";
  }
  if (c.limit && c.limit->resource == RLIMIT_DATA && under_qemu()) {
    GTEST_SKIP() << "qemu-user accepts a data-size limit but never applies it";
  }

  if (sanitized() && !c.inject.empty() && c.inject.front().file && *c.inject.front().file == '\0') {
    GTEST_SKIP()
        << "the sanitizers map memory of their own, which a fault at calls on no file would deny them";
  }
  if (!c.inject.empty() && (!launcher.empty() || windows_program())) {
    GTEST_SKIP() << "faults are injected with strace into a native Linux program";
  }
  if (!c.inject.empty()) {
    if (const auto& unusable = strace_unusable()) {
      GTEST_SKIP() << "needs strace to inject its faults: " << *unusable;
    }
  }
}

// What the list's entry changes of the row: the faults' `*`, the status, a
// signal ignored from the start.
void Run::take_the_variant() {
  const Case& c = case_;
  inject_ = c.inject;
  const std::optional<Variant> variant =
      variant_ ? std::optional(as_the_program_numbers(*variant_)) : std::nullopt;
  if (variant) {
    for (Injection& fault : inject_) {
      if (const auto star = fault.action.find('*'); star != std::string::npos) {
        fault.action.replace(star, 1, variant->injected.empty() ? variant->name : variant->injected);
      }
    }
  }
  status_ = variant && variant->status ? *variant->status : c.status;
  // The signals the program starts with ignored, as the row says; every other at its default.
  if (c.nohup) ignored_.push_back(SIGHUP);
  if (variant && variant->arrives_ignored) ignored_.push_back(*variant->arrives_ignored);
}

// What all_injected checks: a fault placed after a call, as it was asked
// for, since of its class's calls only some may be made.
void Run::place_the_faults() {
  const Case& c = case_;
  injected_ = inject_;
  if (!std::any_of(inject_.begin(), inject_.end(), needs_placing)) return;
  // Where the class's calls fall: a run of the same staging, each call
  // traced and let through (delayed by a microsecond).
  const fs::path placing = base_ / "placing";
  fs::create_directories(placing / "work");
  c.stage(placing / "work");
  std::vector<Injection> placed;
  injected_.clear();
  for (const Injection& fault : inject_) {
    if (!needs_placing(fault)) {
      placed.push_back(fault);
      injected_.push_back(fault);
      continue;
    }
    const fs::path trace = placing / "trace";
    std::vector<Injection> traced = {{fault.call, fault.file, "delay_exit=1", "1+"}};
    if (fault.after) traced.push_back({fault.after, fault.file, "delay_exit=1", "1+"});
    run_in(placing / "work", placing, fs::absolute(program),
           launch_after(injector(traced, placing / "work", trace)));
    for (const Injection& at : placed_by_name(fault, trace)) {
      placed.push_back(at);
      if (!fault.after) injected_.push_back(at);
    }
    if (fault.after) injected_.push_back(fault);
  }
  inject_ = placed;
}

// The row's launch, the program after `prefix`.
Launch Run::launch_after(std::vector<std::string> prefix) const {
  const Case& c = case_;
  return Launch{.prefix = std::move(prefix),
                .args = c.args,
                .limit = c.limit,
                .stdout_to = c.stdout_to,
                .as_user = {},
                .umask = c.umask,
                .ignored = ignored_};
}

// How the program is started: through the injector, the launcher or what the
// row wraps it in, and as nobody where the row needs a user without root's
// rights.
void Run::prepare_the_launch() {
  const Case& c = case_;
  run_ = launch_after({});
  if (!inject_.empty()) {
    run_.prefix = injector(inject_, dir_, trace_path());
  } else if (!launcher.empty()) {
    run_.prefix = launcher;
  }
  if (!c.wrapped_in.empty() && (!launcher.empty() || windows_program())) {
    GTEST_SKIP() << "started through " << c.wrapped_in.front() << ", which runs a native Linux program";
  }
  run_.prefix.insert(run_.prefix.begin(), c.wrapped_in.begin(), c.wrapped_in.end());
  program_path_ = fs::absolute(program);
  if (c.unprivileged && geteuid() == 0) run_as_nobody();
}

// Root may remove files from any directory, so the case runs as nobody, with
// a copy of the program that nobody can reach.
void Run::run_as_nobody() {
  if (!launcher.empty() && windows_program()) GTEST_SKIP() << "Wine will not use a prefix another user owns";
  fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::copy_file(program_path_, base_ / program_path_.filename());
  program_path_ = base_ / program_path_.filename();
  run_.as_user = nobody;
  // Where "../elsewhere.yuv" may be made. In a user namespace that maps
  // no nobody (unshare -r) there is no other user to be.
  if (chown(base_.c_str(), nobody, nobody) != 0) {
    GTEST_SKIP() << "runs the program as nobody, who cannot own a file here: chown: " << std::strerror(errno)
                 << (errno == EINVAL ? " (a user namespace that maps no nobody, as unshare -r makes)" : "");
  }
}

// The row's files in the scratch directory, and what they were before the run.
void Run::stage() {
  const Case& c = case_;
  Before& before = before_;
  try {
    if (c.small_disk) mount_a_small_disk(dir_);
    if (c.feed) {
      ASSERT_EQ(mkfifo((dir_ / "yuv.yuv").c_str(), 0644), 0);
    }
    c.stage(dir_);
  } catch (const Skip& skip) {
    GTEST_SKIP() << skip.reason;
  }
  before.output = look_at(dir_ / "yuv2.yuv");
  before.elsewhere = look_at(elsewhere(dir_));
  before.input = look_at(dir_ / "yuv.yuv");
  before.input_bytes = read_file(dir_ / "yuv.yuv");  // through a symlink, too
  before.nv12 = c.feed ? c.feed->bytes : before.input_bytes;
  before.others = names_in(dir_);
  before.others.erase("yuv2.yuv");
}

// The run, with the row's helpers beside it: a feeder of the FIFO input and
// whatever the row does meanwhile.
void Run::run_with_helpers() {
  const Case& c = case_;
  std::vector<std::jthread> beside;
  if (c.feed) beside.emplace_back(feed_fifo, dir_ / "yuv.yuv", c.feed->bytes, c.feed->piece);
  if (c.meanwhile) beside.emplace_back(c.meanwhile, dir_);
  outcome_ = run_in(dir_, base_, program_path_, run_);
  for (auto& helper : beside) {
    helper.request_stop();
    helper.join();
  }
  if (outcome_.killed) {
    FAIL() << program_path_.filename().string() << " did not end within " << time_limit.count()
           << " s: killed (--time-limit=SECONDS sets the limit)";
  }
}

// What the program said and how it ended, and that every fault met its call.
void Run::check_the_ending() {
  const Case& c = case_;
  const Outcome& outcome = outcome_;
  const int status = status_;
  if (!inject_.empty()) {
    EXPECT_TRUE(all_injected(injected_, trace_path()));
  }

  const std::string out = read_back(c.stdout_to) ? c.out : "";
  EXPECT_EQ(outcome.out, windows_program() ? with_crlf(out) : out);
  EXPECT_EQ(outcome.status, status);
  // The tool itself exits with 0 or 1 only: a row's status of 128 + n means
  // it died by signal n, as the default action would have ended it, and an
  // exit with that number is not the same. strace dies by the signal its
  // tracee died by (the rows that send one run only under strace), but for
  // those the C library keeps and refuses to raise: it exits with 128 + n
  // then, and only its trace can tell.
  if (status > 128 && !inject_.empty() && reserved_by_its_c_library(status - 128)) {
    EXPECT_TRUE(trace_says_killed_by(trace_path(), status - 128))
        << "the trace does not say the program was killed by signal " << status - 128;
  } else if (status > 128) {
    EXPECT_EQ(outcome.signal, status - 128)
        << "not killed by signal " << status - 128 << " but " << (outcome.signal ? "by another" : "exited");
  } else {
    EXPECT_EQ(outcome.signal, 0) << "killed by signal " << outcome.signal;
  }
  if (launcher.empty()) {
    EXPECT_EQ(without_strace_notes(outcome.err), "");
  }
}

// The output and the file beside the directory as the row expects them, and
// every other file, the input above all, as it was.
void Run::check_the_files() {
  const Case& c = case_;
  const Before& before = before_;
  check("yuv2.yuv", dir_ / "yuv2.yuv", c.afterwards, before.output, before.nv12);
  check("../elsewhere.yuv", elsewhere(dir_), c.elsewhere, before.elsewhere, before.nv12);
  std::set<std::string> others_after = names_in(dir_);
  others_after.erase("yuv2.yuv");
  EXPECT_EQ(others_after, before.others) << "the run touched other files";
  EXPECT_TRUE(look_at(dir_ / "yuv.yuv") == before.input) << "the input changed";
  EXPECT_TRUE(read_file(dir_ / "yuv.yuv") == before.input_bytes) << "the input changed";
  if (c.also) c.also(dir_, before.nv12);
}

}  // namespace
}  // namespace run_test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // First: which signals the program's C library keeps decides which cases there are.
  if (!run_test::take_options(argc, argv)) return 2;
  run_test::end_runs_with_the_harness();
  using run_test::Case, run_test::Run, run_test::Variant;
  for (const Case& c : run_test::cases) {
    const int line = run_test::line_of_row(c.name);
    if (c.each.empty()) {
      testing::RegisterTest("Run", c.name, nullptr, nullptr, __FILE__, line,
                            [&c]() -> testing::Test* { return new Run(c, nullptr); });
    }
    for (const Variant& variant : c.each) {
      if (run_test::held_but_not_reserved(variant)) continue;
      const std::string name = std::string(c.name) + "/" + variant.name;
      testing::RegisterTest("Run", name.c_str(), nullptr, nullptr, __FILE__, line,
                            [&c, &variant]() -> testing::Test* { return new Run(c, &variant); });
    }
  }
  return RUN_ALL_TESTS();
}
