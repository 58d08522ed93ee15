// The AVX2 form: x86-64-v3 builds.
#if defined(__AVX2__)

#include <immintrin.h>

#include <cstddef>

#include "frame/deinterleave_forms.h"

namespace frame::forms {

namespace {

__m256i load(const std::uint8_t* from) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)); }
void store(std::uint8_t* to, __m256i bytes32) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes32);
}

// The 256-bit pack works within each 128-bit half, leaving the 8-byte runs in
// the order 0-7, 16-23, 8-15, 24-31; this puts the middle two back.
__m256i in_order(__m256i runs) { return _mm256_permute4x64_epi64(runs, 0b11'01'10'00); }

}  // namespace

void avx2(Staging staging, Frame frame) {
  const std::uint8_t* pairs = staging.data();
  std::uint8_t* first = frame.data() + first_chroma_plane_offset;
  std::uint8_t* second = frame.data() + second_chroma_plane_offset;

  // Thirty-two pairs a step, masked and shifted as in the SSE2 form.
  constexpr std::size_t pair_count = bytes(chroma_block_size) / 2;
  constexpr std::size_t step = 32;
  static_assert(pair_count % step == 0);
  const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
  for (std::size_t m = 0; m < pair_count; m += step) {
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
