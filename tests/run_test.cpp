// Runs the built program in a fresh scratch directory per case and checks what
// a caller sees: standard output byte for byte, the exit status and the files.
//
//   run_test [gtest options] [--program=PATH] [--launcher=COMMAND]
// --program names the program to run (default: the one built beside this
// test); --launcher, a command that runs it (such as a Wine wrapper).

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "frame/layout.h"
#include "reference.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t frame_bytes = frame::bytes(frame::frame_size);
constexpr std::size_t luma_bytes = frame::bytes(frame::luma_size);

std::string program = NV12TOI420_DEFAULT_PROGRAM;
std::string launcher;

bool windows_program() { return program.ends_with(".exe"); }
bool under_qemu() { return launcher.find("qemu") != std::string::npos; }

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
  if (!fs::is_regular_file(path)) return {};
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
  std::vector<std::string> args;
  std::optional<Limit> limit;
  Stdout stdout_to = Stdout::captured;
  std::optional<uid_t> as_user;  // run under this user and its group
};

struct Outcome {
  std::string out;
  std::string err;
  int status;  // exit status, or 128 + signal number
};

Outcome run_in(const fs::path& dir, const fs::path& capture, const fs::path& program_path,
               const Launch& run) {
  std::vector<std::string> words;
  if (!launcher.empty()) words.push_back(launcher);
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
    if (pipe(unread_pipe) != 0) return {"", "pipe failed", -1};
    close(unread_pipe[0]);
  }
  const pid_t child = fork();
  if (child == 0) {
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
    if (run.limit) {
      const rlimit value{run.limit->value, run.limit->value};
      if (setrlimit(run.limit->resource, &value) != 0) _exit(126);
    }
    if (run.as_user &&
        (setgroups(0, nullptr) != 0 || setgid(*run.as_user) != 0 || setuid(*run.as_user) != 0)) {
      _exit(126);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (unread_pipe[1] >= 0) close(unread_pipe[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return {read_file(out_path), read_file(err_path),
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// ---- Cases ---------------------------------------------------------------

enum class Afterwards {
  converted,  // the planar form of the first frame in "yuv.yuv"
  untouched,  // whatever stood there before still stands there
  absent,     // nothing there
  emptied,    // a regular file of 0 bytes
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

const std::string good_frame = random_frame(frame_bytes, 1);
// Windows has no such limit, and Wine itself is killed when it is reached.
constexpr const char* file_size_limit = "a file-size limit is POSIX; Wine dies of SIGXFSZ at it";
const Limit half_a_frame{RLIMIT_FSIZE, frame_bytes / 2};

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

    {.name = "ReportsThatTheBuffersCannotBeAllocated",
     .stage = input(good_frame),
     .out = "Out of memory!\n",
     .afterwards = Afterwards::absent,
     .limit = Limit{RLIMIT_DATA, 1 << 20},
     .linux_only = "needs a POSIX data-size limit"},
};

constexpr uid_t nobody = 65534;

// One test per case, named after it: Run.ConvertsAFrame and so on.
class Run : public testing::Test {
 public:
  explicit Run(const Case& c) : case_(c) {}

 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "nv12toi420-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    base_ = name;
    fs::create_directory(dir_ = base_ / "work");
  }
  void TearDown() override {
    if (base_.empty()) return;
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(base_);
  }

  void TestBody() override;
  void check(const char* what, const fs::path& path, Afterwards expected, const Entry& before,
             const std::string& nv12);

  const Case& case_;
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

  Launch run{c.args, c.limit, c.stdout_to, {}};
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
  }

  c.stage(dir_);
  const Entry output_before = look_at(dir_ / "yuv2.yuv");
  const Entry elsewhere_before = look_at(elsewhere(dir_));
  const Entry input_before = look_at(dir_ / "yuv.yuv");
  const std::string nv12 = read_file(dir_ / "yuv.yuv");  // through a symlink, too
  std::set<std::string> others = names_in(dir_);
  others.erase("yuv2.yuv");

  const Outcome outcome = run_in(dir_, base_, program_path, run);

  const std::string out = c.stdout_to == Stdout::captured ? c.out : "";
  EXPECT_EQ(outcome.out, windows_program() ? with_crlf(out) : out);
  EXPECT_EQ(outcome.status, c.status);
  if (launcher.empty()) {
    EXPECT_EQ(outcome.err, "");
  }

  check("yuv2.yuv", dir_ / "yuv2.yuv", c.afterwards, output_before, nv12);
  check("../elsewhere.yuv", elsewhere(dir_), c.elsewhere, elsewhere_before, nv12);
  std::set<std::string> others_after = names_in(dir_);
  others_after.erase("yuv2.yuv");
  EXPECT_EQ(others_after, others) << "the run touched other files";
  EXPECT_TRUE(look_at(dir_ / "yuv.yuv") == input_before) << "the input changed";
  EXPECT_TRUE(read_file(dir_ / "yuv.yuv") == nv12) << "the input changed";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (const Case& c : cases) {
    testing::RegisterTest("Run", c.name, nullptr, nullptr, __FILE__, __LINE__,
                          [&c]() -> testing::Test* { return new Run(c); });
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--program=")) {
      program = arg.substr(std::string_view("--program=").size());
    } else if (arg.starts_with("--launcher=")) {
      launcher = arg.substr(std::string_view("--launcher=").size());
      // Each case runs in its own directory: a launcher given by a relative
      // path must still be found there; a bare name is looked up in PATH.
      if (launcher.find('/') != std::string::npos) launcher = fs::absolute(launcher).string();
    } else {
      std::fprintf(stderr, "run_test: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
