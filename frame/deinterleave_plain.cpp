// The portable form: what big-endian s390x and armhf without NEON run, and
// the fallback for any target without a form of its own.
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "frame/deinterleave_forms.h"

namespace frame::forms {

void plain(Staging staging, Frame frame) noexcept {
  const std::uint8_t* pairs = staging.data();
  std::uint8_t* first = frame.data() + first_chroma_plane_offset;
  std::uint8_t* second = frame.data() + second_chroma_plane_offset;

  // Sixteen pairs per step, each taken as a 16-bit word and split into its
  // two bytes, then sixteen bytes stored to each plane at once: branch-free,
  // so that a compiler with vectors for the target can use them, and correct
  // in either byte order.
  constexpr bool first_is_low = std::endian::native == std::endian::little;
  constexpr std::size_t pair_count = bytes(chroma_block_size) / 2;
  constexpr std::size_t step = 16;
  static_assert(pair_count % step == 0);
  for (std::size_t m = 0; m < pair_count; m += step) {
    std::array<std::uint8_t, step> firsts;
    std::array<std::uint8_t, step> seconds;
    for (std::size_t j = 0; j < step; ++j) {
      std::uint16_t pair = 0;
      std::memcpy(&pair, pairs + 2 * (m + j), sizeof pair);
      const auto low = static_cast<std::uint8_t>(pair);
      const auto high = static_cast<std::uint8_t>(pair >> 8);
      firsts[j] = first_is_low ? low : high;
      seconds[j] = first_is_low ? high : low;
    }
    std::memcpy(first + m, firsts.data(), step);
    std::memcpy(second + m, seconds.data(), step);
  }
}

}  // namespace frame::forms
