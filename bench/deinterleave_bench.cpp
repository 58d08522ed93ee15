// The chroma split beside its floor, a plain copy of the same 393,216 bytes,
// and beside the byte-at-a-time walk it replaces. Compare bytes per second.
//
// The buffers sit as they do in the tool: one block, the frame buffer, then
// the staging buffer. Two floors:
// - CopyLoop copies the chroma block in sixteen-byte loads and stores, built
//   with the same flags as the split, so with the same instruction set: what
//   moving these bytes costs at all. The split is held to this one.
// - Memcpy is the C library's copy, which may use wider vectors than the
//   build's baseline. Its destination is put half a page off its source:
//   some copies (rep movsb on AMD processors) run ten times slower when both
//   share their offset within a page, and the floor would then measure that.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <span>

#include "frame/deinterleave.h"
#include "frame/layout.h"
#include "reference.h"

namespace {

using frame::bytes;
constexpr std::size_t frame_bytes = bytes(frame::frame_size);
constexpr std::size_t chroma_bytes = bytes(frame::chroma_block_size);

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
    std::uint8_t* to = b.frame.data() + frame::first_chroma_plane_offset;
    for (std::size_t i = 0; i < chroma_bytes; i += 16) {
      std::array<std::uint8_t, 16> chunk;
      std::memcpy(chunk.data(), b.staging.data() + i, chunk.size());
      std::memcpy(to + i, chunk.data(), chunk.size());
    }
  });
}

void Memcpy(benchmark::State& state) {
  run(state, [](Buffers& b) {
    std::memcpy(b.frame.data() + frame::first_chroma_plane_offset + 2048, b.staging.data(), chroma_bytes);
  });
}

void DeinterleaveChroma(benchmark::State& state) {
  run(state, [](Buffers& b) { frame::deinterleave_chroma(b.staging, b.frame); });
}

void ByteWalk(benchmark::State& state) {
  run(state, [](Buffers& b) { reference::deinterleave_chroma(b.staging.data(), b.frame.data()); });
}

BENCHMARK(CopyLoop);
BENCHMARK(Memcpy);
BENCHMARK(DeinterleaveChroma);
BENCHMARK(ByteWalk);

}  // namespace

BENCHMARK_MAIN();
