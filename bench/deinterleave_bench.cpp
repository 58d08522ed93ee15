// The chroma split beside its floors, a plain copy of the same chroma block,
// and beside the byte-at-a-time walk it replaces and libyuv's SplitUVPlane
// (Libyuv, where the build found libyuv); then each form of the split this
// build has and the processor runs (Form/<name>), of which
// DeinterleaveChroma, labelled with its name, is the widest.
// Compare bytes per second.
//
// The buffers sit as they do in the tool: one block, the frame buffer, then
// the staging buffer. Two floors, both writing half a page off the tool's
// placement: a copy whose loads and stores share their offset within a page
// runs several times slower (4 KiB aliasing in the load and store queues, and
// rep movsb on AMD processors), and the floor would then measure that. The
// split does not meet it: each plane is written at half the rate it is read.
// - CopyLoop copies the chroma block in a plain loop, which the compiler
//   turns into vector loads and stores: built with the same flags as the
//   split, so with the same instruction set, it is what moving these bytes
//   costs at all. The split is held to this one (bench/check_split.py). Each
//   step loads four words before it stores any, so the compiler can merge
//   them into the widest vectors the flags allow without proving that the
//   buffers are apart. One word a step instead took 1.6 times as long under
//   GCC 12 with the hardening flags, or not, depending on where the loop's
//   code landed; words in a local array, or taken by address under
//   _FORTIFY_SOURCE, go through the stack with GCC 12 or Clang 14.
//   CopyLoop/<name> is the same copy in the vectors of a form the processor
//   is asked for, four loads before four stores, as the form's own floor.
// - Memcpy is the C library's copy, which may use wider vectors than the
//   build's baseline.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(NV12TOI420_LIBYUV)
#include <libyuv/planar_functions.h>
#endif

#include "frame/deinterleave.h"
#include "frame/deinterleave_forms.h"
#include "frame/layout.h"
#include "reference.h"

