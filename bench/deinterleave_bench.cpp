// The chroma split beside its floor: a plain copy of the same 393,216 bytes,
// and beside the byte-at-a-time walk it replaces. Compare bytes per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "frame/deinterleave.h"
#include "frame/layout.h"
#include "reference.h"

namespace {

using frame::bytes;

struct Buffers {
  std::vector<std::uint8_t> staging = std::vector<std::uint8_t>(bytes(frame::chroma_block_size));
  std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(bytes(frame::frame_size));
  Buffers() {
    std::mt19937 random(7);
    for (auto& b : staging) b = static_cast<std::uint8_t>(random());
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

void Memcpy(benchmark::State& state) {
  run(state, [](Buffers& b) {
    std::memcpy(b.frame.data() + frame::first_chroma_plane_offset, b.staging.data(), b.staging.size());
  });
}

void DeinterleaveChroma(benchmark::State& state) {
  run(state, [](Buffers& b) {
    frame::deinterleave_chroma(std::span<const std::uint8_t, bytes(frame::chroma_block_size)>(b.staging),
                               std::span<std::uint8_t, bytes(frame::frame_size)>(b.frame));
  });
}

void ByteWalk(benchmark::State& state) {
  run(state, [](Buffers& b) { reference::deinterleave_chroma(b.staging.data(), b.frame.data()); });
}

BENCHMARK(Memcpy);
BENCHMARK(DeinterleaveChroma);
BENCHMARK(ByteWalk);

}  // namespace

BENCHMARK_MAIN();
