// The Windows cleanup on Ctrl-C and Ctrl-Break, run on the output's own code:
// each case is a child of this program, on a console of its own, that takes
// the output to some step, raises the event on its console and waits to be
// ended. This program then checks how the child ended and what yuv2.yuv holds.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <io.h>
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

#include <gtest/gtest.h>

#include "output_file.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD interrupted = 0xC000013A;  // STATUS_CONTROL_C_EXIT
constexpr int no_event = 3;                // the event never ended the child
constexpr int cannot_raise = 77;           // the system would not raise it

const std::vector<std::uint8_t>& frame() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> made(std::size_t{1} << 16);
    for (std::size_t i = 0; i < made.size(); ++i) made[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return made;
  }();
  return bytes;
}

// --- The child: the steps before the event --------------------------------

enum class Step { created, opened_existing, half_written, writing, final_close, rewritten };

void write_all(int handle, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const long long wrote = platform::write_some(handle, bytes + done, count - done);
    if (wrote <= 0) std::exit(1);
    done += static_cast<std::size_t>(wrote);
  }
}

void raise_event(DWORD event) {
  if (!GenerateConsoleCtrlEvent(event, 0)) std::exit(cannot_raise);
}

std::atomic<bool> writing{false};

DWORD WINAPI raise_once_writing(void* event) {
  while (!writing) Sleep(0);
  raise_event(*static_cast<DWORD*>(event));
  return 0;
}

// Left to run, the child would end with no_event, or 0 where it finished.
[[noreturn]] void wait_for_the_end(bool expect_to_go_on) {
  Sleep(expect_to_go_on ? 1000 : 20000);
  std::exit(no_event);
}

int run_child(const char* output_name, Step step, DWORD event, bool expect_to_go_on) {
  output_file::Output out = output_file::open_output(output_name);
  if (out.handle < 0) return 1;
  const std::vector<std::uint8_t>& bytes = frame();
  switch (step) {
    case Step::created:
    case Step::opened_existing:
      raise_event(event);
      break;
    case Step::half_written:
      out.destroyable = true;
      platform::record_for_signal_cleanup(out.handle, out.destroyable, out.identity);
      if (!platform::empty_file(out.handle)) return 1;
      write_all(out.handle, bytes.data(), bytes.size() / 2);
      raise_event(event);
      if (expect_to_go_on) {
        Sleep(1000);
        write_all(out.handle, bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
        platform::disarm_signal_cleanup();
        return platform::close_handle(out.handle) ? 0 : 1;
      }
      break;
    case Step::writing: {
      // The event lands while this thread is inside its writes.
      out.destroyable = true;
      platform::record_for_signal_cleanup(out.handle, out.destroyable, out.identity);
      if (!CreateThread(nullptr, 0, raise_once_writing, &event, 0, nullptr)) return 1;
      for (int round = 0; round < 2000; ++round) {
        write_all(out.handle, bytes.data(), bytes.size());
        writing = true;
        _lseek(out.handle, 0, SEEK_SET);
      }
      break;
    }
    case Step::final_close: {
      // As the output's rewrite closes, with its spare on record: the event
      // comes while the signals are held, and waits until the cleanup is
      // disarmed.
      out.destroyable = true;
      platform::record_for_signal_cleanup(out.handle, out.destroyable, out.identity);
      write_all(out.handle, bytes.data(), bytes.size());
      const int spare = platform::duplicate(out.handle);
      if (spare < 0) return 1;
      const int written = out.handle;
      out.handle = spare;
      platform::record_for_signal_cleanup(out.handle, out.destroyable, out.identity);
      platform::hold_cleanup_signals();
      raise_event(event);
      Sleep(200);
      const bool closed = platform::close_handle(written);
      if (closed) platform::disarm_signal_cleanup();
      platform::release_cleanup_signals();
      if (!closed) return 1;
      break;
    }
    case Step::rewritten:
      if (!output_file::rewrite_output(out, bytes)) return 1;
      raise_event(event);
      break;
  }
  wait_for_the_end(expect_to_go_on);
}

// --- This program: the cases and what each leaves --------------------------

enum class Left { nothing, old_content, frame };

struct Case {
  const char* name;
  Step step;
  DWORD event;
  bool caller_ignores_ctrl_c;  // started as CREATE_NEW_PROCESS_GROUP does it
  bool existing;               // the output is there before the run
  std::optional<DWORD> status;  // none: the default handler's, which Wine gives as 0
  Left left;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

constexpr const char* old_content = "an older file";

const Case cases[] = {
    {"CreatedThenCtrlC", Step::created, CTRL_C_EVENT, false, false, interrupted, Left::nothing},
    {"OpenedExistingThenCtrlC", Step::opened_existing, CTRL_C_EVENT, false, true, interrupted, Left::old_content},
    {"HalfWrittenThenCtrlC", Step::half_written, CTRL_C_EVENT, false, true, interrupted, Left::nothing},
    {"CtrlCDuringWrites", Step::writing, CTRL_C_EVENT, false, true, interrupted, Left::nothing},
    // Disarmed: the event goes on to the default handler.
    {"CtrlCDuringTheFinalClose", Step::final_close, CTRL_C_EVENT, false, false, std::nullopt, Left::frame},
    {"CtrlCAfterTheRewrite", Step::rewritten, CTRL_C_EVENT, false, true, std::nullopt, Left::frame},
    // Ctrl-C ignored by the caller stays ignored: the run goes on to the end.
    {"IgnoredCtrlCHalfWritten", Step::half_written, CTRL_C_EVENT, true, true, 0, Left::frame},
    // The caller's ignoring covers Ctrl-C only, as it does for the default handler.
    {"HalfWrittenThenCtrlBreak", Step::half_written, CTRL_BREAK_EVENT, false, true, interrupted, Left::nothing},
    {"IgnoredCtrlCHalfWrittenThenCtrlBreak", Step::half_written, CTRL_BREAK_EVENT, true, true, interrupted,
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
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr,
                             nullptr, &startup, &child));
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
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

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
