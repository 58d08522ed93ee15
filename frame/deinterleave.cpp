#include "frame/deinterleave.h"

#include <iterator>

#include "frame/deinterleave_forms.h"

namespace frame {

void deinterleave_chroma(std::span<const std::uint8_t, bytes(chroma_block_size)> staging,
                         std::span<std::uint8_t, bytes(frame_size)> frame) noexcept {
  // The widest form this build has, known when it is compiled: a direct call.
  constexpr forms::Form widest = forms::available[std::size(forms::available) - 1];
  widest.split(staging, frame);
}

}  // namespace frame
