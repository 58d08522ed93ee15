// Every form of the chroma split that this build has, plainest first. Each
// form lives in its own file (deinterleave_<name>.cpp), which compiles to
// nothing unless the build targets its instruction set or can ask the
// processor for it; this header is the one place that says which forms
// exist, so that deinterleave_chroma takes the widest and the tests can run
// each one. The build's checks learn them from the unit tests
// (deinterleave_test --list-forms), never from this file.
#pragma once

#include <cstdint>
#include <span>

#include "frame/layout.h"

namespace frame::forms {

using Staging = std::span<const std::uint8_t, bytes(chroma_block_size)>;
using Frame = std::span<std::uint8_t, bytes(frame_size)>;
using Split = void(Staging, Frame);
// Whether the processor running the program has a form's instructions.
using Check = bool();

// Each has the contract of deinterleave_chroma (frame/deinterleave.h).
Split plain;
// Every x86 build has the SSE2 form. Where the target leaves SSE2 out, as
// Debian's i386 (i686) does, only that form's own functions are compiled for
// it, and it runs only where the processor reports SSE2.
#if defined(__x86_64__) || defined(__i386__)
Split sse2;
#endif
#if defined(__i386__) && !defined(__SSE2__)
Check has_sse2;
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
  // Null where the build's target promises the form's instructions;
  // otherwise asked when the split runs.
  Check* runs_here;
};

inline constexpr Form available[] = {
    {"plain", plain, nullptr},
#if defined(__SSE2__)
    {"sse2", sse2, nullptr},
#elif defined(__i386__)
    {"sse2", sse2, has_sse2},
#endif
#if defined(__AVX2__)
    {"avx2", avx2, nullptr},
#endif
#if defined(__ARM_NEON)
    {"neon", neon, nullptr},
#endif
};

}  // namespace frame::forms
