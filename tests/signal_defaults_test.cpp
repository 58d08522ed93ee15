// The cleanup's signals against what this system does with each by default:
// every one it takes over must end a process when left alone, or the tool
// would destroy its output for a signal that should do nothing (SIGIO on
// macOS and the BSDs); and every signal that ends a process is either taken
// over or left out on purpose. Each default is the system's own answer: a
// child leaves the signal at its default and raises it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "signals_posix.h"

namespace {

enum class Default { ends, stops, nothing, unknown };

const char* said(Default action) {
  switch (action) {
    case Default::ends:
      return "ends the process";
    case Default::stops:
      return "stops it";
    case Default::nothing:
      return "does nothing";
    case Default::unknown:
      break;
  }
  return "could not be told";
}

Default default_action(int signal_number) {
  const pid_t child = fork();
  if (child == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    if (sigaction(signal_number, &action, nullptr) != 0 || sigprocmask(SIG_UNBLOCK, &just_this, nullptr) != 0)
      _exit(2);
    raise(signal_number);
    _exit(0);
  }
  if (child < 0) return Default::unknown;
  int status = 0;
  if (waitpid(child, &status, WUNTRACED) != child) return Default::unknown;
  if (WIFSTOPPED(status)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return Default::stops;
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == signal_number) return Default::ends;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Default::nothing;
  return Default::unknown;
}

// Every signal a program may set an action for, with its default; those the
// C library keeps for itself (Linux's 32 up to SIGRTMIN) it refuses, and
// they are held instead, which the end-to-end cases check.
const std::map<int, Default>& defaults() {
  static const std::map<int, Default> found = [] {
    std::map<int, Default> each;
    for (int signal_number = 1; signal_number < 256; ++signal_number) {
      struct sigaction current {};
      if (sigaction(signal_number, nullptr, &current) != 0) continue;
      if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
      each[signal_number] = default_action(signal_number);
    }
    return each;
  }();
  return found;
}

bool in_cleanup_set(int signal_number) {
  const sigset_t set = platform::cleanup_signal_set();
  return sigismember(&set, signal_number) == 1;
}

TEST(CleanupSignals, EachEndsAProcessByDefault) {
  ASSERT_FALSE(defaults().empty());
  for (const auto& [signal_number, action] : defaults()) {
    if (in_cleanup_set(signal_number)) {
      EXPECT_EQ(action, Default::ends)
          << "signal " << signal_number << " is cleaned up after, but by default " << said(action);
    }
  }
}

TEST(CleanupSignals, EverySignalThatEndsAProcessIsCleanedUpAfterOrLeftOnPurpose) {
  // A bug in the tool, which the promise does not rest on, and the two a
  // write reports as errors instead.
  const int on_purpose[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGXFSZ, SIGPIPE};
  for (const auto& [signal_number, action] : defaults()) {
    EXPECT_NE(action, Default::unknown)
        << "signal " << signal_number << ": what its default does " << said(action);
    if (action != Default::ends || in_cleanup_set(signal_number)) continue;
    EXPECT_NE(std::find(std::begin(on_purpose), std::end(on_purpose), signal_number), std::end(on_purpose))
        << "signal " << signal_number << " ends a process by default, and the cleanup leaves it alone";
  }
}

}  // namespace
