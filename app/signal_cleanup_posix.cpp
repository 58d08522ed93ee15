// The cleanup on interruption, for POSIX systems: which signals it takes
// over, the handler that removes an unfinished output, and holding them back
// around the steps no signal may split (output_file.cpp says which).

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "platform.h"
#include "signals_posix.h"

namespace platform {

// Every signal whose default ends the process and that a program may catch,
// but those that mean a bug here (SIGSEGV, SIGBUS, SIGILL, SIGFPE: the
// promise does not rest on a broken program), and SIGXFSZ and SIGPIPE, which
// are ignored so that the write reports them as errors.
sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTRAP, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS}) {
    sigaddset(&set, signal_number);
  }
  // Not every system has these; where one is another's alias, the set holds it once.
#if defined(SIGPOLL)
  sigaddset(&set, SIGPOLL);
#endif
  // SIGIO ends a process only where it is SIGPOLL (Linux); the BSDs and
  // macOS ignore it by default, and so must the tool.
#if defined(SIGIO) && defined(SIGPOLL) && SIGIO == SIGPOLL
  sigaddset(&set, SIGIO);
#endif
#if defined(SIGPWR)
  sigaddset(&set, SIGPWR);
#endif
#if defined(SIGSTKFLT)
  sigaddset(&set, SIGSTKFLT);
#endif
#if defined(SIGEMT)
  sigaddset(&set, SIGEMT);
#endif
#if defined(SIGLOST)
  sigaddset(&set, SIGLOST);
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    sigaddset(&set, signal_number);
#endif
  return set;
}

namespace {

// The highest signal number there is. NSIG need not count the real-time
// signals: FreeBSD's is 32, and its real-time signals run from 65 to 126.
int highest_signal() {
#if defined(SIGRTMAX)
  return SIGRTMAX > NSIG - 1 ? SIGRTMAX : NSIG - 1;
#else
  return NSIG - 1;
#endif
}

// What the signal cleanup acts on, in two copies: an update fills the one not
// in use, then switches to it. A handler, which may interrupt the one thread
// anywhere and never returns to it, so sees a whole record without any signal
// blocked for the update.
OutputRecord cleanups[2];
volatile std::sig_atomic_t in_use = 0;

const OutputRecord& cleanup() { return cleanups[in_use]; }

void update_cleanup(const OutputRecord& next) {
  const std::sig_atomic_t spare = 1 - in_use;
  cleanups[spare] = next;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  in_use = spare;
}

sigset_t cleanup_signals;
bool cleanup_signals_known = false;
sigset_t held_by_hold;

const sigset_t& cleanup_signal_set_once() {
  if (!cleanup_signals_known) cleanup_signals = cleanup_signal_set();
  cleanup_signals_known = true;
  return cleanup_signals;
}

bool is_cleanup_signal(int signal_number) { return sigismember(&cleanup_signals, signal_number) == 1; }

// Blocks the cleanup signals and returns those it blocked, the ones the caller
// had not: what unblock lets through again. The mask from before is never
// set back whole: glibc takes its own signals out of any mask it sets, and
// would let them through while they are held (reserved_signals_linux.cpp).
sigset_t block_cleanup_signals() {
  sigset_t before;
  sigset_t added;
  sigemptyset(&added);
  if (sigprocmask(SIG_BLOCK, &cleanup_signal_set_once(), &before) != 0) return added;
  const int highest = highest_signal();
  for (int signal_number = 1; signal_number <= highest; ++signal_number) {
    if (is_cleanup_signal(signal_number) && sigismember(&before, signal_number) == 0) {
      sigaddset(&added, signal_number);
    }
  }
  return added;
}

void unblock(const sigset_t& added) { sigprocmask(SIG_UNBLOCK, &added, nullptr); }

// Runs with every cleanup signal blocked, so that a second one, of this kind
// or another, waits until the output is gone instead of cutting the cleanup
// short. The action goes back to the default only then, here and not on
// entry (SA_RESETHAND): a copy arriving while the kernel sets up the handler
// would meet the default and kill the process before any cleanup. With
// nothing on record (the cleanup stood down), it only does what the default
// would have done.
extern "C" void clean_up_and_die(int signal_number) {
  const OutputRecord& now = cleanup();
  if (now.destroyable && now.handle >= 0) destroy_and_close(now);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
  sigset_t this_one;
  sigemptyset(&this_one);
  sigaddset(&this_one, signal_number);
  // The signal, pending, now ends the process; with a core where its default makes one.
  sigprocmask(SIG_UNBLOCK, &this_one, nullptr);
  _exit(128 + signal_number);
}

}  // namespace

// Only signals left at their default are taken over: one the caller ignores
// (nohup, a background job) stays ignored, and one it blocks stays blocked.
// One call a signal takes it over and reads the caller's action; the few
// found not at their default are handed back at once. The cleanup signals
// are held meanwhile (open_output arms inside its hold), so one the caller
// ignores that comes in between waits, and is dropped when it is ignored again.
// The C library's own signals are held last: musl's first sigaction that
// installs a handler lets its own through again. Until then there is no
// output to lose.
void arm_signal_cleanup(const char* name) {
  update_cleanup(OutputRecord{.name = name, .handle = -1, .destroyable = false, .identity = {}});
  struct sigaction action {};
  action.sa_handler = clean_up_and_die;
  action.sa_mask = cleanup_signal_set_once();
  action.sa_flags = SA_RESTART;
  const int highest = highest_signal();
  for (int signal_number = 1; signal_number <= highest; ++signal_number) {
    if (!is_cleanup_signal(signal_number)) continue;
    struct sigaction caller {};
    if (sigaction(signal_number, &action, &caller) == 0 && caller.sa_handler != SIG_DFL) {
      sigaction(signal_number, &caller, nullptr);
    }
  }
  hold_reserved_signals();
}

void record_for_signal_cleanup(const OutputRecord& output) {
  OutputRecord next = output;
  next.name = cleanup().name;
  update_cleanup(next);
}

// No call a signal: the handlers stay, and with nothing on record a signal
// ends the process as its default would. Every path here ends the run.
void disarm_signal_cleanup() {
  update_cleanup(OutputRecord{.name = cleanup().name, .handle = -1, .destroyable = false, .identity = {}});
  // Nothing is left to clean up: one of those that came meanwhile ends the run now.
  release_reserved_signals();
}

void hold_cleanup_signals() { held_by_hold = block_cleanup_signals(); }

void release_cleanup_signals() { unblock(held_by_hold); }

void report_write_signals_as_errors() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