namespace {

using frame::bytes;
constexpr std::size_t frame_bytes = bytes(frame::frame_size);
constexpr std::size_t chroma_bytes = bytes(frame::chroma_block_size);
constexpr std::size_t half_a_page = 2048;

struct Buffers {
  std::unique_ptr<std::array<std::uint8_t, frame_bytes + chroma_bytes>> block =
      std::make_unique<std::array<std::uint8_t, frame_bytes + chroma_bytes>>();
  std::span<std::uint8_t, frame_bytes> frame = std::span(*block).first<frame_bytes>();
  std::span<std::uint8_t, chroma_bytes> staging = std::span(*block).subspan<frame_bytes, chroma_bytes>();
  Buffers() {
    std::mt19937 random(7);
    for (auto& b : *block) b = static_cast<std::uint8_t>(random());
  }
};

// On a shared machine the fastest repetition is the steadiest estimate of
// what the code itself costs: run with --benchmark_repetitions=20.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

template <typename Pass>
void run(benchmark::State& state, Pass pass) {
  Buffers buffers;
  for (auto _ : state) {
    pass(buffers);
    benchmark::DoNotOptimize(buffers.frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * frame::chroma_block_size);
}

std::uint64_t word_at(const std::uint8_t* from) {
  std::uint64_t word = 0;
  std::memcpy(&word, from, sizeof word);
  return word;
}

void put_word(std::uint8_t* to, std::uint64_t word) { std::memcpy(to, &word, sizeof word); }

void CopyLoop(benchmark::State& state) {
  run(state, [](Buffers& b) {
    // Both pointers in locals: a byte store may alias the spans themselves,
    // which would reload them at every step.
    const std::uint8_t* from = b.staging.data();
    std::uint8_t* to = b.frame.data() + frame::first_chroma_plane_offset + half_a_page;
    constexpr std::size_t word = sizeof(std::uint64_t);
    static_assert(chroma_bytes % (4 * word) == 0);
    for (std::size_t i = 0; i < chroma_bytes; i += 4 * word) {
      const std::uint64_t w0 = word_at(from + i);
      const std::uint64_t w1 = word_at(from + i + word);
      const std::uint64_t w2 = word_at(from + i + 2 * word);
      const std::uint64_t w3 = word_at(from + i + 3 * word);
      put_word(to + i, w0);
      put_word(to + i + word, w1);
      put_word(to + i + 2 * word, w2);
      put_word(to + i + 3 * word, w3);
    }
  });
}

void Memcpy(benchmark::State& state) {
  run(state, [](Buffers& b) {
    std::memcpy(b.frame.data() + frame::first_chroma_plane_offset + half_a_page, b.staging.data(),
                chroma_bytes);
  });
}

void DeinterleaveChroma(benchmark::State& state) {
  state.SetLabel(frame::forms::widest_here().name);
  run(state, [](Buffers& b) { frame::deinterleave_chroma(b.staging, b.frame); });
}

void ByteWalk(benchmark::State& state) {
  run(state, [](Buffers& b) { reference::deinterleave_chroma(b.staging.data(), b.frame.data()); });
}

void OneForm(benchmark::State& state, const frame::forms::Form* form) {
  run(state, [form](Buffers& b) { frame::forms::split(*form, b.staging, b.frame); });
}

#if defined(NV12TOI420_LIBYUV)
// Into the tool's planes, each row of the block as wide as the plane's.
void Libyuv(benchmark::State& state) {
  run(state, [](Buffers& b) {
    constexpr int pairs_a_row = frame::frame_width / 2;
    constexpr int rows = frame::frame_height / 2;
    libyuv::SplitUVPlane(b.staging.data(), 2 * pairs_a_row, b.frame.data() + frame::first_chroma_plane_offset,
                         pairs_a_row, b.frame.data() + frame::second_chroma_plane_offset, pairs_a_row,
                         pairs_a_row, rows);
  });
}
#endif

#if defined(__x86_64__)
// Four loads, then four stores, of `Vector`'s width: inlined into a function
// compiled for that vector's instructions.
template <typename Vector>
[[gnu::always_inline]] inline void copy_by(const std::uint8_t* from, std::uint8_t* to) {
  constexpr std::size_t width = sizeof(Vector);
  static_assert(chroma_bytes % (4 * width) == 0);
  for (std::size_t i = 0; i < chroma_bytes; i += 4 * width) {
    Vector v0, v1, v2, v3;
    std::memcpy(&v0, from + i, width);
    std::memcpy(&v1, from + i + width, width);
    std::memcpy(&v2, from + i + 2 * width, width);
    std::memcpy(&v3, from + i + 3 * width, width);
    std::memcpy(to + i, &v0, width);
    std::memcpy(to + i + width, &v1, width);
    std::memcpy(to + i + 2 * width, &v2, width);
    std::memcpy(to + i + 3 * width, &v3, width);
  }
}

[[gnu::target("avx2")]] void copy_avx2(const std::uint8_t* from, std::uint8_t* to) {
  copy_by<__m256i>(from, to);
}
[[gnu::target("avx512bw")]] void copy_avx512bw(const std::uint8_t* from, std::uint8_t* to) {
  copy_by<__m512i>(from, to);
}

struct VectorCopy {
  const char* form;
  void (*copy)(const std::uint8_t*, std::uint8_t*);
};
constexpr VectorCopy vector_copies[] = {{"avx2", copy_avx2}, {"avx512bw", copy_avx512bw}};

void VectorCopyLoop(benchmark::State& state, void (*copy)(const std::uint8_t*, std::uint8_t*)) {
  run(state, [copy](Buffers& b) {
    copy(b.staging.data(), b.frame.data() + frame::first_chroma_plane_offset + half_a_page);
  });
}
#endif

BENCHMARK(CopyLoop)->ComputeStatistics("min", fastest);
BENCHMARK(Memcpy)->ComputeStatistics("min", fastest);
BENCHMARK(DeinterleaveChroma)->ComputeStatistics("min", fastest);
BENCHMARK(ByteWalk)->ComputeStatistics("min", fastest);
#if defined(NV12TOI420_LIBYUV)
BENCHMARK(Libyuv)->ComputeStatistics("min", fastest);
#endif

}  // namespace

int main(int argc, char** argv) {
  for (const frame::forms::Form& form : frame::forms::available) {
    if (form.runs_here != nullptr && !form.runs_here()) continue;  // not on this processor
    const std::string name = std::string("Form/") + form.name;
    benchmark::RegisterBenchmark(name.c_str(), OneForm, &form)->ComputeStatistics("min", fastest);
#if defined(__x86_64__)
    for (const VectorCopy& copy : vector_copies) {
      if (std::string_view(copy.form) != form.name) continue;
      const std::string copy_name = std::string("CopyLoop/") + form.name;
      benchmark::RegisterBenchmark(copy_name.c_str(), VectorCopyLoop, copy.copy)
          ->ComputeStatistics("min", fastest);
    }
#endif
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
