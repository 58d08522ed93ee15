#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <regex.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "files.h"

namespace run_test {

std::string program = NV12TOI420_DEFAULT_PROGRAM;
std::vector<std::string> launcher;

// Room for Wine's first start and for qemu.
constexpr std::chrono::seconds default_time_limit{60};
std::chrono::seconds time_limit = default_time_limit;
std::optional<int> first_realtime_signal;

bool take_options(int argc, char** argv) {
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
    } else if (arg.starts_with("--first-realtime-signal=")) {
      const std::string number(arg.substr(std::string_view("--first-realtime-signal=").size()));
      char* end = nullptr;
      const long value = std::strtol(number.c_str(), &end, 10);
      if (number.empty() || *end != '\0' || value < 32 || value > 64) {
        std::fprintf(stderr, "run_test: --first-realtime-signal takes a signal from 32 to 64, not %s\n",
                     number.c_str());
        return false;
      }
      first_realtime_signal = static_cast<int>(value);
    } else if (arg.starts_with("--time-limit=")) {
      const std::string seconds(arg.substr(std::string_view("--time-limit=").size()));
      char* end = nullptr;
      const long value = std::strtol(seconds.c_str(), &end, 10);
      if (seconds.empty() || *end != '\0' || value <= 0) {
        std::fprintf(stderr, "run_test: --time-limit takes a whole number of seconds, not %s\n",
                     seconds.c_str());
        return false;
      }
      time_limit = std::chrono::seconds(value);
    } else {
      std::fprintf(stderr, "run_test: unknown argument %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

bool windows_program() { return program.ends_with(".exe"); }
bool under_qemu() {
  return !launcher.empty() && fs::path(launcher.front()).filename().string().starts_with("qemu");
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

std::string with_crlf(const std::string& text) {
  std::string crlf;
  for (const char ch : text) crlf += ch == '\n' ? "\r\n" : std::string(1, ch);
  return crlf;
}

namespace {

// The group of the run being waited for, which dies with the harness.
std::atomic<pid_t> running_group{0};

void end_the_run_and_die(int signal_number) {
  if (const pid_t group = running_group.load(); group > 0) kill(-group, SIGKILL);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void end_runs_with_the_harness() {
  for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
    struct sigaction action {};
    action.sa_handler = end_the_run_and_die;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

// Whatever is left in the child's group when it ends (a tracee strace let go
// of, anything the program started) is killed with it: nothing of a run
// outlives its case. The child is reaped only after the kill, so that its
// group's number cannot have passed to another process by then.
std::optional<Ended> wait_within_the_limit(pid_t child) {
  running_group = child;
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
  kill(-child, SIGKILL);
  int status = 0;
  pid_t reaped = -1;
  while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  running_group = 0;
  if (!ended) return std::nullopt;
  if (reaped != child) return Ended{-1};
  if (WIFSIGNALED(status)) return Ended{128 + WTERMSIG(status), WTERMSIG(status)};
  return Ended{WEXITSTATUS(status)};
}

namespace {

// make, ninja and dh start their children through glibc's posix_spawn, which
// leaves glibc's own 32 and 33 ignored in them, and so in ctest and here; and
// glibc refuses those two to sigaction. The kernel takes them. Its form of an
// action differs by processor (MIPS puts the flags first), so each form is
// read back from a signal the C library may set, then set as read.
struct KernelAction {
  unsigned long words[16] = {};  // larger than any processor's form
};
// The kernel's signal set: as many whole words as the highest signal, NSIG - 1, needs.
constexpr std::size_t word_bits = sizeof(unsigned long) * CHAR_BIT;
constexpr std::size_t kernel_set_bytes = (NSIG - 1 + word_bits - 1) / word_bits * sizeof(unsigned long);

long kernel_sigaction(int signal_number, const KernelAction* action, KernelAction* before) {
  return syscall(SYS_rt_sigaction, signal_number, action, before, kernel_set_bytes);
}

KernelAction kernel_form_of(void (*handler)(int)) {
  struct sigaction plain {};
  plain.sa_handler = handler;
  sigemptyset(&plain.sa_mask);
  struct sigaction before {};
  KernelAction form;
  sigaction(SIGUSR1, &plain, &before);
  kernel_sigaction(SIGUSR1, nullptr, &form);
  sigaction(SIGUSR1, &before, nullptr);
  return form;
}

// strace runs without a library preloaded into the caller's environment,
// which the program under it gets back: under libfaketime (as reprotest runs
// a build) strace's delay_enter= never returns.
std::vector<std::string> strace_command() {
  const char* preload = std::getenv("LD_PRELOAD");
  if (!preload) return {"strace"};
  return {"env", "-u", "LD_PRELOAD", "strace", "-E", "LD_PRELOAD=" + std::string(preload)};
}

// In the child, between fork and exec: async-signal-safe calls only.
bool start_signals_as(const std::vector<int>& ignored) {
  const KernelAction at_default = kernel_form_of(SIG_DFL);
  const KernelAction ignoring = kernel_form_of(SIG_IGN);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    const bool ignore = std::find(ignored.begin(), ignored.end(), signal_number) != ignored.end();
    if (kernel_sigaction(signal_number, ignore ? &ignoring : &at_default, nullptr) != 0) return false;
  }
  sigset_t none;
  sigemptyset(&none);
  return sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

}  // namespace

bool read_back(Stdout stdout_to) {
  return stdout_to == Stdout::captured || stdout_to == Stdout::pipe || stdout_to == Stdout::socket ||
         stdout_to == Stdout::full_pipe || stdout_to == Stdout::past_its_limit;
}

namespace {

// What fills a standard output before the run, where the program's own output
// is what follows it.
constexpr char filler = 'F';

// Fills a pipe set not to block: in pages while a page fits, then byte by
// byte, until it takes no more. How many bytes went in; -1 on failure.
long fill(int pipe_end) {
  const std::string page(4096, filler);
  long filled = 0;
  for (std::size_t size : {page.size(), std::size_t{1}}) {
    ssize_t went = 0;
    while ((went = write(pipe_end, page.data(), size)) > 0) filled += went;
    if (errno != EAGAIN) return -1;
  }
  return filled;
}

// Everything left in a pipe or socket whose writers are all gone, or, set not
// to block, all that is in it now.
std::string drain(int reading_end) {
  std::string got;
  char piece[65536];
  ssize_t count = 0;
  while ((count = read(reading_end, piece, sizeof piece)) > 0 || (count < 0 && errno == EINTR)) {
    if (count > 0) got.append(piece, static_cast<std::size_t>(count));
  }
  return got;
}

// What follows `filled` bytes of filler, or, if the filler itself was
// changed, all of it, so that a check of the output shows it.
std::string after_the_filler(const std::string& got, std::size_t filled) {
  if (got.size() >= filled && got.find_first_not_of(filler) >= filled) return got.substr(filled);
  return got;
}

}  // namespace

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
  // The reading end of a pipe or socket the program writes; for a full pipe, how much filled it.
  int read_pipe[2] = {-1, -1};
  long filled = 0;
  if (run.stdout_to == Stdout::pipe && pipe2(read_pipe, O_CLOEXEC) != 0) return {"", "pipe failed", -1, 0};
  if (run.stdout_to == Stdout::socket && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, read_pipe) != 0)
    return {"", "socketpair failed", -1, 0};
  if (run.stdout_to == Stdout::full_pipe &&
      (pipe2(read_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || (filled = fill(read_pipe[1])) < 0)) {
    return {"", "cannot fill a pipe", -1, 0};
  }
  if (run.stdout_to == Stdout::past_its_limit) {
    if (!run.limit || run.limit->resource != RLIMIT_FSIZE)
      return {"", "no file-size limit to fill to", -1, 0};
    filled = static_cast<long>(run.limit->value);
    write_file(out_path, std::string(static_cast<std::size_t>(filled), filler));
  }
  const pid_t harness = getpid();
  const pid_t child = fork();
  if (child == 0) {
    // Its own process group, so that at the time limit all it started can be killed.
    setpgid(0, 0);
    if (chdir(dir.c_str()) != 0) _exit(126);
    int out = -1;
    switch (run.stdout_to) {
      case Stdout::closed_pipe:
        out = unread_pipe[1];
        break;
      case Stdout::pipe:
      case Stdout::socket:
      case Stdout::full_pipe:
        out = read_pipe[1];
        break;
      case Stdout::full_device:
        out = open("/dev/full", O_WRONLY);
        break;
      case Stdout::past_its_limit:
        out = open(out_path.c_str(), O_WRONLY | O_APPEND);
        break;
      case Stdout::the_input:
        out = open("yuv.yuv", O_RDWR | O_CREAT, 0644);
        break;
      case Stdout::the_input_appended:
        out = open("yuv.yuv", O_WRONLY | O_APPEND | O_CREAT, 0644);
        break;
      case Stdout::captured:
      case Stdout::closed:
        out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    }
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
    if (run.stdout_to == Stdout::closed) close(STDOUT_FILENO);
    // The three standard handles only, as a shell starts it, whatever this
    // harness was handed or opened: a case that limits the descriptors
    // counts on the program's own.
    for (int handle = STDERR_FILENO + 1; handle < 1024; ++handle) close(handle);
    // The program meets each signal as the case means, whatever this
    // harness inherited: at its default, none blocked, or ignored.
    if (!start_signals_as(run.ignored)) _exit(126);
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
    // Killed with the harness, however it ends (set last: a change of user clears it).
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != harness) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (unread_pipe[1] >= 0) close(unread_pipe[1]);
  if (read_pipe[1] >= 0) close(read_pipe[1]);
  if (child < 0) return {"", "fork failed", -1, 0};
  // Set from both sides: the group must exist before either the kill or the exec.
  setpgid(child, child);
  // Read as it comes, so that a frame larger than the pipe's buffer gets through.
  std::string streamed;
  std::thread reader;
  if (run.stdout_to == Stdout::pipe || run.stdout_to == Stdout::socket) {
    reader = std::thread([&streamed, &read_pipe] { streamed = drain(read_pipe[0]); });
  }
  const std::optional<Ended> ended = wait_within_the_limit(child);
  const Ended how = ended.value_or(Ended{128 + SIGKILL, SIGKILL});
  if (reader.joinable()) reader.join();
  std::string out;
  switch (run.stdout_to) {
    case Stdout::pipe:
    case Stdout::socket:
      out = streamed;
      break;
    case Stdout::full_pipe:
      out = after_the_filler(drain(read_pipe[0]), static_cast<std::size_t>(filled));
      break;
    case Stdout::past_its_limit:
      out = after_the_filler(read_file(out_path), static_cast<std::size_t>(filled));
      break;
    case Stdout::captured:
    case Stdout::closed:
      out = read_file(out_path);
      break;
    default:
      break;
  }
  if (read_pipe[0] >= 0) close(read_pipe[0]);
  return {out, read_file(err_path), how.status, how.signal, !ended};
}

// strace may be missing, or unable to trace at all (a container without
// ptrace), so it is tried once: injecting a fault into a run of itself, it
// needs nothing else to be found.
const std::optional<std::string>& strace_unusable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    std::FILE* err = std::tmpfile();
    if (!err) return "cannot keep what strace reports";
    std::vector<std::string> words = strace_command();
    words.insert(words.end(), {"-f", "-qq", "-o", "/dev/null", "-e", "trace=getpid", "-e",
                               "inject=getpid:error=ENOSYS:when=1", "strace", "-V"});
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      const int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(fileno(err), STDERR_FILENO) < 0) _exit(126);
      execvp(argv[0], argv.data());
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

std::vector<std::string> injector(const std::vector<Injection>& inject, const fs::path& dir,
                                  const fs::path& trace) {
  std::vector<std::string> words = strace_command();
  words.insert(words.end(), {"-f", "-qq", "-o", trace.string()});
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
  const char* const named = inject.front().file;
  const std::vector<std::string> files = !named ? std::vector<std::string>{"yuv.yuv", "yuv2.yuv"}
                                         : std::string_view(named).empty() ? std::vector<std::string>{}
                                                                           : std::vector<std::string>{named};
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

bool needs_placing(const Injection& fault) {
  const std::string_view when = fault.when;
  return fault.after || (fault.call[0] == '%' && when != "1" && when != "1+");
}

namespace {
bool means(std::string_view call, std::string_view name);
}  // namespace

std::vector<Injection> placed_by_name(const Injection& fault, const fs::path& trace) {
  if (!needs_placing(fault)) return {fault};
  std::vector<std::string> names;  // of the class's calls, in order
  std::size_t first_after = 0;     // of them, the first after the call `after`, counting from 1
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const std::size_t start = line.find_first_not_of("0123456789 ");
    const std::size_t end = line.find('(', start);
    if (start == std::string::npos || end == std::string::npos) continue;
    const std::string name = line.substr(start, end - start);
    if (fault.after && name == fault.after) {
      if (first_after == 0) first_after = names.size() + 1;
    } else if (!fault.after || means(fault.call, name)) {
      names.push_back(name);
    }
  }
  // Names and counts outlive the case: strace's command line is made from them later.
  static std::set<std::string> kept;
  const auto keep = [](const std::string& text) { return kept.insert(text).first->c_str(); };
  const std::string_view when = fault.when;
  const bool onwards = fault.after || when.ends_with('+');
  const auto nth = fault.after ? first_after : static_cast<std::size_t>(std::atoi(fault.when));
  if (fault.after && (nth == 0 || nth > names.size())) {
    // None after it: a count no name reaches, so that all_injected says so.
    return {Injection{fault.call, fault.file, fault.action, keep(std::to_string(names.size() + 1) + "+")}};
  }
  if (nth == 0 || nth > names.size()) return {fault};  // never made: all_injected says so
  // Of each name, how many calls come before the nth.
  std::map<std::string, int> before;
  for (std::size_t i = 0; i + 1 < nth; ++i) ++before[names[i]];
  const std::string& at = names[nth - 1];
  if (!onwards) return {Injection{keep(at), fault.file, fault.action, keep(std::to_string(before[at] + 1))}};
  // From the nth on, every call of each name the class was seen to make
  // there: a name seen only before would never be injected. After a call of
  // another kind, every name seen at all: a fault may lead to calls the run
  // made none of (glibc maps what it could not get with brk).
  std::vector<Injection> placed;
  const auto from = names.begin() + static_cast<std::ptrdiff_t>(fault.after ? 0 : nth - 1);
  for (const std::string& name : std::set<std::string>(from, names.end())) {
    placed.push_back(
        Injection{keep(name), fault.file, fault.action, keep(std::to_string(before[name] + 1) + "+")});
  }
  return placed;
}

namespace {

// The call a line of the trace records: "write" in "1234  write(3, ...) = 7".
std::string_view call_on(std::string_view line) {
  const auto name = line.find_first_not_of("0123456789 ");
  if (name == std::string_view::npos) return {};
  const auto open = line.find('(', name);
  const std::string_view call = line.substr(name, open == std::string_view::npos ? 0 : open - name);
  const bool a_name = !call.empty() && std::all_of(call.begin(), call.end(), [](char ch) {
    return ch == '_' || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
  });
  return a_name ? call : std::string_view{};
}

// Whether strace takes `call` (a name, a /regex, or a %class) to mean the
// call `name`. Of the classes, the stat families are the ones the cases use:
// each of their calls is named for them ("stat" in newfstatat and statx).
bool means(std::string_view call, std::string_view name) {
  if (name.empty()) return false;
  if (call.starts_with("/")) {
    // As strace matches it: an extended regular expression, found anywhere in the name.
    regex_t pattern;
    if (regcomp(&pattern, std::string(call.substr(1)).c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
    const bool found = regexec(&pattern, std::string(name).c_str(), 0, nullptr, 0) == 0;
    regfree(&pattern);
    return found;
  }
  if (call.starts_with("%"))
    return name.find(call.substr(call.find_first_not_of('%'))) != std::string_view::npos;
  return call == name;
}

}  // namespace

// strace marks each fault on the line of the call it injected it into: an
// error "(INJECTED)", a delay "(DELAYED)"; a signal it sends is the next
// line of that process, or, held, a later one, but always after the call,
// and from the kernel's side (SI_KERNEL), as no process sends one.
testing::AssertionResult all_injected(const std::vector<Injection>& inject, const fs::path& trace) {
  std::ifstream in(trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (const Injection& fault : inject) {
    std::string unseen;
    bool called = false;
    std::string_view actions = fault.action;
    while (!actions.empty() && unseen.empty()) {
      const std::string_view action = actions.substr(0, actions.find(':'));
      actions.remove_prefix(std::min(actions.size(), action.size() + 1));
      const bool a_signal = action.starts_with("signal=");
      const std::string marker = a_signal ? "--- " + std::string(action.substr(7)) + " {"
                                 : action.starts_with("delay_") ? " (DELAYED)"
                                                                : " (INJECTED)";
      bool seen = false;
      bool after_the_call = false;
      for (const std::string& line : lines) {
        const bool of_the_call = means(fault.call, call_on(line));
        called = called || of_the_call;
        after_the_call = after_the_call || of_the_call;
        const bool marked = line.find(marker) != std::string::npos;
        seen = seen ||
               (a_signal ? after_the_call && marked && line.find("si_code=SI_KERNEL") != std::string::npos
                         : of_the_call && marked);
      }
      if (!seen) unseen = std::string(action);
    }
    if (!unseen.empty()) {
      return testing::AssertionFailure()
             << "strace never injected " << fault.call << ":" << fault.action << ":when=" << fault.when
             << " on " << (fault.file ? fault.file : "either file") << ": "
             << (called ? "its " + std::string(fault.call) + " calls in the trace show no " + unseen
                        : "the trace holds no " + std::string(fault.call) + " call");
    }
  }
  return testing::AssertionSuccess();
}

std::string without_strace_notes(const std::string& err) {
  std::string kept;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("strace: Requested path ")) kept += line + "\n";
  }
  return kept;
}

std::string strace_name_of_realtime(int signal_number) {
  return "SIGRT_" + std::to_string(signal_number - 32);
}

int program_sigrtmin() { return first_realtime_signal.value_or(SIGRTMIN); }
bool reserved_by_its_c_library(int signal_number) {
  return signal_number >= 32 && signal_number < program_sigrtmin();
}
std::string strace_name_of_reserved(int signal_number) {
  return signal_number == 32 ? "SIGRTMIN" : strace_name_of_realtime(signal_number);
}

bool trace_says_killed_by(const fs::path& trace, int signal_number) {
  std::ifstream in(trace);
  const std::string marker = "+++ killed by " + strace_name_of_reserved(signal_number) + " ";
  for (std::string line; std::getline(in, line);) {
    if (line.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace run_test
