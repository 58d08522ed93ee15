// The portable form: what every target without a form of its own runs
// (armhf and armel, i386 processors without SSE2, big-endian s390x and the
// rest), in plain integer code; and the pairs past the last whole step of
// every other form.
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

void plain(const std::uint8_t* pairs, std::uint8_t* first, std::uint8_t* second, std::size_t count) {
  std::size_t m = 0;
  // A pair's first byte is its lane's low byte where the target is
  // little-endian, its high byte where it is big-endian, and there the
  // word's first pair is its more significant lane.
  if (word_aligned(pairs) && word_aligned(first) && word_aligned(second)) {
    for (; m + 4 <= count; m += 4) {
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
  for (; m < count; ++m) {
    first[m] = pairs[2 * m];
    second[m] = pairs[2 * m + 1];
  }
}

}  // namespace frame::forms
