// The NEON form: every aarch64 processor, and 32-bit Arm built with NEON.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include <cstddef>

#include "frame/deinterleave_forms.h"

namespace frame::forms {

void neon(Staging staging, Frame frame) {
  const std::uint8_t* pairs = staging.data();
  std::uint8_t* first = frame.data() + first_chroma_plane_offset;
  std::uint8_t* second = frame.data() + second_chroma_plane_offset;

  // Sixteen pairs a step: the two-register load splits them by itself, by
  // position in memory, whatever the byte order.
  constexpr std::size_t pair_count = bytes(chroma_block_size) / 2;
  constexpr std::size_t step = 16;
  static_assert(pair_count % step == 0);
  for (std::size_t m = 0; m < pair_count; m += step) {
    const uint8x16x2_t split = vld2q_u8(pairs + 2 * m);
    vst1q_u8(first + m, split.val[0]);
    vst1q_u8(second + m, split.val[1]);
  }
}

}  // namespace frame::forms

#endif
