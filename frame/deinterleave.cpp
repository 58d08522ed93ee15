#include "frame/deinterleave.h"

#include <cstddef>
#include <iterator>

#include "frame/deinterleave_forms.h"

namespace frame::forms {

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

// Widest first; the plain form is always promised. Where no form is asked
// of the processor (Arm, the rest) this is the promised form's address. Each
// check reads a record of what the processor reported, made once.
const Form& widest_here() {
  for (std::size_t k = std::size(available); k-- > 1;) {
    const Form& form = available[k];
    if (form.runs_here == nullptr || form.runs_here()) return form;
  }
  return available[0];
}

}  // namespace frame::forms

namespace frame {

void deinterleave_chroma(std::span<const std::uint8_t, bytes(chroma_block_size)> staging,
                         std::span<std::uint8_t, bytes(frame_size)> frame) {
  forms::split(forms::widest_here(), staging, frame);
}

}  // namespace frame
