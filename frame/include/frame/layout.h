// The one frame geometry this tool handles and every size and offset in it.
//
// Input (semi-planar 4:2:0, "NV12" when Cb leads each pair):
//   [0, luma_size)                  luma, one byte per sample
//   [luma_size, frame_size)         chroma block: pairs of (first, second)
// Output (planar 4:2:0, "I420"):
//   [0, luma_size)                  luma, unchanged
//   [first_chroma_plane_offset, +)  first byte of every pair, in order
//   [second_chroma_plane_offset, +) second byte of every pair, in order
#pragma once

#include <cstddef>
#include <cstdint>

namespace frame {

inline constexpr std::int32_t frame_width = 1024;
inline constexpr std::int32_t frame_height = 768;

inline constexpr std::int32_t luma_size = frame_width * frame_height;
// One (first, second) pair per 2 x 2 block of luma samples.
inline constexpr std::int32_t chroma_block_size = (frame_width / 2 * 2) * (frame_height / 2);
inline constexpr std::int32_t frame_size = luma_size + chroma_block_size;
inline constexpr std::int32_t first_chroma_plane_offset = luma_size;
inline constexpr std::int32_t second_chroma_plane_offset = luma_size + luma_size / 4;

// The two ways of reaching the planes agree only because both dimensions are
// even; say so here rather than find out from a corrupted frame.
static_assert(frame_width % 2 == 0 && frame_height % 2 == 0);
static_assert(second_chroma_plane_offset - first_chroma_plane_offset == chroma_block_size / 2);
static_assert(frame_size - second_chroma_plane_offset == chroma_block_size / 2);

// Buffer lengths as the standard library counts them.
inline constexpr std::size_t bytes(std::int32_t count) { return static_cast<std::size_t>(count); }

}  // namespace frame
