// The NEON form: every aarch64 processor, and 32-bit Arm built with NEON.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include <cstddef>

#include "frame/deinterleave_forms.h"

namespace frame::forms {

// Sixteen pairs a step: the two-register load splits them by itself, by
// position in memory, whatever the byte order.
void neon(const std::uint8_t* pairs, std::uint8_t* first, std::uint8_t* second, std::size_t count) {
  for (std::size_t m = 0; m < count; m += 16) {
    const uint8x16x2_t split = vld2q_u8(pairs + 2 * m);
    vst1q_u8(first + m, split.val[0]);
    vst1q_u8(second + m, split.val[1]);
  }
}

}  // namespace frame::forms

#endif
