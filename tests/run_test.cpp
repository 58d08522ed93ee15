// Runs the built program in a fresh scratch directory per case and checks what
// a caller sees: standard output byte for byte, the exit status and the files.
//
//   run_test [gtest options] [--program=PATH] [--launcher=COMMAND]
// --program names the program to run (default: the one built beside this
// test); --launcher, a command that runs it (such as a Wine wrapper).

#include <fcntl.h>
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

std::string read_file(const fs::path& path) {
  if (!fs::is_regular_file(path)) return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What stands at a path, precisely enough to tell whether the run touched it.
struct Entry {
  fs::file_type type = fs::file_type::not_found;
  std::string content;  // of a regular file
  fs::path target;      // of a symlink
  bool operator==(const Entry&) const = default;
};

Entry look_at(const fs::path& path) {
  Entry entry{fs::symlink_status(path).type(), {}, {}};
  if (entry.type == fs::file_type::regular) entry.content = read_file(path);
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

struct Outcome {
  std::string out;
  std::string err;
  int status;  // exit status, or 128 + signal number
};

Outcome run_in(const fs::path& dir, const fs::path& capture, const std::vector<std::string>& args,
               std::optional<Limit> limit) {
  std::vector<std::string> words;
  if (!launcher.empty()) words.push_back(launcher);
  words.push_back(fs::absolute(program).string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const std::string out_path = (capture / "stdout").string();
  const std::string err_path = (capture / "stderr").string();
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    // Past a file-size limit, a write should fail with EFBIG rather than kill.
    signal(SIGXFSZ, SIG_IGN);
    if (limit) {
      const rlimit value{limit->value, limit->value};
      if (setrlimit(limit->resource, &value) != 0) _exit(126);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return {read_file(out_path), read_file(err_path),
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// ---- Cases ---------------------------------------------------------------

enum class Afterwards {
  converted,  // "yuv2.yuv" is the planar form of the first frame in "yuv.yuv"
  untouched,  // whatever stood at "yuv2.yuv" before still stands there
  absent,     // there is no "yuv2.yuv"
};

struct Case {
  const char* name;
  std::function<void(const fs::path&)> stage;
  std::string out = "";  // standard output, exactly
  Afterwards afterwards = Afterwards::converted;
  int status = 1;
  std::vector<std::string> args = {};
  std::optional<Limit> limit = {};
  const char* linux_only = nullptr;  // why the case cannot be staged for Windows
};

auto input(std::string bytes) {
  return [bytes = std::move(bytes)](const fs::path& dir) { write_file(dir / "yuv.yuv", bytes); };
}

auto with_output(std::function<void(const fs::path&)> stage, std::function<void(const fs::path&)> output) {
  return [=](const fs::path& dir) {
    stage(dir);
    output(dir / "yuv2.yuv");
  };
}

const auto old_output = [](const fs::path& path) { write_file(path, std::string(2 * frame_bytes, '\xEE')); };
const auto a_directory = [](const fs::path& path) { fs::create_directory(path); };
const auto nothing = [](const fs::path&) {};

const std::string good_frame = random_frame(frame_bytes, 1);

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
    {.name = "ReplacesALongerOutputWithExactlyOneFrame",
     .stage = with_output(input(good_frame), old_output),
     .afterwards = Afterwards::converted,
     .status = 0},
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

    // The output fails.
    {.name = "ReportsAnOutputThatCannotBeOpened",
     .stage = with_output(input(good_frame), a_directory),
     .out = "Output file can not open!\n",
     .afterwards = Afterwards::untouched},
    {.name = "ReportsAFullDisk",
     .stage =
         with_output(input(good_frame), [](const fs::path& path) { fs::create_symlink("/dev/full", path); }),
     .out = "Output file can not write!\n",
     .afterwards = Afterwards::untouched,
     .linux_only = "needs /dev/full"},
    {.name = "RemovesAnOutputCutShortByTheFileSizeLimit",
     .stage = with_output(input(good_frame), old_output),
     .out = "Output file can not write!\n",
     .afterwards = Afterwards::absent,
     .limit = Limit{RLIMIT_FSIZE, frame_bytes / 2},
     .linux_only = "needs a POSIX file-size limit"},

    {.name = "ReportsThatTheBuffersCannotBeAllocated",
     .stage = input(good_frame),
     .out = "Out of memory!\n",
     .afterwards = Afterwards::absent,
     .limit = Limit{RLIMIT_DATA, 1 << 20},
     .linux_only = "needs a POSIX data-size limit"},
};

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
    if (!base_.empty()) fs::remove_all(base_);
  }

  void TestBody() override;

  const Case& case_;
  fs::path base_;
  fs::path dir_;
};

void Run::TestBody() {
  const Case& c = case_;
  if (windows_program() && c.linux_only) GTEST_SKIP() << "Linux only: " << c.linux_only;
  if (c.limit && c.limit->resource == RLIMIT_DATA && sanitized()) {
    GTEST_SKIP() << "the sanitizers' own mappings do not fit a data-size limit";
  }

  c.stage(dir_);
  const Entry before = look_at(dir_ / "yuv2.yuv");
  const std::string nv12 = read_file(dir_ / "yuv.yuv");
  std::set<std::string> others = names_in(dir_);
  others.erase("yuv2.yuv");

  const Outcome outcome = run_in(dir_, base_, c.args, c.limit);

  EXPECT_EQ(outcome.out, windows_program() ? with_crlf(c.out) : c.out);
  EXPECT_EQ(outcome.status, c.status);
  if (launcher.empty()) {
    EXPECT_EQ(outcome.err, "");
  }

  const Entry after = look_at(dir_ / "yuv2.yuv");
  switch (c.afterwards) {
    case Afterwards::converted:
      ASSERT_EQ(after.type, fs::file_type::regular);
      EXPECT_TRUE(same_bytes(after.content, reference::i420_from(nv12)));
      break;
    case Afterwards::untouched:
      EXPECT_TRUE(after == before) << "yuv2.yuv changed";
      break;
    case Afterwards::absent:
      EXPECT_EQ(after.type, fs::file_type::not_found);
      break;
  }
  std::set<std::string> others_after = names_in(dir_);
  others_after.erase("yuv2.yuv");
  EXPECT_EQ(others_after, others) << "the run touched other files";
  EXPECT_TRUE(look_at(dir_ / "yuv.yuv").content == nv12) << "the input changed";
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
    } else {
      std::fprintf(stderr, "run_test: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
