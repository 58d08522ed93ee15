#include "frame/deinterleave.h"

#include <cstddef>

namespace frame {

void deinterleave_chroma(std::span<const std::uint8_t, bytes(chroma_block_size)> staging,
                         std::span<std::uint8_t, bytes(frame_size)> frame) noexcept {
  const std::uint8_t* pairs = staging.data();
  std::uint8_t* first = frame.data() + first_chroma_plane_offset;
  std::uint8_t* second = frame.data() + second_chroma_plane_offset;

  // One pair per step rather than one byte with a parity test: the loop body
  // is then branch-free and the compiler turns it into vector shuffles.
  constexpr std::size_t pair_count = bytes(chroma_block_size) / 2;
  for (std::size_t m = 0; m < pair_count; ++m) {
    first[m] = pairs[2 * m];
    second[m] = pairs[2 * m + 1];
  }
}

}  // namespace frame
