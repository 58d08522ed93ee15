// cmake/Geometry.cmake works out the frame's sizes and offsets again for what
// CMake writes (the manual, the package's descriptions, build-info.json, and
// so every script's figures); the build stops here when it works them out
// otherwise than frame/layout.h does.
#include "frame/layout.h"

static_assert(NV12TOI420_FRAME_WIDTH == frame::frame_width && NV12TOI420_FRAME_HEIGHT == frame::frame_height);
static_assert(NV12TOI420_LUMA_BYTES == frame::luma_size);
static_assert(NV12TOI420_LUMA_BYTES == frame::first_chroma_plane_offset);
static_assert(NV12TOI420_CHROMA_BLOCK_BYTES == frame::chroma_block_size);
static_assert(NV12TOI420_CHROMA_PLANE_BYTES == frame::chroma_block_size / 2);
static_assert(NV12TOI420_SECOND_PLANE_OFFSET == frame::second_chroma_plane_offset);
static_assert(NV12TOI420_FRAME_BYTES == frame::frame_size);
