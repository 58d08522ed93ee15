// The chroma split in its plainest form, one byte per step with a parity test.
// Slow, but obviously right: the fast kernel is checked against it.
#pragma once

#include <cstdint>
#include <string>

#include "frame/layout.h"

namespace reference {

inline void deinterleave_chroma(const std::uint8_t* staging, std::uint8_t* frame) {
  std::int32_t first_cursor = 0;
  std::int32_t second_cursor = 0;
  for (std::int32_t k = 0; k < frame::chroma_block_size; ++k) {
    if (k % 2 == 0) {
      frame[frame::first_chroma_plane_offset + first_cursor++] = staging[k];
    } else {
      frame[frame::second_chroma_plane_offset + second_cursor++] = staging[k];
    }
  }
}

// The planar frame that the semi-planar frame at the start of `nv12` becomes.
inline std::string i420_from(const std::string& nv12) {
  std::string i420 = nv12.substr(0, frame::bytes(frame::frame_size));
  const auto* staging = reinterpret_cast<const std::uint8_t*>(nv12.data()) + frame::luma_size;
  deinterleave_chroma(staging, reinterpret_cast<std::uint8_t*>(i420.data()));
  return i420;
}

}  // namespace reference
