// make_sample_frame [file]: writes an NV12 test pattern of the layout's geometry to `file`
// (default "yuv.yuv"): eight 75% colour bars (BT.601, limited range) over the
// top two thirds, a black-to-white luma ramp below. Swapped or misplaced
// chroma planes show at a glance as wrong colours.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frame/layout.h"

namespace {

struct Colour {
  std::uint8_t y, cb, cr;
};

// White, yellow, cyan, green, magenta, red, blue, black.
constexpr std::array<Colour, 8> bars{{
    {180, 128, 128},
    {162, 44, 142},
    {131, 156, 44},
    {112, 72, 58},
    {84, 184, 198},
    {65, 100, 212},
    {35, 212, 114},
    {16, 128, 128},
}};

constexpr Colour at(std::int32_t x, std::int32_t y) {
  if (y < frame::frame_height * 2 / 3) return bars[static_cast<std::size_t>(x * 8 / frame::frame_width)];
  return {static_cast<std::uint8_t>(16 + x * (235 - 16) / (frame::frame_width - 1)), 128, 128};
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "yuv.yuv";
  std::vector<std::uint8_t> nv12(frame::bytes(frame::frame_size));

  for (std::int32_t y = 0; y < frame::frame_height; ++y) {
    for (std::int32_t x = 0; x < frame::frame_width; ++x) {
      nv12[frame::bytes(y * frame::frame_width + x)] = at(x, y).y;
    }
  }
  // One (Cb, Cr) pair per 2 x 2 block, taken from its top-left sample.
  std::uint8_t* pair = nv12.data() + frame::luma_size;
  for (std::int32_t y = 0; y < frame::frame_height; y += 2) {
    for (std::int32_t x = 0; x < frame::frame_width; x += 2) {
      *pair++ = at(x, y).cb;
      *pair++ = at(x, y).cr;
    }
  }

  std::FILE* out = std::fopen(path, "wb");
  if (!out) {
    std::fprintf(stderr, "make_sample_frame: cannot create %s\n", path);
    return EXIT_FAILURE;
  }
  const bool written = std::fwrite(nv12.data(), 1, nv12.size(), out) == nv12.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "make_sample_frame: cannot write %s\n", path);
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
