// nv12toi420: repacks the semi-planar 4:2:0 frame in "yuv.yuv" (of the one
// geometry in frame/layout.h) into the planar frame "yuv2.yuv", both in the
// current directory. Arguments are ignored. Silent with status 0 on success;
// one line on standard output and status 1 on any failure.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "frame/deinterleave.h"
#include "frame/layout.h"
#include "output_file.h"
#include "platform.h"

namespace {

constexpr const char* input_name = "yuv.yuv";
constexpr const char* output_name = "yuv2.yuv";

constexpr std::size_t frame_bytes = frame::bytes(frame::frame_size);
constexpr std::size_t staging_bytes = frame::bytes(frame::chroma_block_size);

// The size, and alignment, of a huge page on x86-64 and Arm Linux.
constexpr std::size_t huge_page = std::size_t{2} << 20;
// Both buffers, rounded up to whole huge pages.
constexpr std::size_t block_bytes = (frame_bytes + staging_bytes + huge_page - 1) / huge_page * huge_page;
static_assert(block_bytes % huge_page == 0 && block_bytes - huge_page < frame_bytes + staging_bytes &&
              frame_bytes + staging_bytes <= block_bytes);

// Every failure ends the run the same way: its line on standard output, then
// status 1. exit() flushes the line. Where standard output is the input
// itself (`1<>yuv.yuv`, `>>yuv.yuv`), the line would overwrite or lengthen
// it, so it is left out, as cat refuses to write there: the status tells.
// `in` is the input once it is open; until then, what its name leads to.
[[noreturn]] void fail(const char* message, std::FILE* in = nullptr) {
  const std::optional<output_file::Identity> input =
      in ? output_file::identity_of(in) : platform::identity_of_name(input_name);
  const std::optional<output_file::Identity> out = output_file::identity_of(stdout);
  if (!input || !out || !output_file::same_file(*input, *out)) std::fputs(message, stdout);
  std::exit(EXIT_FAILURE);
}

// One block holds the frame buffer, then the chroma staging buffer. Most of a
// run would go to the kernel faulting in and clearing their fresh 4 KiB
// pages, one fault each; in a block of whole huge pages, aligned to one and
// advised so on Linux, they cost one fault a huge page instead. The advice is
// a hint: refused, or on another system, the block is plain memory. Left
// uninitialised: every byte is overwritten before it is used, because a short
// read ends the run. Never given back: the run holds it to its end, and the
// end of the process frees it with the rest. Freed here, it would cost a
// munmap on every run, and an owner's destructor would put landing pads
// around every call below, for which a caller's -fexceptions would make the
// tool need the C++ runtime.
std::uint8_t* allocate_buffers() { return platform::allocate_block(block_bytes, huge_page); }

void read_exactly(std::FILE* in, std::span<std::uint8_t> into) {
  if (std::fread(into.data(), 1, into.size(), in) != into.size()) {
    fail(std::ferror(in) ? "Input file can not read!\n" : "Input file is too short!\n", in);
  }
}

}  // namespace

int main() {
  // Past a file-size limit, or into a pipe nobody reads, a write should fail
  // and be reported like any other, not kill the tool before it can clean up.
  platform::report_write_signals_as_errors();
  std::uint8_t* const buffers = allocate_buffers();
  if (!buffers) fail("Out of memory!\n");
  const std::span<std::uint8_t, frame_bytes> frame_buffer(buffers, frame_bytes);
  const std::span<std::uint8_t, staging_bytes> staging(buffers + frame_bytes, staging_bytes);

  std::FILE* in = std::fopen(input_name, "rb");
  // The stream takes memory of its own, before or after the open: a shortage
  // of it is no fault of the input's.
  if (!in) fail(errno == ENOMEM ? "Out of memory!\n" : "Input file can not open!\n");
  // The luma goes straight to its final place; only the chroma is staged.
  read_exactly(in, frame_buffer.first(frame::bytes(frame::luma_size)));
  read_exactly(in, staging);
  frame::deinterleave_chroma(staging, frame_buffer);
  // Taken from the open stream, so that no later change of names alters it.
  const std::optional<output_file::Identity> input = output_file::identity_of(in);

  // Writing a file over itself, or over storage the input is kept on, would
  // destroy it, as cp refuses to; when that cannot be ruled out, refuse too.
  // Decided on what the output's name leads to before it is opened, and
  // kept to that very file; the input is still open for the decision.
  if (!input) fail("Output file can not open!\n", in);
  output_file::Output out = output_file::open_output(output_name, *input, in);
  // Where a look at the storage could not get memory, the refusal is a shortage.
  if (out.handle < 0) {
    fail(output_file::refused_for_want_of_memory() ? "Out of memory!\n" : "Output file can not open!\n", in);
  }
  if (!output_file::rewrite_output(out, frame_buffer)) {
    output_file::discard_output(out);
    fail("Output file can not write!\n", in);
  }
  std::fclose(in);  // only read from: a failed close loses nothing
  return EXIT_SUCCESS;
}
