// Running the program for a case: the command that starts it, its limits,
// the time limit on every run, how it ended, and the faults strace injects.

#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace run_test {

namespace fs = std::filesystem;

// Set from the command line (take_options).
extern std::string program;
extern std::vector<std::string> launcher;  // the command before the program, word by word
extern std::chrono::seconds time_limit;

// Takes run_test's own options, those gtest left: --program=PATH,
// --launcher=WORD, --time-limit=SECONDS, --first-realtime-signal=N. False,
// having said why, on any other.
bool take_options(int argc, char** argv);

bool windows_program();
bool under_qemu();
bool sanitized();
// Standard output is a text stream: on Windows each line ends in CR LF.
std::string with_crlf(const std::string& text);

struct Limit {
  int resource;
  rlim_t value;
};

enum class Stdout {
  captured,     // a file, read back afterwards
  closed,       // no descriptor 1 at all
  closed_pipe,  // a pipe whose reading end is gone
  pipe,         // a pipe, read while the program runs
  socket,       // one end of a pair of sockets, the other read while the program runs
  full_device,  // /dev/full
  // A pipe set not to block, filled before the program starts and read only
  // after it ends: what the program added to it is its output.
  full_pipe,
  // A file, appended to, already as long as the run's file-size limit lets a
  // file grow: what the program added to it is its output.
  past_its_limit,
  the_input,           // "yuv.yuv" itself, opened to read and write: 1<>yuv.yuv
  the_input_appended,  // "yuv.yuv" itself, appended to: >>yuv.yuv
};
// Whether the program's standard output is read back, as the line a caller sees.
bool read_back(Stdout stdout_to);

struct Launch {
  std::vector<std::string> prefix;  // words before the program: an emulator, an injector
  std::vector<std::string> args;
  std::optional<Limit> limit;
  Stdout stdout_to = Stdout::captured;
  std::optional<uid_t> as_user;  // run under this user and its group
  std::optional<mode_t> umask;
  // The signals the program starts with ignored (nohup leaves SIGHUP so);
  // every other starts at its default, whatever this harness inherited.
  std::vector<int> ignored;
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
// limit, and returns its status; past the limit, returns nothing. Either way
// it kills whatever is left of the group (an injector, an emulator and
// everything under them).
std::optional<Ended> wait_within_the_limit(pid_t child);
// A harness ended by SIGHUP, SIGINT or SIGTERM first kills the run it waits for.
void end_runs_with_the_harness();

// Runs `program_path` as `run` says in `dir`, its standard output and error
// kept in `capture`, within the time limit.
Outcome run_in(const fs::path& dir, const fs::path& capture, const fs::path& program_path, const Launch& run);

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
  // Where given, a call of another kind: the fault is at every call from the
  // first after it on, as a run that traced both places it (placed_by_name).
  const char* after = nullptr;
};
// The `file` of a fault at calls that act on no file (brk, mmap): every such
// call of the run, whatever else it does.
inline constexpr const char* no_file = "";

// Why the injected faults cannot be staged here, or nothing if they can.
const std::optional<std::string>& strace_unusable();

// The strace command line that injects the faults, tracing only the calls
// named, and only those on the one file named, into `trace`.
std::vector<std::string> injector(const std::vector<Injection>& inject, const fs::path& dir,
                                  const fs::path& trace);

// A fault at the `when`th call of a class (%%stat with when=N, or N+ for that
// one and every later one), or at every call from the first after one of
// another kind (`after`), put where the program makes it. strace counts
// `when` per call name, and C libraries make one look under different names
// (glibc's newfstatat for each; musl's stat, lstat and fstat): `trace`, a run
// that traced the class on the same file, gives each call's name and which
// of that name it is. Any other fault comes back as it is.
std::vector<Injection> placed_by_name(const Injection& fault, const fs::path& trace);
// Whether a fault is at a call of a class past its first, or after a call of
// another kind, which only a traced run of the program can place
// (placed_by_name).
bool needs_placing(const Injection& fault);

// Whether every fault was injected, so that a case cannot pass because the
// program (or its C library) made no such call. A fault at calls of a class
// (a /regex) was injected when any of them was.
testing::AssertionResult all_injected(const std::vector<Injection>& inject, const fs::path& trace);

// Standard error without the notes strace makes of its own (how it resolved a path).
std::string without_strace_notes(const std::string& err);

// strace counts the real-time signals from the kernel's first, 32, whatever
// the C library keeps for itself: glibc's SIGRTMIN is strace's SIGRT_2.
std::string strace_name_of_realtime(int signal_number);

// The program's SIGRTMIN, as its C library sets it at run time: the
// --first-realtime-signal given, else this harness's own.
int program_sigrtmin();
// Linux's 32 up to the program's SIGRTMIN, which its C library keeps for
// itself and lets no program catch (nor raise): 32 and 33 on glibc, 32 to
// 34 on musl.
bool reserved_by_its_c_library(int signal_number);
std::string strace_name_of_reserved(int signal_number);

// Whether strace's trace says its tracee was killed by `signal_number`, as
// its wait status told strace.
bool trace_says_killed_by(const fs::path& trace, int signal_number);

}  // namespace run_test
