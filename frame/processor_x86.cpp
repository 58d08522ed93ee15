// Whether the processor has a form's instructions, and the system saves its
// registers, where the C library keeps no record of it (musl, Windows,
// macOS): asked with cpuid at the first split and kept, for a virtual
// machine may trap each cpuid, at several microseconds.
// Only where a form is asked for: not in a 32-bit build with SSE2 (Windows'),
// nor an x86-64-v4 one.
#if (defined(__i386__) && !defined(__SSE2__)) || (defined(__x86_64__) && !defined(__AVX512BW__))

#include <cpuid.h>

#include <atomic>
#include <cstdint>

#include "frame/deinterleave_forms.h"

namespace frame::forms {

namespace {

enum Reported : unsigned { asked = 1, sse2_bit = 2, avx2_bit = 4, avx512bw_bit = 8 };

// XCR0: the register states the system saves on a switch, SSE's and AVX's,
// and with them AVX-512's three. (macOS turns AVX-512's on only at a
// thread's first use, so there it reads as absent.)
constexpr std::uint64_t avx_state = 0x6;
constexpr std::uint64_t avx512_state = 0xE6;

std::uint64_t saved_states() {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return std::uint64_t{high} << 32 | low;
}

unsigned ask() {
  unsigned found = asked;
  const unsigned highest = __get_cpuid_max(0, nullptr);  // 0 on an i386 with no cpuid
  if (highest < 1) return found;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  if ((edx & bit_SSE2) != 0) found |= sse2_bit;
  if ((ecx & bit_OSXSAVE) == 0 || highest < 7) return found;
  const std::uint64_t states = saved_states();
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  if ((states & avx_state) == avx_state && (ebx & bit_AVX2) != 0) found |= avx2_bit;
  if ((states & avx512_state) == avx512_state && (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0) {
    found |= avx512bw_bit;
  }
  return found;
}

// Threads that split at once may each ask; they find the same.
std::atomic<unsigned> reported{0};

bool reports(Reported feature) {
  unsigned features = reported.load(std::memory_order_relaxed);
  if (features == 0) {
    features = ask();
    reported.store(features, std::memory_order_relaxed);
  }
  return (features & feature) != 0;
}

}  // namespace

#if defined(__i386__) && !defined(__SSE2__)
bool has_sse2() { return reports(sse2_bit); }
#endif
#if defined(__x86_64__) && !defined(__AVX2__)
bool has_avx2() { return reports(avx2_bit); }
#endif
#if defined(__x86_64__) && !defined(__AVX512BW__)
bool has_avx512bw() { return reports(avx512bw_bit); }
#endif

}  // namespace frame::forms

#endif
