// nv12toi420: repacks the 1024 x 768 semi-planar 4:2:0 frame in "yuv.yuv" into
// the planar frame "yuv2.yuv", both in the current directory. Arguments are
// ignored. Silent with status 0 on success; one line on standard output and
// status 1 on any failure.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <system_error>

#include "frame/deinterleave.h"
#include "frame/layout.h"

namespace {

constexpr const char* input_name = "yuv.yuv";
constexpr const char* output_name = "yuv2.yuv";

using FrameBuffer = std::array<std::uint8_t, frame::bytes(frame::frame_size)>;
using ChromaStaging = std::array<std::uint8_t, frame::bytes(frame::chroma_block_size)>;

// Every failure ends the run the same way: its line on standard output, then
// status 1. exit() flushes the line.
[[noreturn]] void fail(const char* message) {
  std::fputs(message, stdout);
  std::exit(EXIT_FAILURE);
}

// Left uninitialised: every byte is overwritten before it is used, because a
// short read ends the run.
template <class Buffer>
std::unique_ptr<Buffer> allocate() {
  return std::unique_ptr<Buffer>(new (std::nothrow) Buffer);
}

void read_exactly(std::FILE* in, std::span<std::uint8_t> into) {
  if (std::fread(into.data(), 1, into.size(), in) != into.size()) {
    fail(std::ferror(in) ? "Input file can not read!\n" : "Input file is too short!\n");
  }
}

// A half-written frame must not be left looking finished. Only a regular file
// is removed: a device standing in for the output stays where it is.
void remove_unfinished_output() {
  std::error_code ignored;
  if (std::filesystem::is_regular_file(output_name, ignored)) {
    std::filesystem::remove(output_name, ignored);
  }
}

}  // namespace

int main() {
  const auto frame_buffer = allocate<FrameBuffer>();
  const auto staging = allocate<ChromaStaging>();
  if (!frame_buffer || !staging) fail("Out of memory!\n");

  std::FILE* in = std::fopen(input_name, "rb");
  if (!in) fail("Input file can not open!\n");
  // The luma goes straight to its final place; only the chroma is staged.
  read_exactly(in, std::span(*frame_buffer).first(frame::bytes(frame::luma_size)));
  read_exactly(in, *staging);
  frame::deinterleave_chroma(*staging, *frame_buffer);
  std::fclose(in);

  std::FILE* out = std::fopen(output_name, "wb");
  if (!out) fail("Output file can not open!\n");
  const bool written =
      std::fwrite(frame_buffer->data(), 1, frame_buffer->size(), out) == frame_buffer->size();
  // A write error often shows only when the stream is flushed at close.
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) {
    remove_unfinished_output();
    fail("Output file can not write!\n");
  }
  return EXIT_SUCCESS;
}
