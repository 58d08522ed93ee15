// The chroma split beside its floor, a plain copy of the same 393,216 bytes,
// and beside the byte-at-a-time walk it replaces. Compare bytes per second.
//
// The buffers sit as they do in the tool: one block, the frame buffer, then
// the staging buffer. Two floors, both writing half a page off the tool's
// placement: a copy whose loads and stores share their offset within a page
// runs several times slower (4 KiB aliasing in the load and store queues, and
// rep movsb on AMD processors), and the floor would then measure that. The
// split does not meet it: each plane is written at half the rate it is read.
// - CopyLoop copies the chroma block in a plain loop of words, which the
//   compiler turns into vector loads and stores: built with the same flags as
//   the split, so with the same instruction set, it is what moving these bytes
//   costs at all. The split is held to this one. (A loop through a local
//   array instead leaves GCC 12 storing every chunk to the stack as well,
//   which halves its speed.)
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
#include <vector>

#include "frame/deinterleave.h"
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

void run(benchmark::State& state, void (*pass)(Buffers&)) {
  Buffers buffers;
  for (auto _ : state) {
    pass(buffers);
    benchmark::DoNotOptimize(buffers.frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * frame::chroma_block_size);
}

void CopyLoop(benchmark::State& state) {
  run(state, [](Buffers& b) {
    // Both pointers in locals: a byte store may alias the spans themselves,
    // which would reload them at every step.
    const std::uint8_t* from = b.staging.data();
    std::uint8_t* to = b.frame.data() + frame::first_chroma_plane_offset + half_a_page;
    for (std::size_t i = 0; i < chroma_bytes; i += sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, from + i, sizeof word);
      std::memcpy(to + i, &word, sizeof word);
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
  run(state, [](Buffers& b) { frame::deinterleave_chroma(b.staging, b.frame); });
}

void ByteWalk(benchmark::State& state) {
  run(state, [](Buffers& b) { reference::deinterleave_chroma(b.staging.data(), b.frame.data()); });
}

// On a shared machine the fastest repetition is the steadiest estimate of
// what the code itself costs: run with --benchmark_repetitions=20.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

BENCHMARK(CopyLoop)->ComputeStatistics("min", fastest);
BENCHMARK(Memcpy)->ComputeStatistics("min", fastest);
BENCHMARK(DeinterleaveChroma)->ComputeStatistics("min", fastest);
BENCHMARK(ByteWalk)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
