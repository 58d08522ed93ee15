// The AVX-512BW form: x86-64 processors that report it, and every one an
// x86-64-v4 build runs on.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>

#include "frame/deinterleave_forms.h"

// Below x86-64-v4 only these functions are compiled for AVX-512BW.
#if defined(__AVX512BW__)
#define FRAME_AVX512BW
#else
#define FRAME_AVX512BW __attribute__((target("avx512bw")))
#endif

namespace frame::forms {

namespace {

FRAME_AVX512BW __m512i load(const std::uint8_t* from) { return _mm512_loadu_si512(from); }
FRAME_AVX512BW void store(std::uint8_t* to, __m512i bytes64) { _mm512_storeu_si512(to, bytes64); }

// The 512-bit pack works within each 128-bit quarter, leaving the 8-byte
// runs of its two sources alternating; this puts the first source's four
// ahead of the second's. (The zeroing form, with every lane kept: GCC 12's
// unmasked one warns of its own undefined operand.)
FRAME_AVX512BW __m512i in_order(__m512i runs) {
  return _mm512_maskz_permutexvar_epi64(0xFF, _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0), runs);
}

}  // namespace

// Sixty-four pairs a step, masked and shifted as in the SSE2 form.
FRAME_AVX512BW void avx512bw(const std::uint8_t* pairs, std::uint8_t* first, std::uint8_t* second,
                             std::size_t count) {
  const __m512i low_bytes = _mm512_set1_epi16(0x00FF);
  for (std::size_t m = 0; m < count; m += 64) {
    const __m512i pairs_0_31 = load(pairs + 2 * m);
    const __m512i pairs_32_63 = load(pairs + 2 * m + 64);
    store(first + m, in_order(_mm512_packus_epi16(_mm512_and_si512(pairs_0_31, low_bytes),
                                                  _mm512_and_si512(pairs_32_63, low_bytes))));
    store(second + m,
          in_order(_mm512_packus_epi16(_mm512_srli_epi16(pairs_0_31, 8), _mm512_srli_epi16(pairs_32_63, 8))));
  }
}

}  // namespace frame::forms

#endif
