#include "frame/deinterleave.h"

#include <cstddef>
#include <iterator>

#include "frame/deinterleave_forms.h"

namespace frame::forms {

namespace {

constexpr std::size_t form_count = std::size(available);

// The widest form the build's target promises.
constexpr std::size_t promised = [] {
  std::size_t k = form_count - 1;
  while (available[k].runs_here != nullptr) --k;
  return k;
}();

}  // namespace

void split_pairs(const Form& form, const std::uint8_t* pairs, std::uint8_t* first, std::uint8_t* second,
                 std::size_t count) {
  const std::size_t whole = count - count % form.step;
  form.row(pairs, first, second, whole);
  if (whole < count) plain(pairs + 2 * whole, first + whole, second + whole, count - whole);
}

// The planes have no gap between their rows, and neither has the block: all
// of it is one row, as libyuv's SplitUVPlane coalesces such planes.
void split(const Form& form, Staging staging, Frame frame) {
  split_pairs(form, staging.data(), frame.data() + first_chroma_plane_offset,
              frame.data() + second_chroma_plane_offset, bytes(chroma_block_size) / 2);
}

// Any wider form the processor must be asked about first, widest first;
// where there is none (Arm, the rest), the loop is empty and this is the
// promised form. The compiler's runtime asked the processor once, at start;
// each check here reads its record.
const Form& widest_here() {
  for (std::size_t k = form_count - 1; k > promised; --k) {
    if (available[k].runs_here()) return available[k];
  }
  return available[promised];
}

}  // namespace frame::forms

namespace frame {

void deinterleave_chroma(std::span<const std::uint8_t, bytes(chroma_block_size)> staging,
                         std::span<std::uint8_t, bytes(frame_size)> frame) {
  forms::split(forms::widest_here(), staging, frame);
}

}  // namespace frame
