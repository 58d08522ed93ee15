#include "frame/deinterleave.h"

#include <cstddef>
#include <iterator>

#include "frame/deinterleave_forms.h"

namespace frame {

namespace {

using forms::available;
constexpr std::size_t form_count = std::size(available);

// The widest form the build's target promises.
constexpr std::size_t promised = [] {
  std::size_t k = form_count - 1;
  while (available[k].runs_here != nullptr) --k;
  return k;
}();

}  // namespace

void deinterleave_chroma(std::span<const std::uint8_t, bytes(chroma_block_size)> staging,
                         std::span<std::uint8_t, bytes(frame_size)> frame) {
  // Any wider form the processor must be asked about first, widest first;
  // where there is none (x86-64, Arm, the rest), the loop is empty and this
  // is a direct call of the promised form.
  for (std::size_t k = form_count - 1; k > promised; --k) {
    if (available[k].runs_here()) {
      available[k].split(staging, frame);
      return;
    }
  }
  available[promised].split(staging, frame);
}

}  // namespace frame
