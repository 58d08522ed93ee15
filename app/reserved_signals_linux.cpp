// Linux's first real-time signals, from 32 up to the C library's SIGRTMIN,
// are the C library's own: glibc keeps 32 and 33 for thread cancellation and
// set*id calls, musl 32 to 34. It refuses them to sigaction and sigaddset,
// and glibc leaves them out of any mask sigprocmask is given. Yet the kernel
// delivers them from any sender, and by default they end the process. They
// cannot be caught, so they are held back with the system call itself, which
// the C library does not filter. How many there are is the C library's
// answer at run time: SIGRTMIN is a call, not a constant.

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstddef>

#include "signals_posix.h"

namespace platform {
namespace {

// The kernel's signal set: one bit per signal, from 1, in whole words of its
// unsigned long, as many as the highest signal, NSIG - 1, needs: 8 bytes on
// most processors, 16 on MIPS, which has 127 signals.
constexpr std::size_t word_bits = sizeof(unsigned long) * CHAR_BIT;
struct KernelSet {
  unsigned long words[(NSIG - 1 + word_bits - 1) / word_bits] = {};
};
constexpr std::size_t kernel_set_bytes = sizeof(KernelSet);

constexpr int first_reserved = 32;
int last_reserved() { return SIGRTMIN - 1; }

void add(KernelSet& set, int signal_number) {
  const auto bit = static_cast<std::size_t>(signal_number - 1);
  set.words[bit / word_bits] |= 1ul << (bit % word_bits);
}
bool has(const KernelSet& set, int signal_number) {
  const auto bit = static_cast<std::size_t>(signal_number - 1);
  return (set.words[bit / word_bits] >> (bit % word_bits) & 1) != 0;
}

long change_mask(int how, const KernelSet* set, KernelSet* before) {
  return syscall(SYS_rt_sigprocmask, how, set, before, kernel_set_bytes);
}

// Those held here that the caller had not held already.
KernelSet held_here;

}  // namespace

void hold_reserved_signals() {
  const int last = last_reserved();
  KernelSet reserved;
  for (int signal_number = first_reserved; signal_number <= last; ++signal_number)
    add(reserved, signal_number);
  KernelSet before;
  held_here = {};
  if (change_mask(SIG_BLOCK, &reserved, &before) != 0) return;
  for (int signal_number = first_reserved; signal_number <= last; ++signal_number) {
    if (!has(before, signal_number)) add(held_here, signal_number);
  }
}

void release_reserved_signals() {
  bool any = false;
  for (const unsigned long word : held_here.words) any = any || word != 0;
  if (any) change_mask(SIG_UNBLOCK, &held_here, nullptr);
  held_here = {};
}

}  // namespace platform
