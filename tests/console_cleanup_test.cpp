// The Windows cleanup on Ctrl-C and Ctrl-Break, run on the output's own
// sequence: each case is a child of this program, on a console of its own,
// that takes the output through open_output and rewrite_output to some step
// (rewrite_output's own, through the hook it calls), raises the event on its
// console and waits to be ended. This program then checks how the child ended
// and what yuv2.yuv holds.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output_file.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD interrupted = 0xC000013A;  // STATUS_CONTROL_C_EXIT
constexpr int no_event = 3;                // the event never ended the child
constexpr int cannot_raise = 77;           // the system would not raise it

// What the child writes: a frame's worth of bytes, or for the event during
// the writes, enough that one write takes a while.
std::vector<std::uint8_t> frame_of(std::size_t size) {
  std::vector<std::uint8_t> made(size);
  for (std::size_t i = 0; i < made.size(); ++i) made[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return made;
}
constexpr std::size_t frame_bytes = std::size_t{1} << 16;
constexpr std::size_t long_write_bytes = std::size_t{1} << 27;

const std::vector<std::uint8_t>& frame() {
  static const std::vector<std::uint8_t> bytes = frame_of(frame_bytes);
  return bytes;
}

// --- The child: the output's own sequence, with the event at one step ------

enum class Step { created, opened_existing, emptied, written, writing, final_close, rewritten };

void raise_event(DWORD event) {
  if (!GenerateConsoleCtrlEvent(event, 0)) std::exit(cannot_raise);
}

// Left to run, the child would end with no_event, or 0 where it finished.
[[noreturn]] void wait_for_the_end(bool expect_to_go_on) {
  Sleep(expect_to_go_on ? 1000 : 20000);
  std::exit(no_event);
}

// What the child's case asks for, for the hook rewrite_output calls.
struct Child {
  Step step;
  DWORD event;
  bool expect_to_go_on;
};
Child the_child;

std::atomic<bool> writing{false};

DWORD WINAPI raise_once_writing(void*) {
  while (!writing) Sleep(0);
  raise_event(the_child.event);
  return 0;
}

// Called by rewrite_output between its steps. Where the event is expected to
// end the run, the child waits here for the end; otherwise it goes on.
void at_step(output_file::RewriteStep reached) {
  using output_file::RewriteStep;
  switch (the_child.step) {
    case Step::emptied:
    case Step::written:
      if (reached != (the_child.step == Step::emptied ? RewriteStep::emptied : RewriteStep::written)) return;
      raise_event(the_child.event);
      if (!the_child.expect_to_go_on) wait_for_the_end(false);
      Sleep(1000);  // ignored: the rewrite goes on to the end
      return;
    case Step::writing:
      // The event lands while the one long write is under way, or at the
      // latest while this waits after it.
      if (reached == RewriteStep::emptied) {
        if (!CreateThread(nullptr, 0, raise_once_writing, nullptr, 0, nullptr)) std::exit(1);
        writing = true;
      }
      if (reached == RewriteStep::written) wait_for_the_end(false);
      return;
    case Step::final_close:
      // The event comes while the signals are held for the close, and waits
      // until the cleanup is disarmed.
      if (reached != RewriteStep::closing) return;
      raise_event(the_child.event);
      Sleep(200);
      return;
    case Step::created:
    case Step::opened_existing:
    case Step::rewritten:
      return;
  }
}

int run_child(const char* output_name, Step step, DWORD event, bool expect_to_go_on) {
  the_child = {.step = step, .event = event, .expect_to_go_on = expect_to_go_on};
  // Checked against an input, as the tool's output is: a file of its own here.
  std::FILE* const input = std::fopen("console_cleanup_input.bin", "wb+");
  const std::optional<output_file::Identity> read = input ? output_file::identity_of(input) : std::nullopt;
  if (!read) return 1;
  output_file::Output out = output_file::open_output(output_name, *read, input);
  if (out.handle < 0) return 1;
  if (step == Step::created || step == Step::opened_existing) {
    raise_event(event);
    wait_for_the_end(expect_to_go_on);
  }
  const std::vector<std::uint8_t> bytes = step == Step::writing ? frame_of(long_write_bytes) : frame();
  if (!output_file::rewrite_output(out, bytes, at_step)) return 1;
  if (step == Step::rewritten) raise_event(event);
  if (expect_to_go_on) return 0;
  wait_for_the_end(false);
}

// --- This program: the cases and what each leaves --------------------------

enum class Left { nothing, old_content, frame };

struct Case {
  const char* name;
  Step step;
  DWORD event;
  bool caller_ignores_ctrl_c;   // started as CREATE_NEW_PROCESS_GROUP does it
  bool existing;                // the output is there before the run
  std::optional<DWORD> status;  // none: the default handler's, which Wine gives as 0
  Left left;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

constexpr const char* old_content = "an older file";

const Case cases[] = {
    {"CreatedThenCtrlC", Step::created, CTRL_C_EVENT, false, false, interrupted, Left::nothing},
    {"OpenedExistingThenCtrlC", Step::opened_existing, CTRL_C_EVENT, false, true, interrupted,
     Left::old_content},
    {"EmptiedThenCtrlC", Step::emptied, CTRL_C_EVENT, false, true, interrupted, Left::nothing},
    {"WrittenThenCtrlC", Step::written, CTRL_C_EVENT, false, true, interrupted, Left::nothing},
    {"CtrlCDuringWrites", Step::writing, CTRL_C_EVENT, false, true, interrupted, Left::nothing},
    // Disarmed: the event goes on to the default handler.
    {"CtrlCDuringTheFinalClose", Step::final_close, CTRL_C_EVENT, false, false, std::nullopt, Left::frame},
    {"CtrlCAfterTheRewrite", Step::rewritten, CTRL_C_EVENT, false, true, std::nullopt, Left::frame},
    // Ctrl-C ignored by the caller stays ignored: the run goes on to the end.
    {"IgnoredCtrlCWritten", Step::written, CTRL_C_EVENT, true, true, 0, Left::frame},
    // The caller's ignoring covers Ctrl-C only, as it does for the default handler.
    {"WrittenThenCtrlBreak", Step::written, CTRL_BREAK_EVENT, false, true, interrupted, Left::nothing},
    {"IgnoredCtrlCWrittenThenCtrlBreak", Step::written, CTRL_BREAK_EVENT, true, true, interrupted,
     Left::nothing},
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ConsoleCleanup : public testing::TestWithParam<Case> {};

TEST_P(ConsoleCleanup, LeavesNoPartOfAFrame) {
  const Case& c = GetParam();
  const fs::path dir = fs::absolute(std::string("console_cleanup.") + c.name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path output = dir / "yuv2.yuv";
  if (c.existing) std::ofstream(output, std::ios::binary) << old_content;

  char program[MAX_PATH];
  ASSERT_NE(GetModuleFileNameA(nullptr, program, MAX_PATH), 0u);
  std::string command = std::string("\"") + program + "\" --child=" + c.name + " \"" + output.string() + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // A console of its own, without a window, so that its event reaches it
  // alone. The directory is left as this program's: the console may keep it
  // a moment after the child has gone.
  const DWORD flags = CREATE_NO_WINDOW | (c.caller_ignores_ctrl_c ? CREATE_NEW_PROCESS_GROUP : 0);
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                             &startup, &child));
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  if (status == cannot_raise) {
    fs::remove_all(dir);
    GTEST_SKIP() << "the system raises no such event here (Wine: no Ctrl-Break)";
  }

  EXPECT_NE(status, DWORD{no_event}) << "the event did not end the run";
  if (c.status) {
    EXPECT_EQ(status, *c.status) << std::hex << "exit status 0x" << status;
  }
  switch (c.left) {
    case Left::nothing:
      EXPECT_FALSE(fs::exists(output));
      break;
    case Left::old_content:
      EXPECT_EQ(read_file(output), old_content);
      break;
    case Left::frame:
      EXPECT_EQ(read_file(output), std::string(frame().begin(), frame().end()));
      break;
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Windows, ConsoleCleanup, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view child = "--child=";
  if (argc == 3 && std::string_view(argv[1]).starts_with(child)) {
    const std::string_view name = std::string_view(argv[1]).substr(child.size());
    for (const Case& c : cases) {
      if (name == c.name) return run_child(argv[2], c.step, c.event, c.status == DWORD{0});
    }
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
