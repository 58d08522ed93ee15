#pragma once

#include <cstdint>
#include <span>

#include "frame/layout.h"

namespace frame {

// Splits the interleaved chroma block into the two chroma planes of `frame`:
// the first byte of every pair goes to the first plane, the second byte to the
// second, both in input order. Writes nothing before first_chroma_plane_offset
// and does not change `staging`; the two buffers must not overlap.
void deinterleave_chroma(std::span<const std::uint8_t, bytes(chroma_block_size)> staging,
                         std::span<std::uint8_t, bytes(frame_size)> frame);

}  // namespace frame
