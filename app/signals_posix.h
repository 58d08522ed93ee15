// Between the POSIX files of the cleanup on interruption, apart from
// platform.h since Windows has neither: the signals it takes over
// (signal_cleanup_posix.cpp, which its unit test checks against the system's
// default actions), and those the C library keeps for itself, which it holds
// back instead (reserved_signals_linux.cpp; reserved_signals_other.cpp where
// there are none).
#pragma once

#include <signal.h>

namespace platform {

// Every catchable signal whose default action ends the process here, but
// those that mean a bug and those the write reports as errors.
sigset_t cleanup_signal_set();

// Holds back the signals that by default end the process but that the C
// library keeps from a program's sigaction and sigprocmask (Linux's 32 up to
// the C library's SIGRTMIN: 32 and 33 on glibc, 32 to 34 on musl), those the
// caller held already left so; and lets them arrive again. Where there are
// none, these do nothing.
void hold_reserved_signals();
void release_reserved_signals();

}  // namespace platform
