// The SSE2 form: every x86-64 processor, and the 32-bit x86 ones that report
// SSE2.
#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

#include <cstddef>

#include "frame/deinterleave_forms.h"

// Where the build's target has no SSE2 (32-bit x86 at Debian's i686
// baseline), these functions alone are compiled for it; all else in the
// program, this file's inline library code included, stays at the baseline.
#if defined(__SSE2__)
#define FRAME_SSE2
#else
#define FRAME_SSE2 __attribute__((target("sse2")))
#endif

namespace frame::forms {

namespace {

FRAME_SSE2 __m128i load(const std::uint8_t* from) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
}
FRAME_SSE2 void store(std::uint8_t* to, __m128i bytes16) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes16);
}

// Sixteen pairs. In each 16-bit lane the first byte is the low one: masked,
// it is the first sample, shifted down, the second; both fit in a byte, so
// the saturating pack only narrows them.
FRAME_SSE2 void split16(const std::uint8_t* pairs, std::uint8_t* first, std::uint8_t* second) {
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  const __m128i pairs_0_7 = load(pairs);
  const __m128i pairs_8_15 = load(pairs + 16);
  store(first, _mm_packus_epi16(_mm_and_si128(pairs_0_7, low_bytes), _mm_and_si128(pairs_8_15, low_bytes)));
  store(second, _mm_packus_epi16(_mm_srli_epi16(pairs_0_7, 8), _mm_srli_epi16(pairs_8_15, 8)));
}

}  // namespace

// Thirty-two pairs, a 64-byte line of input, a step: GCC keeps one split of
// sixteen pairs a step as it is written, and half the steps leave less of the
// loop's own cost.
FRAME_SSE2 void sse2(const std::uint8_t* pairs, std::uint8_t* first, std::uint8_t* second,
                     std::size_t count) {
  for (std::size_t m = 0; m < count; m += 32) {
    split16(pairs + 2 * m, first + m, second + m);
    split16(pairs + 2 * m + 32, first + m + 16, second + m + 16);
  }
}

}  // namespace frame::forms

#endif
