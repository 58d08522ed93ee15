// What the POSIX cleanup on interruption shares between its files, apart
// from platform.h since Windows has neither: the signals it takes over, and
// those the C library keeps for itself, which it holds back instead.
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
