// Runs the built program in a fresh scratch directory per case and checks what
// a caller sees: standard output byte for byte, the exit status and the files.
//
//   run_test [gtest options] [--program=PATH] [--launcher=WORD]... [--time-limit=SECONDS]
// --program names the program to run (default: the one built beside this
// test); --launcher, a command that runs it (such as a Wine wrapper), given
// word by word, each in a --launcher of its own, so that none is ever split
// or joined (--launcher=qemu-arm --launcher=-L --launcher=/usr/arm-linux-gnueabi);
// --time-limit, how long one run may take before it is killed and its case
// fails (default 60 s, room for Wine's first start and for qemu).
//
// The cases that inject faults need strace, able to trace here; without it
// they are skipped. The cases that mount a tmpfs or attach a loop device
// change this machine, not just their scratch directory, so they run only
// with NV12TOI420_TEST_HOST_CHANGES=1 in the environment (and as root).

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "frame/layout.h"
#include "reference.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t frame_bytes = frame::bytes(frame::frame_size);
constexpr std::size_t luma_bytes = frame::bytes(frame::luma_size);

std::string program = NV12TOI420_DEFAULT_PROGRAM;
std::vector<std::string> launcher;  // the command before the program, word by word

constexpr std::chrono::seconds default_time_limit{60};
std::chrono::seconds time_limit = default_time_limit;

bool windows_program() { return program.ends_with(".exe"); }
bool under_qemu() {
  return !launcher.empty() && fs::path(launcher.front()).filename().string().starts_with("qemu");
}

// Standard output is a text stream: on Windows each line ends in CR LF.
std::string with_crlf(const std::string& text) {
  std::string crlf;
  for (const char ch : text) crlf += ch == '\n' ? "\r\n" : std::string(1, ch);
  return crlf;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
  return __has_feature(address_sanitizer);
#else
  return false;
#endif
}

// ---- Frames and files ----------------------------------------------------

std::string random_frame(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(byte(random));
  return bytes;
}

