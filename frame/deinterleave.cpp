#include "frame/deinterleave.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace frame {

void deinterleave_chroma(std::span<const std::uint8_t, bytes(chroma_block_size)> staging,
                         std::span<std::uint8_t, bytes(frame_size)> frame) noexcept {
  const std::uint8_t* pairs = staging.data();
  std::uint8_t* first = frame.data() + first_chroma_plane_offset;
  std::uint8_t* second = frame.data() + second_chroma_plane_offset;

  // One pair per step, taken as a 16-bit word and split into its two bytes:
  // branch-free, and in this form both GCC and Clang turn the loop into
  // vector mask-shift-pack code, many pairs per instruction.
  constexpr bool first_is_low = std::endian::native == std::endian::little;
  constexpr std::size_t pair_count = bytes(chroma_block_size) / 2;
  for (std::size_t m = 0; m < pair_count; ++m) {
    std::uint16_t pair = 0;
    std::memcpy(&pair, pairs + 2 * m, sizeof pair);
    const auto low = static_cast<std::uint8_t>(pair);
    const auto high = static_cast<std::uint8_t>(pair >> 8);
    first[m] = first_is_low ? low : high;
    second[m] = first_is_low ? high : low;
  }
}

}  // namespace frame
