// The floor of a whole run: read the frame from "yuv.yuv" into one buffer and
// write it back out to "yuv2.yuv", with nothing in between, linked like the
// tool. Built twice: copy_floor_4k with a plain malloc'ed buffer, in 4 KiB
// pages, and copy_floor_huge_page with a buffer of whole 2 MiB pages, aligned
// to one and advised for transparent huge pages, as the tool's block is.

#include <cstdio>
#include <cstdlib>

#include "frame/layout.h"

#ifdef COPY_FLOOR_HUGE_PAGE
#include <sys/mman.h>
#endif

int main() {
  constexpr std::size_t frame_bytes = frame::bytes(frame::frame_size);
#ifdef COPY_FLOOR_HUGE_PAGE
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  constexpr std::size_t block_bytes = (frame_bytes + huge_page - 1) / huge_page * huge_page;
  void* buffer = std::aligned_alloc(huge_page, block_bytes);
  if (buffer) madvise(buffer, block_bytes, MADV_HUGEPAGE);
#else
  void* buffer = std::malloc(frame_bytes);
#endif
  std::FILE* in = std::fopen("yuv.yuv", "rb");
  if (!buffer || !in || std::fread(buffer, 1, frame_bytes, in) != frame_bytes) return EXIT_FAILURE;
  std::fclose(in);
  std::FILE* out = std::fopen("yuv2.yuv", "wb");
  if (!out || std::fwrite(buffer, 1, frame_bytes, out) != frame_bytes) return EXIT_FAILURE;
  return std::fclose(out) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
