// Every form of the chroma split that this build has, plainest first. Each
// form lives in its own file (deinterleave_<name>.cpp), which compiles to
// nothing unless the compiler targets its instruction set; this header is the
// one place that says which forms exist, so that deinterleave_chroma takes
// the widest and the tests can run each one.
#pragma once

#include <cstdint>
#include <span>

#include "frame/layout.h"

namespace frame::forms {

using Staging = std::span<const std::uint8_t, bytes(chroma_block_size)>;
using Frame = std::span<std::uint8_t, bytes(frame_size)>;
using Split = void(Staging, Frame) noexcept;

// Each has the contract of deinterleave_chroma (frame/deinterleave.h).
Split plain;
#if defined(__SSE2__)
Split sse2;
#endif
#if defined(__AVX2__)
Split avx2;
#endif
#if defined(__ARM_NEON)
Split neon;
#endif

struct Form {
  const char* name;
  Split* split;
};

inline constexpr Form available[] = {
    {"plain", plain},
#if defined(__SSE2__)
    {"sse2", sse2},
#endif
#if defined(__AVX2__)
    {"avx2", avx2},
#endif
#if defined(__ARM_NEON)
    {"neon", neon},
#endif
};

}  // namespace frame::forms