// The bytes a text-mode stream would mangle on Windows, throughout luma and chroma.
std::string line_end_frame() {
  const std::string pattern("\x0D\x0A\x1A\x00\xFF\x0A\x0D\x1A", 8);
  std::string bytes;
  while (bytes.size() < frame_bytes) bytes += pattern;
  bytes.resize(frame_bytes);
  return bytes;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Files past 4 GiB are staged sparse: a frame, then a hole.
constexpr std::uintmax_t past_4_gib = (std::uintmax_t{1} << 32) + frame_bytes;

// The tool reads and writes at most one frame, so the head of a file is all
// of it that a run could have touched; a huge sparse file is never read whole.
constexpr std::size_t head_bytes = 2 * frame_bytes + 1;

std::string read_file(const fs::path& path) {
  if (!fs::is_regular_file(path) && !fs::is_block_file(path)) return {};
  std::ifstream in(path, std::ios::binary);
  std::string bytes(head_bytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// What stands at a path, precisely enough to tell whether the run touched it.
struct Entry {
  fs::file_type type = fs::file_type::not_found;
  std::uintmax_t size = 0;       // of a regular file
  fs::file_time_type written{};  // of a regular file
  std::string head;              // of a regular file
  fs::path target;               // of a symlink
  bool operator==(const Entry&) const = default;
};

Entry look_at(const fs::path& path) {
  Entry entry;
  entry.type = fs::symlink_status(path).type();
  if (entry.type == fs::file_type::regular) {
    entry.size = fs::file_size(path);
    entry.written = fs::last_write_time(path);
    entry.head = read_file(path);
  }
  if (entry.type == fs::file_type::symlink) entry.target = fs::read_symlink(path);
  return entry;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const auto at =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first - actual.begin();
  return testing::AssertionFailure() << "got " << actual.size() << " bytes, expected " << expected.size()
                                     << "; first difference at byte " << at;
}

// ---- Running the program -------------------------------------------------

struct Limit {
  int resource;
  rlim_t value;
};

enum class Stdout {
  captured,     // a file, read back afterwards
  closed,       // no descriptor 1 at all
  closed_pipe,  // a pipe whose reading end is gone
};

struct Launch {
  std::vector<std::string> prefix;  // words before the program: an emulator, an injector
  std::vector<std::string> args;
  std::optional<Limit> limit;
  Stdout stdout_to = Stdout::captured;
  std::optional<uid_t> as_user;  // run under this user and its group
  std::optional<mode_t> umask;
  bool nohup = false;  // SIGHUP ignored, as nohup leaves it
};

// How a process ended, from its wait status: a shell's figure, and whether a
// signal ended it. A program that exits with 128 + n is not killed by n.
struct Ended {
  int status;      // exit status, or 128 + signal number
  int signal = 0;  // the signal that killed it; 0 when it exited
};

struct Outcome {
  std::string out;
  std::string err;
  int status;           // exit status, or 128 + signal number
  int signal = 0;       // the signal that killed it; 0 when it exited
  bool killed = false;  // at the time limit
};

// Waits for `child`, the leader of its own process group, within the time
// limit, and returns its status; past the limit, kills the whole group (an
// injector, an emulator and everything under them) and returns nothing.
// The child is reaped only after the kill, so that its group's number cannot
// have passed to another process by then.
std::optional<Ended> wait_within_the_limit(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  bool ended = false;
  auto pause = std::chrono::milliseconds(1);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    const int waited = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
    // A wait that fails but for a signal would fail again: the wait is over.
    ended = waited == 0 ? info.si_pid == child : errno != EINTR;
    if (!ended) {
      std::this_thread::sleep_for(pause);
      pause = std::min(2 * pause, std::chrono::milliseconds(10));
    }
  }
  if (!ended) kill(-child, SIGKILL);
  int status = 0;
  pid_t reaped = -1;
  while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (!ended) return std::nullopt;
  if (reaped != child) return Ended{-1};
  if (WIFSIGNALED(status)) return Ended{128 + WTERMSIG(status), WTERMSIG(status)};
  return Ended{WEXITSTATUS(status)};
}

Outcome run_in(const fs::path& dir, const fs::path& capture, const fs::path& program_path,
               const Launch& run) {
  std::vector<std::string> words = run.prefix;
  words.push_back(program_path.string());
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const std::string out_path = (capture / "stdout").string();
  const std::string err_path = (capture / "stderr").string();
  // The reading end is closed before the program starts, so its first
  // write to standard output meets no reader, every time.
  int unread_pipe[2] = {-1, -1};
  if (run.stdout_to == Stdout::closed_pipe) {
    if (pipe(unread_pipe) != 0) return {"", "pipe failed", -1, 0};
    close(unread_pipe[0]);
  }
  const pid_t child = fork();
  if (child == 0) {
    // Its own process group, so that at the time limit all it started can be killed.
    setpgid(0, 0);
    const int out = run.stdout_to == Stdout::closed_pipe
                        ? unread_pipe[1]
                        : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    if (run.stdout_to == Stdout::closed) close(STDOUT_FILENO);
    // The program meets the signals as a shell would leave them, whatever
    // this harness inherited.
    signal(SIGXFSZ, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    if (run.nohup) signal(SIGHUP, SIG_IGN);
    if (run.umask) umask(*run.umask);
    if (run.limit) {
      const rlimit value{run.limit->value, run.limit->value};
      if (setrlimit(run.limit->resource, &value) != 0) _exit(126);
    }
    // A signal whose default dumps core must leave no core file among the
    // scratch directory's files, whatever this machine's core pattern.
    const rlimit no_core{0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(126);
    if (run.as_user &&
        (setgroups(0, nullptr) != 0 || setgid(*run.as_user) != 0 || setuid(*run.as_user) != 0)) {
      _exit(126);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (unread_pipe[1] >= 0) close(unread_pipe[1]);
  if (child < 0) return {"", "fork failed", -1, 0};
  // Set from both sides: the group must exist before either the kill or the exec.
  setpgid(child, child);
  const std::optional<Ended> ended = wait_within_the_limit(child);
  const Ended how = ended.value_or(Ended{128 + SIGKILL, SIGKILL});
  return {read_file(out_path), read_file(err_path), how.status, how.signal, !ended};
}

// ---- Cases ---------------------------------------------------------------

enum class Afterwards {
  converted,      // the planar form of the first frame in "yuv.yuv"
  untouched,      // whatever stood there before still stands there
  absent,         // nothing there
  emptied,        // a regular file of 0 bytes
  link_to_input,  // a symlink to "yuv.yuv"
};

// A fault injected into the run by strace: `action` ("error=EIO",
// "signal=SIGINT", "delay_enter=1s") at the `when`th of the calls `call` (a
// name, /regex or %class, as strace takes them) that act on `file`, or on
// either of the two files when it is null. The calls of one case name the
// same file.
struct Injection {
  const char* call;
  const char* file;
  std::string action;
  const char* when = "1";
};

// Rows that would differ only in the errno or signal injected are one row
// with a list of them, each entry its own test: Name/ENTRY.
struct Variant {
  const char* name;                // put in place of the `*` in the row's actions
  std::optional<int> status = {};  // when it is not the row's
  std::string injected = {};       // put there instead, when strace spells it otherwise
};

// "yuv.yuv" made a FIFO, fed with `bytes` in pieces of `piece` bytes, a
// millisecond apart, while the program runs.
struct Feed {
  std::string bytes;
  std::size_t piece = 4096;
};

// A case that cannot be staged here says why by throwing this.
struct Skip {
  std::string reason;
};

struct Case {
  const char* name;
  std::function<void(const fs::path&)> stage;     // given the directory it runs in
  std::string out = "";                           // standard output, exactly
  Afterwards afterwards = Afterwards::converted;  // for "yuv2.yuv"
  // For "../elsewhere.yuv", where a case may put a file that "yuv2.yuv" links to.
  Afterwards elsewhere = Afterwards::untouched;
  int status = 1;
  std::vector<std::string> args = {};
  std::optional<Limit> limit = {};
  Stdout stdout_to = Stdout::captured;
  bool unprivileged = false;         // the tool must not be able to override permissions
  const char* linux_only = nullptr;  // why the case cannot be staged for Windows
  std::vector<Injection> inject = {};
  std::vector<Variant> each = {};
  std::optional<Feed> feed = {};
  // Runs beside the program, given the directory it runs in, until the run ends.
  std::function<void(std::stop_token, const fs::path&)> meanwhile = {};
  std::optional<mode_t> umask = {};
  bool nohup = false;
  bool small_disk = false;  // the directory is a 1600 KiB tmpfs: room for the input, not the output
  // Words the program is started through (as `unshare`), before any launcher.
  std::vector<std::string> wrapped_in = {};
  // Further checks once the run has ended, given the directory it ran in and the input's bytes.
  std::function<void(const fs::path&, const std::string&)> also = {};
};

using Stage = std::function<void(const fs::path&)>;

fs::path elsewhere(const fs::path& dir) { return dir.parent_path() / "elsewhere.yuv"; }

Stage input(std::string bytes) {
  return [bytes = std::move(bytes)](const fs::path& dir) { write_file(dir / "yuv.yuv", bytes); };
}

// `stage`, then `output` given the path "yuv2.yuv".
Stage with_output(Stage stage, std::function<void(const fs::path&)> output) {
  return [=](const fs::path& dir) {
    stage(dir);
    output(dir / "yuv2.yuv");
  };
}

const auto old_output = [](const fs::path& path) { write_file(path, std::string(2 * frame_bytes, '\xEE')); };
const auto a_directory = [](const fs::path& path) { fs::create_directory(path); };
const auto nothing = [](const fs::path&) {};
const auto full_disk = [](const fs::path& path) { fs::create_symlink("/dev/full", path); };
const auto link_to_elsewhere = [](const fs::path& path) {
  old_output(elsewhere(path.parent_path()));
  fs::create_symlink("../elsewhere.yuv", path);
};
const auto hard_link_of_elsewhere = [](const fs::path& path) {
  old_output(elsewhere(path.parent_path()));
  fs::create_hard_link(elsewhere(path.parent_path()), path);
};
// A writable old output in a directory where it cannot be removed.
const auto fixed_in_a_read_only_directory = [](const fs::path& path) {
  old_output(path);
  fs::permissions(path,
                  fs::perms::all & ~fs::perms::others_exec & ~fs::perms::group_exec & ~fs::perms::owner_exec);
  fs::permissions(path.parent_path(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
};
const auto huge_sparse = [](std::string bytes) {
  return [bytes = std::move(bytes)](const fs::path& path) {
    write_file(path, bytes);
    fs::resize_file(path, past_4_gib);
  };
};

// What a case set up outside its directory, undone after it.
std::vector<std::function<void()>> undo;

// Both names lead to one device.
Stage both_to(const char* device) {
  return [device](const fs::path& dir) {
    fs::create_symlink(device, dir / "yuv.yuv");
    fs::create_symlink(device, dir / "yuv2.yuv");
  };
}

// Mounting a filesystem or attaching a device changes this machine, not just
// a scratch directory, so the cases that do either run only when asked.
constexpr const char* host_changes_variable = "NV12TOI420_TEST_HOST_CHANGES";

std::optional<std::string> host_change_refused(const std::string& change) {
  const char* asked = std::getenv(host_changes_variable);
  if (asked && std::string_view(asked) == "1") return std::nullopt;
  return change + " on this machine: set " + host_changes_variable + "=1 to allow it";
}

// `text` as one word for sh, whatever it holds.
std::string quoted(const std::string& text) {
  std::string word = "'";
  for (const char ch : text) word += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return word + "'";
}

// Attaches `file` to a free loop device, losetup given `options` too, and
// returns its name. Whatever losetup reported attached is detached after the
// case, even if it then failed.
std::string attach_loop_device(const fs::path& file, const std::string& options = "") {
  if (const auto refused = host_change_refused("attaches a loop device")) throw Skip{*refused};
  if (geteuid() != 0) throw Skip{"attaching a loop device needs root"};
  const std::string attach = "losetup --find --show " + options + " " + quoted(file.string()) + " 2>/dev/null";
  std::FILE* shown = popen(attach.c_str(), "r");
  if (!shown) throw Skip{"cannot run losetup here"};
  char device[64] = {};
  const bool named = std::fgets(device, sizeof device, shown) != nullptr;
  const bool attached = pclose(shown) == 0;
  const std::string name = std::string(device, std::strcspn(device, "\n"));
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
  unsigned high = 0;
  unsigned low = 0;
  if (std::sscanf(device.c_str(), "%u:%u", &high, &low) != 2 ||
      mknod(path.c_str(), S_IFBLK | 0600, makedev(high, low)) != 0) {
    throw Skip{"cannot make a node for block device " + device + " here"};
  }
}

std::string device_numbers(const fs::path& node) {
  struct stat status {};
  if (stat(node.c_str(), &status) != 0) throw Skip{"cannot look at " + node.string()};
  return std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
}

// Both names lead to a loop device whose backing file, "../elsewhere.yuv",
// holds a frame.
Stage both_to_a_loop_device(std::string bytes) {
  return [bytes = std::move(bytes)](const fs::path& dir) {
    write_file(elsewhere(dir), bytes);
    const std::string name = attach_loop_device(elsewhere(dir));
    fs::create_symlink(name, dir / "yuv.yuv");
    fs::create_symlink(name, dir / "yuv2.yuv");
  };
}

// Waits until the program has entered its open of "yuv2.yuv", which strace
// holds back, and then makes the name a link to the input, as another user
// sharing the directory could.
// A run that ends before that open leaves the name alone.
void make_the_output_the_input_during_its_open(std::stop_token run_ended, const fs::path& dir) {
  const fs::path trace = dir.parent_path() / "trace";
  for (;;) {
    if (run_ended.stop_requested()) return;
    std::ifstream in(trace);
    const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (seen.find("openat(AT_FDCWD, \"yuv2.yuv\"") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const fs::path link = dir.parent_path() / "link";
  fs::create_symlink("yuv.yuv", link);
  fs::rename(link, dir / "yuv2.yuv");
}

// Sends `signal_number` to the program once a line of the trace holds
// `marker`; the trace names the process at the start of each line.
std::function<void(std::stop_token, const fs::path&)> signal_once_traced(std::string marker,
                                                                         int signal_number) {
  return [marker = std::move(marker), signal_number](std::stop_token run_ended, const fs::path& dir) {
    const fs::path trace = dir.parent_path() / "trace";
    while (!run_ended.stop_requested()) {
      std::ifstream in(trace);
      for (std::string line; std::getline(in, line);) {
        if (line.find(marker) == std::string::npos) continue;
        const pid_t traced = static_cast<pid_t>(std::strtol(line.c_str(), nullptr, 10));
        if (traced > 0) kill(traced, signal_number);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
}

// strace counts the real-time signals from the kernel's first, 32, which the
// C library keeps for itself: the program's SIGRTMIN is strace's SIGRT_2.
std::string strace_name_of_realtime(int signal_number) {
  return "SIGRT_" + std::to_string(signal_number - 32);
}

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
    {"SIGRTMIN", 128 + SIGRTMIN, strace_name_of_realtime(SIGRTMIN)},
    {"SIGRTMAX", 128 + SIGRTMAX, strace_name_of_realtime(SIGRTMAX)},
};

// Linux's 32 and 33, which glibc keeps for itself and lets no program catch
// (nor raise): held from the output's open until the frame is complete or
// gone, then let through to end the run.
bool reserved_by_glibc(int signal_number) { return signal_number >= 32 && signal_number < SIGRTMIN; }
std::string strace_name_of_reserved(int signal_number) {
  return signal_number == 32 ? "SIGRTMIN" : strace_name_of_realtime(signal_number);
}
const std::vector<Variant> held_signals = {
    {"32", 128 + 32, strace_name_of_reserved(32)},
    {"33", 128 + 33, strace_name_of_reserved(33)},
};

// Whether strace's trace says its tracee was killed by `signal_number`, as
// its wait status told strace.
bool trace_says_killed_by(const fs::path& trace, int signal_number) {
  std::ifstream in(trace);
  const std::string marker = "+++ killed by " + strace_name_of_reserved(signal_number) + " ";
  for (std::string line; std::getline(in, line);) {
    if (line.find(marker) != std::string::npos) return true;
  }
  return false;
}

const std::string good_frame = random_frame(frame_bytes, 1);
// Windows has no such limit, and Wine itself is killed when it is reached.
constexpr const char* file_size_limit = "a file-size limit is POSIX; Wine dies of SIGXFSZ at it";
const Limit half_a_frame{RLIMIT_FSIZE, frame_bytes / 2};

// The input is /dev/zero; the output, "alias", a second node of it.
const auto output_another_node_of_dev_zero = [](const fs::path& dir) {
  struct stat zero {};
  if (stat("/dev/zero", &zero) != 0 || mknod((dir / "alias").c_str(), S_IFCHR | 0600, zero.st_rdev) != 0) {
    throw Skip{"cannot make a node for /dev/zero here (needs root)"};
  }
  fs::create_symlink("/dev/zero", dir / "yuv.yuv");
  fs::create_symlink("alias", dir / "yuv2.yuv");
};

// The input is a loop device on "../elsewhere.yuv", which holds a frame; the
// output, a name for that file.
const auto input_a_loop_device_output_its_file = [](const fs::path& dir) {
  write_file(elsewhere(dir), good_frame);
  fs::create_symlink(attach_loop_device(elsewhere(dir)), dir / "yuv.yuv");
  fs::create_symlink("../elsewhere.yuv", dir / "yuv2.yuv");
};
const auto output_the_loop_device_on_the_input = [](const fs::path& dir) {
  write_file(dir / "yuv.yuv", good_frame);
  fs::create_symlink(attach_loop_device(dir / "yuv.yuv"), dir / "yuv2.yuv");
};
// The output is a second node, "alias", of the input's loop device.
const auto output_another_node_of_the_input = [](const fs::path& dir) {
  write_file(elsewhere(dir), good_frame);
  const std::string name = attach_loop_device(elsewhere(dir));
  block_node(dir / "alias", device_numbers(name));
  fs::create_symlink(name, dir / "yuv.yuv");
  fs::create_symlink("alias", dir / "yuv2.yuv");
};
// The input is a loop device on all of "../elsewhere.yuv"; the output, one on
// the same file from 1 MiB in, inside the input's range.
const auto output_a_loop_device_inside_the_input = [](const fs::path& dir) {
  write_file(elsewhere(dir), good_frame + good_frame);
  fs::create_symlink(attach_loop_device(elsewhere(dir)), dir / "yuv.yuv");
  fs::create_symlink(attach_loop_device(elsewhere(dir), "--offset 1048576"), dir / "yuv2.yuv");
};

// ---- Layers of storage ---------------------------------------------------

// "../elsewhere.yuv" holds two frames; loop device A is on it, and B on A.
// `input` and `output` each name "file", "A", "B" or "alias", a second node of A.
Stage loop_on_loop(const char* input, const char* output) {
  return [=](const fs::path& dir) {
    write_file(elsewhere(dir), good_frame + good_frame);
    const std::string a = attach_loop_device(elsewhere(dir));
    const std::string b = attach_loop_device(a);
    const auto name = [&](std::string_view which) -> fs::path {
      if (which == "file") return "../elsewhere.yuv";
      if (which == "A") return a;
      if (which == "B") return b;
      if (!fs::exists(dir / "alias")) block_node(dir / "alias", device_numbers(a));
      return "alias";
    };
    fs::create_symlink(name(input), dir / "yuv.yuv");
    fs::create_symlink(name(output), dir / "yuv2.yuv");
  };
}

// A filesystem of `type` made by `make` in `image` (`size` bytes, sparse),
// mounted from a loop device on "mounted" beside it, without access times.
// Returns the loop device.
std::string mount_an_image(const fs::path& image, std::uintmax_t size, const char* type, const std::string& make) {
  write_file(image, "");
  fs::resize_file(image, size);
  if (std::system((make + " " + quoted(image.string()) + " >/dev/null 2>&1").c_str()) != 0) {
    throw Skip{"cannot make a " + std::string(type) + " filesystem here (" + make + ")"};
  }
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
  if (mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOATIME, nullptr) != 0) {
    throw Skip{"cannot remount " + mounted.string() + " read-only here: " + std::strerror(errno)};
  }
}

const std::string make_ext2 = "mkfs.ext2 -q -F";
const std::string make_btrfs = "mkfs.btrfs -q -f";  // Debian: btrfs-progs
constexpr std::uintmax_t btrfs_size = std::uintmax_t{128} << 20;  // room above its smallest

// A file on a filesystem in "../elsewhere.yuv", mounted on "../mounted",
// holds a frame as "yuv.yuv", the input. The output: "image" (that file),
// "device" (the loop device it is mounted from), "another device" (a second
// loop device on the image) or "beside" (a new file in the scratch directory).
Stage input_on_an_image(const char* type, const std::string& make, std::uintmax_t size, const char* output) {
  return [=](const fs::path& dir) {
    const std::string device = mount_an_image(elsewhere(dir), size, type, make);
    const fs::path mounted = dir.parent_path() / "mounted";
    write_file(mounted / "yuv.yuv", good_frame);
    make_read_only(mounted);
    fs::create_symlink("../mounted/yuv.yuv", dir / "yuv.yuv");
    const std::string_view which = output;
    if (which == "image") fs::create_symlink("../elsewhere.yuv", dir / "yuv2.yuv");
    if (which == "device") fs::create_symlink(device, dir / "yuv2.yuv");
    if (which == "another device") fs::create_symlink(attach_loop_device(elsewhere(dir)), dir / "yuv2.yuv");
  };
}

// The input is "../elsewhere.yuv", an ext2 image mounted writable on
// "../mounted"; the output, a link to "yuv2.yuv" there, not made yet. Making
// it would write the image: afterwards nothing there may have changed.
const auto output_made_inside_the_input = [](const fs::path& dir) {
  mount_an_image(elsewhere(dir), 4 << 20, "ext2", make_ext2);
  const fs::path mounted = dir.parent_path() / "mounted";
  const int handle = open(mounted.c_str(), O_RDONLY | O_DIRECTORY);
  if (handle < 0 || syncfs(handle) != 0) throw Skip{"cannot flush " + mounted.string()};
  close(handle);
  fs::create_symlink("../elsewhere.yuv", dir / "yuv.yuv");
  fs::create_symlink("../mounted/yuv2.yuv", dir / "yuv2.yuv");
  const auto written = fs::last_write_time(mounted);
  undo.push_back([mounted, written] {
    EXPECT_FALSE(fs::exists(mounted / "yuv2.yuv")) << "the output was made inside the input";
    EXPECT_TRUE(fs::last_write_time(mounted) == written) << "a file was made and removed inside the input";
  });
};

// An overlay on "../merged": "../lower" below, holding a frame as "f", and
// "../upper" above. `input` and `output` are each "merged" or "lower", for
// that layer's "f".
Stage on_an_overlay(const char* input, const char* output) {
  return [=](const fs::path& dir) {
    if (const auto refused = host_change_refused("mounts an overlay")) throw Skip{*refused};
    const fs::path base = dir.parent_path();
    for (const char* layer : {"lower", "upper", "overlay-work", "merged"}) fs::create_directory(base / layer);
    write_file(base / "lower" / "f", good_frame);
    const std::string options = "lowerdir=" + (base / "lower").string() + ",upperdir=" + (base / "upper").string() +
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

// "../mirror" shows "../orig" through bindfs, a FUSE program: the input is
// "f" in the mirror, the output the same file in the original.
const auto output_under_the_inputs_fuse = [](const fs::path& dir) {
  if (const auto refused = host_change_refused("mounts a FUSE filesystem")) throw Skip{*refused};
  if (geteuid() != 0) throw Skip{"mounting bindfs here needs root"};
  const fs::path base = dir.parent_path();
  fs::create_directory(base / "orig");
  fs::create_directory(base / "mirror");
  write_file(base / "orig" / "f", good_frame);
  const std::string command = "bindfs " + quoted((base / "orig").string()) + " " + quoted((base / "mirror").string());
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw Skip{"cannot mount a FUSE filesystem here (bindfs; Debian: bindfs)"};
  }
  undo.push_back([mirror = base / "mirror"] {
    if (umount2(mirror.c_str(), MNT_DETACH) != 0) ADD_FAILURE() << "cannot unmount " << mirror;
  });
  fs::create_symlink("../mirror/f", dir / "yuv.yuv");
  fs::create_symlink("../orig/f", dir / "yuv2.yuv");
};

// The same layers, for an overlay that the program's own user namespace
// mounts (wrapped_in: in_an_overlay_namespace), which needs no privilege;
// outside it, "../merged" stays an empty directory.
const auto overlay_layers = [](const char* input, const char* output) {
  return [=](const fs::path& dir) {
    if (std::system("unshare --user --map-root-user --mount true >/dev/null 2>&1") != 0) {
      throw Skip{"no user namespace with a mount namespace of its own here (unshare)"};
    }
    const fs::path base = dir.parent_path();
    for (const char* layer : {"lower", "upper", "overlay-work", "merged"}) fs::create_directory(base / layer);
    write_file(base / "lower" / "f", good_frame);
    // The overlay leaves its work directory without permissions, which only root may remove as it is.
    undo.push_back([work = base / "overlay-work" / "work"] {
      std::error_code ignored;
      fs::permissions(work, fs::perms::owner_all, fs::perm_options::add, ignored);
    });
    fs::create_symlink(std::string("../") + input + "/f", dir / "yuv.yuv");
    fs::create_symlink(std::string("../") + output + "/f", dir / "yuv2.yuv");
  };
};
const std::vector<std::string> in_an_overlay_namespace = {
    "unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
    "mount -t overlay overlay -o lowerdir=../lower,upperdir=../upper,workdir=../overlay-work ../merged && "
    "exec \"$0\""};
// The lower layer still holds the input; and with `written`, the upper layer the frame.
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

// Where the disk of on_a_partitioned_disk is kept.
enum class DiskImage {
  elsewhere,          // "../elsewhere.yuv", in the checks' sight
  out_of_sight,       // "../disk.img", for a run that writes it
  behind_a_line_end,  // "../disk\nimage"
  // "../disk.img", with a second name "../elsewhere.yuv"; then "../disk.img"
  // is removed, so the loop driver knows the file by a deleted name.
  name_deleted,
};

// An 8 MiB disk, a loop device on a file, partitioned at 1 MiB and 3 MiB into
// two of 2 MiB, each holding a frame. Its nodes are made in the directory as
// "disk", "part1" and "part2", and `input` and `output` name one of them, or
// "image" for the file. The partitions are added by hand: a kernel may read
// no partition table at all.
Stage on_a_partitioned_disk(const char* input, const char* output, DiskImage kept = DiskImage::elsewhere) {
  return [=](const fs::path& dir) {
    const fs::path base = dir.parent_path();
    const fs::path image = kept == DiskImage::elsewhere          ? elsewhere(dir)
                           : kept == DiskImage::behind_a_line_end ? base / "disk\nimage"
                                                                 : base / "disk.img";
    constexpr std::size_t mib = std::size_t{1} << 20;
    std::string disk(8 * mib, '\0');
    disk.replace(0, frame_bytes, random_frame(frame_bytes, 4));
    disk.replace(1 * mib, frame_bytes, good_frame);
    disk.replace(3 * mib, frame_bytes, random_frame(frame_bytes, 3));
    write_file(image, disk);
    const std::string name = attach_loop_device(image, "--partscan");
    fs::path image_name = image;
    if (kept == DiskImage::name_deleted) {
      fs::create_hard_link(image, elsewhere(dir));
      fs::remove(image);
      image_name = elsewhere(dir);
    }
    const std::string sys = "/sys/block/" + fs::path(name).filename().string();
    for (const char* number : {"1", "2"}) {
      const std::string sectors = number == std::string_view("1") ? " 2048 4096" : " 6144 4096";
      if (std::system(("addpart " + name + " " + number + sectors + " 2>/dev/null").c_str()) != 0) {
        throw Skip{"cannot add partitions to " + name + " here (addpart)"};
      }
    }
    block_node(dir / "disk", device_numbers(name));
    for (const char* number : {"1", "2"}) {
      const std::string part = fs::path(name).filename().string() + "p" + number;
      block_node(dir / (std::string("part") + number), read_file(sys + "/" + part + "/dev"));
    }
    const auto target = [&](std::string_view which) { return which == "image" ? image_name : fs::path(which); };
    fs::create_symlink(target(input), dir / "yuv.yuv");
    fs::create_symlink(target(output), dir / "yuv2.yuv");
  };
}

// A frame on loop device A of "../disk.img" (its first 2 MiB), converted
// into loop device B of the same file (from 4 MiB on): side by side.
const auto loop_devices_side_by_side = [](const fs::path& dir) {
  const fs::path image = dir.parent_path() / "disk.img";
  std::string disk(8 << 20, '\0');
  disk.replace(0, frame_bytes, good_frame);
  write_file(image, disk);
  fs::create_symlink(attach_loop_device(image, "--sizelimit 2097152"), dir / "yuv.yuv");
  fs::create_symlink(attach_loop_device(image, "--offset 4194304"), dir / "yuv2.yuv");
};

// Hides /sys from the program: no layer of a device can be followed.
const std::vector<std::string> without_sys = {"unshare", "--mount", "sh", "-c",
                                              "mount -t tmpfs none /sys && exec \"$0\""};

// The output, through its link, holds the converted frame at its start.
void holds_the_frame(const fs::path& dir, const std::string& nv12) {
  const std::string written = read_file(dir / "yuv2.yuv");
  EXPECT_TRUE(same_bytes(written.substr(0, frame_bytes), reference::i420_from(nv12))) << "yuv2.yuv";
}

// A file on another filesystem, /dev/shm, for `name` to link to; removed after.
std::function<void(const fs::path&)> on_dev_shm(const char* name, std::optional<std::string> bytes) {
  return [=](const fs::path& dir) {
    const fs::path shm = "/dev/shm";
    struct stat here {};
    struct stat there {};
    if (stat(shm.c_str(), &there) != 0 || stat(dir.c_str(), &here) != 0 || here.st_dev == there.st_dev) {
      throw Skip{"no /dev/shm on a filesystem of its own here"};
    }
    const fs::path file = shm / ("nv12toi420-test-" + std::to_string(getpid()) + "-" + name);
    if (bytes) write_file(file, *bytes);
    undo.push_back([file] { fs::remove(file); });
    fs::create_symlink(file, dir / name);
  };
}

const Case cases[] = {
    // Complete runs.
    {.name = "ConvertsAFrame", .stage = input(good_frame), .afterwards = Afterwards::converted, .status = 0},
    {.name = "PassesLineEndAndEndOfFileBytesUnchanged",
     .stage = input(line_end_frame()),
     .afterwards = Afterwards::converted,
     .status = 0},
    {.name = "ConvertsOnlyTheFirstFrameOfALongerInput",
     .stage = input(good_frame + random_frame(frame_bytes / 3, 2)),
     .afterwards = Afterwards::converted,
     .status = 0},
    {.name = "ConvertsTheFirstFrameOfAnInputPast4GiB",
     .stage = [](const fs::path& dir) { huge_sparse(good_frame)(dir / "yuv.yuv"); },
     .afterwards = Afterwards::converted,
     .status = 0},
    {.name = "ReplacesALongerOutputWithExactlyOneFrame",
     .stage = with_output(input(good_frame), old_output),
     .afterwards = Afterwards::converted,
     .status = 0},
    {.name = "ReplacesAnOutputPast4GiBWithExactlyOneFrame",
     .stage = with_output(input(good_frame), huge_sparse(std::string(frame_bytes, '\xEE'))),
     .afterwards = Afterwards::converted,
     .status = 0},
    {.name = "StreamsTheFrameThroughALinkToStandardOutput",
     .stage = with_output(input(good_frame),
                          [](const fs::path& path) { fs::create_symlink("/dev/stdout", path); }),
     .out = reference::i420_from(good_frame),
     .afterwards = Afterwards::untouched,
     .status = 0,
     .linux_only = "/dev/stdout is a Linux device"},
    {.name = "IgnoresArguments",
     .stage = input(good_frame),
     .afterwards = Afterwards::converted,
     .status = 0,
     .args = {"-h", "--output", "other.yuv", "yuv.yuv"}},

    // The input fails: nothing is written.
    {.name = "ReportsAMissingInput",
     .stage = nothing,
     .out = "Input file can not open!\n",
     .afterwards = Afterwards::absent},
    {.name = "KeepsTheOldOutputWhenTheInputIsMissing",
     .stage = with_output(nothing, old_output),
     .out = "Input file can not open!\n",
     .afterwards = Afterwards::untouched},
    {.name = "ReportsAnEmptyInput",
     .stage = input(""),
     .out = "Input file is too short!\n",
     .afterwards = Afterwards::absent},
    {.name = "ReportsALumaOnlyInput",
     .stage = input(good_frame.substr(0, luma_bytes)),
     .out = "Input file is too short!\n",
     .afterwards = Afterwards::absent},
    {.name = "ReportsAnInputOneByteShort",
     .stage = with_output(input(good_frame.substr(0, frame_bytes - 1)), old_output),
     .out = "Input file is too short!\n",
     .afterwards = Afterwards::untouched},
    {.name = "ReportsAnUnreadableInput",
     .stage = with_output([](const fs::path& dir) { fs::create_directory(dir / "yuv.yuv"); }, old_output),
     .out = "Input file can not read!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "Windows refuses to open a directory, which is the missing-input case"},

    // The output would be the input: refused before anything is written.
    {.name = "RefusesAnOutputLinkedToTheInput",
     .stage =
         with_output(input(good_frame), [](const fs::path& path) { fs::create_symlink("yuv.yuv", path); }),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched},
    {.name = "RefusesAnInputLinkedToTheOutput",
     .stage =
         [](const fs::path& dir) {
           write_file(dir / "yuv2.yuv", good_frame);
           fs::create_symlink("yuv2.yuv", dir / "yuv.yuv");
         },
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched},
    {.name = "RefusesAnOutputThatIsAHardLinkOfTheInput",
     .stage = with_output(
         input(good_frame),
         [](const fs::path& path) { fs::create_hard_link(path.parent_path() / "yuv.yuv", path); }),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched},
    {.name = "RefusesOneDeviceAsBothFiles",
     .stage = both_to("/dev/zero"),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "/dev/zero is a Linux device"},
    {.name = "RefusesOneLoopDeviceAsBothFiles",
     .stage = both_to_a_loop_device(good_frame),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .elsewhere = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    // A device is what it names, and shares its content with what it is on.
    {.name = "RefusesAnOutputThatIsTheLoopDevicesBackingFile",
     .stage = input_a_loop_device_output_its_file,
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    {.name = "RefusesAnOutputThatIsTheLoopDeviceOnTheInput",
     .stage = output_the_loop_device_on_the_input,
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    {.name = "RefusesAnOutputThatIsAnotherNodeOfTheInputsDevice",
     .stage = output_another_node_of_the_input,
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    {.name = "RefusesAnOutputThatIsAnotherNodeOfTheInputsCharacterDevice",
     .stage = output_another_node_of_dev_zero,
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "/dev/zero is a Linux device"},
    {.name = "RefusesAnOutputThatIsALoopDeviceInsideTheInputsFile",
     .stage = output_a_loop_device_inside_the_input,
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    {.name = "RefusesAnOutputThatIsTheDiskUnderTheInputsFilesystem",
     .stage = input_on_an_image("ext2", make_ext2, 4 << 20, "device"),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    {.name = "RefusesAnOutputThatIsTheWholeDiskOfTheInputPartition",
     .stage = on_a_partitioned_disk("part1", "disk"),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    {.name = "RefusesAnOutputThatIsAPartitionOfTheInputDisk",
     .stage = on_a_partitioned_disk("disk", "part2"),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    {.name = "WritesAPartitionBesideTheInputPartition",
     .stage = on_a_partitioned_disk("part1", "part2", DiskImage::out_of_sight),
     .afterwards = Afterwards::untouched,
     .status = 0,
     .linux_only = "loop devices are Linux's",
     .also = holds_the_frame},
    // However deep the layers, and whichever way round.
    {.name = "RefusesAnOutputThatIsALoopDeviceOnALoopDeviceOnTheInput",
     .stage = loop_on_loop("file", "B"),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    {.name = "RefusesAnOutputThatIsTheFileUnderTheInputsLoopDeviceOnALoopDevice",
     .stage = loop_on_loop("B", "file"),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    {.name = "RefusesAnOutputThatIsALoopDeviceOnAnotherNodeOfTheInput",
     .stage = loop_on_loop("alias", "B"),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    {.name = "WritesALoopDeviceBesideTheInputLoopDeviceOnOneFile",
     .stage = loop_devices_side_by_side,
     .afterwards = Afterwards::untouched,
     .status = 0,
     .linux_only = "loop devices are Linux's",
     .also = holds_the_frame},
    {.name = "RefusesAnOutputThatIsAPartitionOfALoopDeviceOnTheInput",
     .stage = on_a_partitioned_disk("image", "part1"),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    {.name = "RefusesAPartitionOfALoopDeviceOnTheInputBehindALineEnd",
     .stage = on_a_partitioned_disk("image", "part1", DiskImage::behind_a_line_end),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    // What cannot be followed counts as shared.
    {.name = "RefusesAPartitionOfALoopDeviceOnTheInputWithoutSys",
     .stage = on_a_partitioned_disk("image", "part1"),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's",
     .wrapped_in = without_sys},
    {.name = "RefusesAPartitionOfALoopDeviceOnTheInputUnderADeletedName",
     .stage = on_a_partitioned_disk("image", "part1", DiskImage::name_deleted),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    // A file, and the image of the filesystem it is in.
    {.name = "RefusesAnOutputThatIsTheImageOfTheInputsFilesystem",
     .stage = input_on_an_image("ext2", make_ext2, 4 << 20, "image"),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    {.name = "RefusesToMakeTheOutputInsideTheFilesystemTheInputIsTheImageOf",
     .stage = output_made_inside_the_input,
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    // btrfs names no device for its files: any device may hold them.
    {.name = "RefusesAnOutputThatIsADeviceUnderTheInputsBtrfs",
     .stage = input_on_an_image("btrfs", make_btrfs, btrfs_size, "another device"),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    {.name = "RefusesAnOutputThatIsTheImageOfTheInputsBtrfs",
     .stage = input_on_an_image("btrfs", make_btrfs, btrfs_size, "image"),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "loop devices are Linux's"},
    {.name = "WritesAFileBesideTheInputsBtrfs",
     .stage = input_on_an_image("btrfs", make_btrfs, btrfs_size, "beside"),
     .status = 0,
     .linux_only = "loop devices are Linux's"},
    // An overlay: its lower layer shows through until the file is written.
    {.name = "RefusesAnOutputThatIsTheInputsLowerLayer",
     .stage = on_an_overlay("merged", "lower"),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "overlays are Linux's"},
    {.name = "WritesTheOverlayOverTheInputsLowerLayer",
     .stage = on_an_overlay("lower", "merged"),
     .afterwards = Afterwards::untouched,
     .status = 0,
     .linux_only = "overlays are Linux's",
     .also = holds_the_frame},
    {.name = "RefusesAnOutputThatIsTheInputsLowerLayerInAUserNamespace",
     .stage = overlay_layers("merged", "lower"),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "overlays are Linux's",
     .wrapped_in = in_an_overlay_namespace,
     .also = layers_afterwards(false)},
    {.name = "WritesTheOverlayOverTheInputsLowerLayerInAUserNamespace",
     .stage = overlay_layers("lower", "merged"),
     .afterwards = Afterwards::untouched,
     .status = 0,
     .linux_only = "overlays are Linux's",
     .wrapped_in = in_an_overlay_namespace,
     .also = layers_afterwards(true)},
    // FUSE shows no storage at all: it may be kept in any file.
    {.name = "RefusesAnOutputOnOtherStorageThanTheInputsFuse",
     .stage = output_under_the_inputs_fuse,
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "FUSE is Linux's"},
    // Plain files on two filesystems.
    {.name = "ConvertsAnInputOnAnotherFilesystem",
     .stage = [](const fs::path& dir) { on_dev_shm("yuv.yuv", good_frame)(dir); },
     .status = 0,
     .linux_only = "/dev/shm is Linux's"},
    {.name = "ConvertsIntoAnOutputOnAnotherFilesystem",
     .stage = with_output(input(good_frame),
                          [](const fs::path& path) { on_dev_shm("yuv2.yuv", std::nullopt)(path.parent_path()); }),
     .afterwards = Afterwards::untouched,
     .status = 0,
     .linux_only = "/dev/shm is Linux's",
     .also = holds_the_frame},
    {.name = "RefusesOneFifoAsBothFiles",
     .stage = [](const fs::path& dir) { fs::create_symlink("yuv.yuv", dir / "yuv2.yuv"); },
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "FIFOs are POSIX",
     .feed = Feed{good_frame}},
    {.name = "RefusesAnOutputMadeTheInputWhileItIsOpened",
     .stage = with_output(input(good_frame), old_output),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::link_to_input,
     .inject = {{"openat", "yuv2.yuv", "delay_enter=1s"}},
     .meanwhile = make_the_output_the_input_during_its_open},
    {.name = "RefusesAnOutputWhoseIdentityCannotBeRead",
     .stage = with_output(input(good_frame), old_output),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .inject = {{"%%stat", "yuv2.yuv", "error=EPERM", "1+"}}},
    {.name = "RemovesTheOutputItCreatedWhenItsIdentityCannotBeRead",
     .stage = input(good_frame),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::absent,
     .inject = {{"%%stat", "yuv2.yuv", "error=EPERM", "3"}}},
    {.name = "RefusesAHardLinkOfTheInputWhenNeitherFileCanBeLookedAt",
     .stage = with_output(
         input(good_frame),
         [](const fs::path& path) { fs::create_hard_link(path.parent_path() / "yuv.yuv", path); }),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .inject = {{"%%stat", nullptr, "error=EPERM", "1+"}}},

    // The output fails.
    {.name = "ReportsAnOutputThatCannotBeOpened",
     .stage = with_output(input(good_frame), a_directory),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched},
    {.name = "ReportsAFullDisk",
     .stage = with_output(input(good_frame), full_disk),
     .out = "Output file can not write!\n",
     .afterwards = Afterwards::untouched},
    {.name = "RemovesAnOutputCutShortByTheFileSizeLimit",
     .stage = with_output(input(good_frame), old_output),
     .out = "Output file can not write!\n",
     .afterwards = Afterwards::absent,
     .limit = half_a_frame,
     .linux_only = file_size_limit},
    {.name = "EmptiesTheFileALinkedOutputLeadsTo",
     .stage = with_output(input(good_frame), link_to_elsewhere),
     .out = "Output file can not write!\n",
     .afterwards = Afterwards::untouched,
     .elsewhere = Afterwards::emptied,
     .limit = half_a_frame,
     .linux_only = file_size_limit},
    {.name = "EmptiesAnOutputWithOtherHardLinks",
     .stage = with_output(input(good_frame), hard_link_of_elsewhere),
     .out = "Output file can not write!\n",
     .afterwards = Afterwards::absent,
     .elsewhere = Afterwards::emptied,
     .limit = half_a_frame,
     .linux_only = file_size_limit},
    {.name = "EmptiesAnOutputThatCannotBeRemoved",
     .stage = with_output(input(good_frame), fixed_in_a_read_only_directory),
     .out = "Output file can not write!\n",
     .afterwards = Afterwards::emptied,
     .limit = half_a_frame,
     .unprivileged = true,
     .linux_only = file_size_limit},

    // Standard output is gone: the line is lost, the status is not.
    {.name = "FailsWithStandardOutputClosed",
     .stage = nothing,
     .afterwards = Afterwards::absent,
     .stdout_to = Stdout::closed},
    {.name = "FailsWithStandardOutputAClosedPipe",
     .stage = nothing,
     .afterwards = Afterwards::absent,
     .stdout_to = Stdout::closed_pipe},
    {.name = "FailsToWriteWithStandardOutputAClosedPipe",
     .stage = with_output(input(good_frame), old_output),
     .afterwards = Afterwards::absent,
     .limit = half_a_frame,
     .stdout_to = Stdout::closed_pipe,
     .linux_only = file_size_limit},

    {.name = "EmptiesAFileItMadeWithoutWritePermission",
     .stage = with_output(input(good_frame),
                          [](const fs::path& path) { fs::create_symlink("../elsewhere.yuv", path); }),
     .out = "Output file can not write!\n",
     .afterwards = Afterwards::untouched,
     .elsewhere = Afterwards::emptied,
     .limit = half_a_frame,
     .unprivileged = true,
     .linux_only = file_size_limit,
     .umask = 0222},
    {.name = "RemovesAnOutputCutShortByAFullDisk",
     .stage = input(good_frame),
     .out = "Output file can not write!\n",
     .afterwards = Afterwards::absent,
     .small_disk = true},

    // FIFOs as input.
    {.name = "ConvertsAFifoFedInSmallPieces",
     .stage = nothing,
     .afterwards = Afterwards::converted,
     .status = 0,
     .linux_only = "FIFOs are POSIX",
     .feed = Feed{good_frame}},
    {.name = "ReportsAFifoWhoseWriterStopsShort",
     .stage = with_output(nothing, old_output),
     .out = "Input file is too short!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "FIFOs are POSIX",
     .feed = Feed{good_frame.substr(0, frame_bytes / 2)}},

    // Every call on either file failed in turn, with errors the kernel gives.
    {.name = "ReportsAnInputOpenThatFails",
     .stage = with_output(input(good_frame), old_output),
     .out = "Input file can not open!\n",
     .afterwards = Afterwards::untouched,
     .status = 1,
     .inject = {{"openat", "yuv.yuv", "error=*", "1"}},
     .each = {{"EACCES"}, {"EMFILE"}}},
    {.name = "ReportsAFailedLumaRead",
     .stage = with_output(input(good_frame), old_output),
     .out = "Input file can not read!\n",
     .afterwards = Afterwards::untouched,
     .status = 1,
     .inject = {{"read", "yuv.yuv", "error=EIO", "1"}}},
    {.name = "ReportsAFailedChromaRead",
     .stage = with_output(input(good_frame), old_output),
     .out = "Input file can not read!\n",
     .afterwards = Afterwards::untouched,
     .status = 1,
     .inject = {{"read", "yuv.yuv", "error=EIO", "2"}}},
    {.name = "ConvertsDespiteAFailedCloseOfTheInput",
     .stage = with_output(input(good_frame), old_output),
     .out = "",
     .afterwards = Afterwards::converted,
     .status = 0,
     .inject = {{"close", "yuv.yuv", "error=EIO", "1"}}},
    {.name = "RefusesWhenTheInputsIdentityCannotBeRead",
     .stage = with_output(input(good_frame), old_output),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .status = 1,
     .inject = {{"%%stat", "yuv.yuv", "error=EPERM", "1+"}}},
    {.name = "ReportsAReadOnlyFilesystemAtTheOutputsOpen",
     .stage = with_output(input(good_frame), old_output),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .status = 1,
     .inject = {{"openat", "yuv2.yuv", "error=EROFS", "1"}}},
    {.name = "ReportsAnOutputOpenThatFails",
     .stage = with_output(input(good_frame), old_output),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched,
     .status = 1,
     .inject = {{"openat", "yuv2.yuv", "error=*", "2"}},
     .each = {{"EACCES"}, {"ENFILE"}}},
    {.name = "RemovesTheOutputWhenEmptyingItFails",
     .stage = with_output(input(good_frame), old_output),
     .out = "Output file can not write!\n",
     .afterwards = Afterwards::absent,
     .status = 1,
     .inject = {{"/^ftruncate", "yuv2.yuv", "error=EIO", "1"}}},
    {.name = "RemovesTheOutputAfterAWriteFails",
     .stage = with_output(input(good_frame), old_output),
     .out = "Output file can not write!\n",
     .afterwards = Afterwards::absent,
     .status = 1,
     .inject = {{"write", "yuv2.yuv", "error=*", "1"}},
     .each = {{"ENOSPC"}, {"EDQUOT"}, {"EFBIG"}, {"EIO"}}},
    {.name = "RemovesTheOutputWhenNoSpareHandleIsLeft",
     .stage = with_output(input(good_frame), old_output),
     .out = "Output file can not write!\n",
     .afterwards = Afterwards::absent,
     .status = 1,
     .inject = {{"dup", "yuv2.yuv", "error=EMFILE", "1"}}},
    {.name = "RemovesTheOutputAfterItsCloseFails",
     .stage = with_output(input(good_frame), old_output),
     .out = "Output file can not write!\n",
     .afterwards = Afterwards::absent,
     .status = 1,
     .inject = {{"close", "yuv2.yuv", "error=*", "1"}},
     .each = {{"EIO"}, {"EDQUOT"}}},
    // The cleanup's own calls fail: the name stays, the frame does not.
    {.name = "EmptiesTheOutputWhenItsRemovalFails",
     .stage = with_output(input(good_frame), old_output),
     .out = "Output file can not write!\n",
     .afterwards = Afterwards::emptied,
     .inject = {{"write", "yuv2.yuv", "error=ENOSPC"}, {"/^unlink", "yuv2.yuv", "error=EACCES"}}},
    {.name = "KeepsANameItCannotLookAtEmptied",
     .stage = with_output(input(good_frame), old_output),
     .out = "Output file can not write!\n",
     .afterwards = Afterwards::emptied,
     // Cut short at 512,000 bytes (ulimit -f 500). The look by name and at the
     // output's handle pass; every look after them fails, the cleanup's own:
     // it empties the file on what it saw at the open.
     .limit = Limit{RLIMIT_FSIZE, 500 * 1024},
     .linux_only = file_size_limit,
     .inject = {{"%%stat", "yuv2.yuv", "error=EPERM", "3+"}}},

    // Interrupted: killed by the same signal, with no part of a frame left.
    {.name = "LeavesNoPartOfAFrameAfterASignalDuringTheWrite",
     .stage = with_output(input(good_frame), old_output),
     .afterwards = Afterwards::absent,
     .inject = {{"write", "yuv2.yuv", "signal=*"}},
     .each = ending_signals},
    {.name = "LeavesNoPartOfAFrameAfterASignalDuringAFailedClose",
     .stage = with_output(input(good_frame), old_output),
     .afterwards = Afterwards::absent,
     .inject = {{"close", "yuv2.yuv", "error=EIO:signal=*"}},
     .each = ending_signals},
    // A close that succeeded cannot be taken back: the frame in it is whole.
    {.name = "KeepsTheWholeFrameAfterASignalDuringASuccessfulClose",
     .stage = with_output(input(good_frame), old_output),
     .afterwards = Afterwards::converted,
     .inject = {{"close", "yuv2.yuv", "signal=*"}},
     .each = ending_signals},
    {.name = "KeepsTheWholeFrameAfterASignalAsItsCloseReturns",
     .stage = with_output(input(good_frame), old_output),
     .afterwards = Afterwards::converted,
     .status = 128 + SIGTERM,
     // The close is done; the signal comes while strace holds back its return.
     .inject = {{"close", "yuv2.yuv", "delay_exit=300000"}},
     .meanwhile = signal_once_traced("(DELAYED)", SIGTERM)},
    // A second signal while the cleanup runs, of the same kind or another,
    // waits for it: the output still goes, and the first signal ends the run.
    // The cleanup's emptying (the second; the first is before the write) is
    // held back while the second signal is sent.
    {.name = "FinishesTheCleanupThroughASecondCopyOfItsSignal",
     .stage = with_output(input(good_frame), old_output),
     .afterwards = Afterwards::absent,
     .status = 128 + SIGTERM,
     .inject = {{"write", "yuv2.yuv", "signal=SIGTERM"},
                {"/^ftruncate", "yuv2.yuv", "delay_enter=300000", "2"}},
     .meanwhile = signal_once_traced("--- SIGTERM {", SIGTERM)},
    {.name = "FinishesTheCleanupThroughAnotherSignal",
     .stage = with_output(input(good_frame), old_output),
     .afterwards = Afterwards::absent,
     .status = 128 + SIGTERM,
     .inject = {{"write", "yuv2.yuv", "signal=SIGTERM"},
                {"/^ftruncate", "yuv2.yuv", "delay_enter=300000", "2"}},
     .meanwhile = signal_once_traced("--- SIGTERM {", SIGINT)},
    {.name = "RemovesTheNewOutputAfterASignalAtItsCreation",
     .stage = input(good_frame),
     .afterwards = Afterwards::absent,
     .inject = {{"openat", "yuv2.yuv", "signal=*"}},
     .each = ending_signals},
    {.name = "KeepsTheOldOutputAfterASignalAtItsOpen",
     .stage = with_output(input(good_frame), old_output),
     .afterwards = Afterwards::untouched,
     // The first open only tries to create it.
     .inject = {{"openat", "yuv2.yuv", "signal=*", "2"}},
     .each = ending_signals},
    {.name = "EndsAtASignalWhileWaitingForTheOutputFifosReader",
     .stage = with_output(input(good_frame),
                          [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }),
     .afterwards = Afterwards::untouched,
     .status = 128 + SIGTERM,
     // The open that waits, for a reader that never comes.
     .inject = {{"openat", "yuv2.yuv", "signal=SIGTERM", "2"}}},
    {.name = "KeepsTheOldOutputAfterASignalBeforeItsOpen",
     .stage = with_output(input(good_frame), old_output),
     .afterwards = Afterwards::untouched,
     .status = 128 + SIGINT,
     .inject = {{"read", "yuv.yuv", "signal=SIGINT"}}},
    {.name = "KeepsTheWholeFrameAfterASignalOnceItIsClosed",
     .stage = with_output(input(good_frame), old_output),
     .afterwards = Afterwards::converted,
     .status = 128 + SIGTERM,
     // The second close is of the spare handle, after the output is complete.
     .inject = {{"close", "yuv2.yuv", "signal=SIGTERM", "2"}}},
    {.name = "KeepsTheWholeFrameThroughAHeldSignalDuringTheWrite",
     .stage = with_output(input(good_frame), old_output),
     .afterwards = Afterwards::converted,
     .inject = {{"write", "yuv2.yuv", "signal=*"}},
     .each = held_signals},
    {.name = "KeepsTheWholeFrameThroughAHeldSignalAtTheOutputsCreation",
     .stage = input(good_frame),
     .afterwards = Afterwards::converted,
     .inject = {{"openat", "yuv2.yuv", "signal=*"}},
     .each = held_signals},
    {.name = "LeavesNoPartOfAFrameAfterAHeldSignalDuringAFailedClose",
     .stage = with_output(input(good_frame), old_output),
     .afterwards = Afterwards::absent,
     .inject = {{"close", "yuv2.yuv", "error=EIO:signal=*"}},
     .each = held_signals},
    {.name = "LeavesAnIgnoredSIGHUPIgnored",
     .stage = with_output(input(good_frame), old_output),
     .afterwards = Afterwards::converted,
     .status = 0,
     .inject = {{"write", "yuv2.yuv", "signal=SIGHUP"}},
     .nohup = true},

    {.name = "ReportsThatTheBuffersCannotBeAllocated",
     .stage = input(good_frame),
     .out = "Out of memory!\n",
     .afterwards = Afterwards::absent,
     .limit = Limit{RLIMIT_DATA, 1 << 20},
     .linux_only = "needs a POSIX data-size limit"},
};

constexpr uid_t nobody = 65534;

// Why the injected faults cannot be staged here, or nothing if they can.
// strace may be missing, or unable to trace at all (a container without
// ptrace), so it is tried once: injecting a fault into a run of itself, it
// needs nothing else to be found.
const std::optional<std::string>& strace_unusable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    std::FILE* err = std::tmpfile();
    if (!err) return "cannot keep what strace reports";
    const pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      const int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(fileno(err), STDERR_FILENO) < 0) _exit(126);
      execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=getpid", "-e",
             "inject=getpid:error=ENOSYS:when=1", "strace", "-V", nullptr);
      _exit(127);
    }
    if (child < 0) {
      std::fclose(err);
      return "cannot start strace: " + std::string(std::strerror(errno));
    }
    setpgid(child, child);
    const std::optional<Ended> ended = wait_within_the_limit(child);
    std::rewind(err);
    char line[256] = {};
    if (!std::fgets(line, sizeof line, err)) line[0] = '\0';
    std::fclose(err);
    const std::string said(line, std::strcspn(line, "\n"));
    if (!ended) return "strace did not end within " + std::to_string(time_limit.count()) + " s";
    if (ended->status == 0) return std::nullopt;
    if (ended->status == 127) return "strace is not in PATH";
    return "strace cannot trace here (status " + std::to_string(ended->status) + "): " + said;
  }();
  return reason;
}

// The strace command line that injects the faults, tracing only the calls
// named, and only those on the one file named, into `trace`.
std::vector<std::string> injector(const std::vector<Injection>& inject, const fs::path& dir,
                                  const fs::path& trace) {
  std::vector<std::string> words = {"strace", "-f", "-qq", "-o", trace.string()};
  if (sanitized()) {
    // LeakSanitizer cannot run under ptrace; the other checks still do.
    const char* options = std::getenv("ASAN_OPTIONS");
    words.insert(words.end(),
                 {"-E", "ASAN_OPTIONS=" + std::string(options ? options : "") + ":detect_leaks=0"});
  }
  std::string calls;
  for (const Injection& fault : inject) {
    // Appended piece by piece: GCC 12 takes `"," + std::string(...)` here for
    // an overlapping copy (-Wrestrict, a false alarm), once inlined.
    if (!calls.empty()) calls += ',';
    calls += fault.call;
  }
  words.insert(words.end(), {"-e", "trace=" + calls});
  const std::vector<std::string> files = inject.front().file
                                             ? std::vector<std::string>{inject.front().file}
                                             : std::vector<std::string>{"yuv.yuv", "yuv2.yuv"};
  for (const std::string& file : files) {
    // A call names the file by its relative path; a descriptor resolves to the full one.
    words.insert(words.end(), {"-P", file, "-P", (fs::canonical(dir) / file).string()});
  }
  for (const Injection& fault : inject) {
    words.insert(words.end(),
                 {"-e", "inject=" + std::string(fault.call) + ":" + fault.action + ":when=" + fault.when});
  }
  return words;
}

// Whether every fault was injected, so that a case cannot pass because the
// program (or its C library) made no such call.
testing::AssertionResult all_injected(const std::vector<Injection>& inject, const fs::path& trace) {
  std::ifstream in(trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (const Injection& fault : inject) {
    const std::string_view action = fault.action;
    const std::string marker = action.starts_with("error=")    ? " (INJECTED)"
                               : action.starts_with("signal=") ? "--- " + std::string(action.substr(7)) + " {"
                                                               : " (DELAYED)";
    const auto count = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(marker) != std::string::npos;
    });
    if (count == 0) {
      return testing::AssertionFailure()
             << "strace never injected " << fault.call << ":" << fault.action << ":when=" << fault.when
             << " on " << (fault.file ? fault.file : "either file");
    }
  }
  return testing::AssertionSuccess();
}

// Standard error without the notes strace makes of its own (how it resolved a path).
std::string without_strace_notes(const std::string& err) {
  std::string kept;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("strace: Requested path ")) kept += line + "\n";
  }
  return kept;
}

// Writes `bytes` into the FIFO at `path` in pieces, once the program opens
// it, until they are all written or the run ends. Nothing here blocks, so the
// end of the run is seen however the program treats the FIFO.
void feed_fifo(std::stop_token run_ended, const fs::path& path, const std::string& bytes, std::size_t piece) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a reader gone is an error here, not death
  int fifo = -1;
  while ((fifo = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
         !run_ended.stop_requested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (fifo < 0) return;
  for (std::size_t done = 0; done < bytes.size() && !run_ended.stop_requested();) {
    const ssize_t wrote = write(fifo, bytes.data() + done, std::min(piece, bytes.size() - done));
    if (wrote < 0 && errno != EAGAIN) break;
    if (wrote < 0) {
      pollfd room{fifo, POLLOUT, 0};
      poll(&room, 1, 10);
      continue;
    }
    done += static_cast<std::size_t>(wrote);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(fifo);
}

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
    for (auto step = undo.rbegin(); step != undo.rend(); ++step) (*step)();
    undo.clear();
    if (base_.empty()) return;
    std::error_code failed;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, failed);
    fs::remove_all(base_, failed);
    if (failed) ADD_FAILURE() << "cannot remove " << base_ << ": " << failed.message();
  }

  void TestBody() override;
  void check(const char* what, const fs::path& path, Afterwards expected, const Entry& before,
             const std::string& nv12);

  fs::path trace_path() const { return base_ / "trace"; }

  const Case& case_;
  const Variant* variant_;  // or null, for a row without a list
  fs::path base_;
  fs::path dir_;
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
  }
}

void Run::TestBody() {
  const Case& c = case_;
  if (windows_program() && c.linux_only) GTEST_SKIP() << "Linux only: " << c.linux_only;
  if (c.limit && c.limit->resource == RLIMIT_DATA && sanitized()) {
    GTEST_SKIP() << "the sanitizers' own mappings do not fit a data-size limit";
  }
  if (c.limit && c.limit->resource == RLIMIT_DATA && under_qemu()) {
    GTEST_SKIP() << "qemu-user accepts a data-size limit but never applies it";
  }

  if (!c.inject.empty() && (!launcher.empty() || windows_program())) {
    GTEST_SKIP() << "faults are injected with strace into a native Linux program";
  }
  if (!c.inject.empty()) {
    if (const auto& unusable = strace_unusable()) {
      GTEST_SKIP() << "needs strace to inject its faults: " << *unusable;
    }
  }
  std::vector<Injection> inject = c.inject;
  if (variant_) {
    for (Injection& fault : inject) {
      if (const auto star = fault.action.find('*'); star != std::string::npos) {
        fault.action.replace(star, 1, variant_->injected.empty() ? variant_->name : variant_->injected);
      }
    }
  }
  const int status = variant_ && variant_->status ? *variant_->status : c.status;

  Launch run{.prefix = {},
             .args = c.args,
             .limit = c.limit,
             .stdout_to = c.stdout_to,
             .as_user = {},
             .umask = c.umask,
             .nohup = c.nohup};
  if (!inject.empty()) {
    run.prefix = injector(inject, dir_, trace_path());
  } else if (!launcher.empty()) {
    run.prefix = launcher;
  }
  if (!c.wrapped_in.empty() && (!launcher.empty() || windows_program())) {
    GTEST_SKIP() << "started through " << c.wrapped_in.front() << ", which runs a native Linux program";
  }
  run.prefix.insert(run.prefix.begin(), c.wrapped_in.begin(), c.wrapped_in.end());
  fs::path program_path = fs::absolute(program);
  if (c.unprivileged && geteuid() == 0) {
    // Root may remove files from any directory, so the case runs as nobody,
    // with a copy of the program that nobody can reach.
    if (!launcher.empty() && windows_program())
      GTEST_SKIP() << "Wine will not use a prefix another user owns";
    fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(program_path, base_ / program_path.filename());
    program_path = base_ / program_path.filename();
    run.as_user = nobody;
    ASSERT_EQ(chown(base_.c_str(), nobody, nobody), 0);  // where "../elsewhere.yuv" may be made
  }

  if (c.small_disk) {
    if (const auto refused = host_change_refused("mounts a tmpfs")) GTEST_SKIP() << *refused;
    if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=1600k") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    }
    undo.push_back([dir = dir_] {
      if (umount2(dir.c_str(), MNT_DETACH) != 0) {
        ADD_FAILURE() << "cannot unmount the tmpfs on " << dir << ": " << std::strerror(errno);
      }
    });
  }
  if (c.feed) {
    ASSERT_EQ(mkfifo((dir_ / "yuv.yuv").c_str(), 0644), 0);
  }
  try {
    c.stage(dir_);
  } catch (const Skip& skip) {
    GTEST_SKIP() << skip.reason;
  }
  const Entry output_before = look_at(dir_ / "yuv2.yuv");
  const Entry elsewhere_before = look_at(elsewhere(dir_));
  const Entry input_before = look_at(dir_ / "yuv.yuv");
  const std::string input_bytes = read_file(dir_ / "yuv.yuv");  // through a symlink, too
  const std::string nv12 = c.feed ? c.feed->bytes : input_bytes;
  std::set<std::string> others = names_in(dir_);
  others.erase("yuv2.yuv");

  std::vector<std::jthread> beside;
  if (c.feed) beside.emplace_back(feed_fifo, dir_ / "yuv.yuv", c.feed->bytes, c.feed->piece);
  if (c.meanwhile) beside.emplace_back(c.meanwhile, dir_);
  const Outcome outcome = run_in(dir_, base_, program_path, run);
  for (auto& helper : beside) {
    helper.request_stop();
    helper.join();
  }
  if (outcome.killed) {
    FAIL() << program_path.filename().string() << " did not end within " << time_limit.count()
           << " s: killed (--time-limit=SECONDS sets the limit)";
  }
  if (!inject.empty()) {
    EXPECT_TRUE(all_injected(inject, trace_path()));
  }

  const std::string out = c.stdout_to == Stdout::captured ? c.out : "";
  EXPECT_EQ(outcome.out, windows_program() ? with_crlf(out) : out);
  EXPECT_EQ(outcome.status, status);
  // The tool itself exits with 0 or 1 only: a row's status of 128 + n means
  // it died by signal n, as the default action would have ended it, and an
  // exit with that number is not the same. strace dies by the signal its
  // tracee died by (the rows that send one run only under strace), but for
  // the two glibc refuses to raise: it exits with 128 + n then, and only
  // its trace can tell.
  if (status > 128 && !inject.empty() && reserved_by_glibc(status - 128)) {
    EXPECT_TRUE(trace_says_killed_by(trace_path(), status - 128))
        << "the trace does not say the program was killed by signal " << status - 128;
  } else if (status > 128) {
    EXPECT_EQ(outcome.signal, status - 128) << "not killed by signal " << status - 128 << " but "
                                            << (outcome.signal ? "by another" : "exited");
  } else {
    EXPECT_EQ(outcome.signal, 0) << "killed by signal " << outcome.signal;
  }
  if (launcher.empty()) {
    EXPECT_EQ(without_strace_notes(outcome.err), "");
  }

  check("yuv2.yuv", dir_ / "yuv2.yuv", c.afterwards, output_before, nv12);
  check("../elsewhere.yuv", elsewhere(dir_), c.elsewhere, elsewhere_before, nv12);
  std::set<std::string> others_after = names_in(dir_);
  others_after.erase("yuv2.yuv");
  EXPECT_EQ(others_after, others) << "the run touched other files";
  EXPECT_TRUE(look_at(dir_ / "yuv.yuv") == input_before) << "the input changed";
  EXPECT_TRUE(read_file(dir_ / "yuv.yuv") == input_bytes) << "the input changed";
  if (c.also) c.also(dir_, nv12);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (const Case& c : cases) {
    if (c.each.empty()) {
      testing::RegisterTest("Run", c.name, nullptr, nullptr, __FILE__, __LINE__,
                            [&c]() -> testing::Test* { return new Run(c, nullptr); });
    }
    for (const Variant& variant : c.each) {
      const std::string name = std::string(c.name) + "/" + variant.name;
      testing::RegisterTest("Run", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                            [&c, &variant]() -> testing::Test* { return new Run(c, &variant); });
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--program=")) {
      program = arg.substr(std::string_view("--program=").size());
    } else if (arg.starts_with("--launcher=")) {
      std::string word(arg.substr(std::string_view("--launcher=").size()));
      // Each case runs in its own directory: a launcher given by a relative
      // path must still be found there; a bare name is looked up in PATH.
      if (launcher.empty() && word.find('/') != std::string::npos) word = fs::absolute(word).string();
      launcher.push_back(std::move(word));
    } else if (arg.starts_with("--time-limit=")) {
      const std::string seconds(arg.substr(std::string_view("--time-limit=").size()));
      char* end = nullptr;
      const long value = std::strtol(seconds.c_str(), &end, 10);
      if (seconds.empty() || *end != '\0' || value <= 0) {
        std::fprintf(stderr, "run_test: --time-limit takes a whole number of seconds, not %s\n",
                     seconds.c_str());
        return 2;
      }
      time_limit = std::chrono::seconds(value);
    } else {
      std::fprintf(stderr, "run_test: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
