// The portable form: what every target without a form of its own runs
// (armhf and armel, i386 processors without SSE2, big-endian s390x and the
// rest), in plain integer code.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "frame/deinterleave_forms.h"

namespace frame::forms {

namespace {

// Two pairs to a word, moved as whole words where the buffers are aligned
// for them, as the tool's are: then a target that cannot load a word from
// just any address (ARMv5, MIPS, RISC-V) still loads each with one
// instruction, rather than byte by byte or through a call to memcpy.
using Word = std::uint32_t;

bool word_aligned(const std::uint8_t* at) {
  return reinterpret_cast<std::uintptr_t>(at) % alignof(Word) == 0;
}
Word load(const std::uint8_t* from) {
  Word word = 0;
  std::memcpy(&word, std::assume_aligned<alignof(Word)>(from), sizeof word);
  return word;
}
void store(std::uint8_t* to, Word word) {
  std::memcpy(std::assume_aligned<alignof(Word)>(to), &word, sizeof word);
}

// The low byte of each 16-bit lane of x, then those of y, from the least
// significant up; and the same of the high bytes.
Word low_bytes(Word x, Word y) {
  return (x & 0xFFU) | (x >> 8 & 0xFF00U) | (y << 16 & 0xFF'0000U) | (y << 8 & 0xFF00'0000U);
}
Word high_bytes(Word x, Word y) {
  return (x >> 8 & 0xFFU) | (x >> 16 & 0xFF00U) | (y << 8 & 0xFF'0000U) | (y & 0xFF00'0000U);
}

}  // namespace

void plain(Staging staging, Frame frame) {
  const std::uint8_t* pairs = staging.data();
  std::uint8_t* first = frame.data() + first_chroma_plane_offset;
  std::uint8_t* second = frame.data() + second_chroma_plane_offset;
  constexpr std::size_t pair_count = bytes(chroma_block_size) / 2;

  // The planes lie a whole number of words apart: where the first is
  // aligned, so is the second.
  static_assert((second_chroma_plane_offset - first_chroma_plane_offset) % alignof(Word) == 0);
  if (!word_aligned(pairs) || !word_aligned(first)) {
    for (std::size_t m = 0; m < pair_count; ++m) {
      first[m] = pairs[2 * m];
      second[m] = pairs[2 * m + 1];
    }
    return;
  }

  // A pair's first byte is its lane's low byte where the target is
  // little-endian, its high byte where it is big-endian, and there the
  // word's first pair is its more significant lane.
  static_assert(pair_count % 4 == 0);
  for (std::size_t m = 0; m < pair_count; m += 4) {
    const Word x = load(pairs + 2 * m);
    const Word y = load(pairs + 2 * m + 4);
    if constexpr (std::endian::native == std::endian::little) {
      store(first + m, low_bytes(x, y));
      store(second + m, high_bytes(x, y));
    } else {
      store(first + m, high_bytes(y, x));
      store(second + m, low_bytes(y, x));
    }
  }
}

}  // namespace frame::forms
