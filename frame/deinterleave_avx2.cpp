// The AVX2 form: x86-64 processors that report AVX2, and every one an
// x86-64-v3 build runs on.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>

#include "frame/deinterleave_forms.h"

// Below x86-64-v3 only these functions are compiled for AVX2, as the SSE2
// form's are on i686.
#if defined(__AVX2__)
#define FRAME_AVX2
#else
#define FRAME_AVX2 __attribute__((target("avx2")))
#endif

namespace frame::forms {

namespace {

FRAME_AVX2 __m256i load(const std::uint8_t* from) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}
FRAME_AVX2 void store(std::uint8_t* to, __m256i bytes32) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes32);
}

// The 256-bit pack works within each 128-bit half, leaving the 8-byte runs in
// the order 0-7, 16-23, 8-15, 24-31; this puts the middle two back.
FRAME_AVX2 __m256i in_order(__m256i runs) { return _mm256_permute4x64_epi64(runs, 0b11'01'10'00); }

}  // namespace

// Thirty-two pairs a step, masked and shifted as in the SSE2 form.
FRAME_AVX2 void avx2(const std::uint8_t* pairs, std::uint8_t* first, std::uint8_t* second,
                     std::size_t count) {
  const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
  for (std::size_t m = 0; m < count; m += 32) {
    const __m256i pairs_0_15 = load(pairs + 2 * m);
    const __m256i pairs_16_31 = load(pairs + 2 * m + 32);
    store(first + m, in_order(_mm256_packus_epi16(_mm256_and_si256(pairs_0_15, low_bytes),
                                                  _mm256_and_si256(pairs_16_31, low_bytes))));
    store(second + m,
          in_order(_mm256_packus_epi16(_mm256_srli_epi16(pairs_0_15, 8), _mm256_srli_epi16(pairs_16_31, 8))));
  }
}

}  // namespace frame::forms

#endif
