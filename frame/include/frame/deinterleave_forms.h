// Every form of the chroma split that this build has, plainest first. A form
// is a row kernel, in its own file (deinterleave_<name>.cpp), which compiles
// to nothing unless the build targets its instruction set or can ask the
// processor for it; the plane loop around the kernels is written once
// (split_pairs). This header is the one place that says which forms exist,
// so that deinterleave_chroma takes the widest the processor runs and the
// tests can run each one. The build's checks learn them from the unit tests
// (deinterleave_test --list-forms), never from this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/layout.h"

namespace frame::forms {

using Staging = std::span<const std::uint8_t, bytes(chroma_block_size)>;
using Frame = std::span<std::uint8_t, bytes(frame_size)>;
// Splits `count` pairs from `pairs` into `first` and `second`, as
// deinterleave_chroma does (frame/deinterleave.h); `count` is a whole number
// of the form's steps. The plain kernel takes any count, at any alignment:
// the plane loop gives it what is left past the others' last step.
using Row = void(const std::uint8_t* pairs, std::uint8_t* first, std::uint8_t* second, std::size_t count);
// Whether the processor running the program has a form's instructions.
using Check = bool();

Row plain;
// Every x86 build has the SSE2 form. Where the target leaves SSE2 out, as
// Debian's i386 (i686) does, only that form's own functions are compiled for
// it, and it runs only where the processor reports SSE2; so too AVX2 and
// AVX-512BW on x86-64 below the levels that promise them.
#if defined(__x86_64__) || defined(__i386__)
Row sse2;
#endif
#if defined(__x86_64__)
Row avx2;
Row avx512bw;
#endif
#if defined(__i386__) && !defined(__SSE2__)
Check has_sse2;
#endif
#if defined(__x86_64__) && !defined(__AVX2__)
Check has_avx2;
#endif
#if defined(__x86_64__) && !defined(__AVX512BW__)
Check has_avx512bw;
#endif
#if defined(__ARM_NEON)
Row neon;
#endif

struct Form {
  const char* name;
  Row* row;
  // The pairs the kernel takes at a time.
  std::size_t step;
  // Null where the build's target promises the form's instructions;
  // otherwise asked when the split runs.
  Check* runs_here;
};

inline constexpr Form available[] = {
    {"plain", plain, 1, nullptr},
#if defined(__SSE2__)
    {"sse2", sse2, 32, nullptr},
#elif defined(__i386__)
    {"sse2", sse2, 32, has_sse2},
#endif
#if defined(__AVX2__)
    {"avx2", avx2, 32, nullptr},
#elif defined(__x86_64__)
    {"avx2", avx2, 32, has_avx2},
#endif
#if defined(__AVX512BW__)
    {"avx512bw", avx512bw, 64, nullptr},
#elif defined(__x86_64__)
    {"avx512bw", avx512bw, 64, has_avx512bw},
#endif
#if defined(__ARM_NEON)
    {"neon", neon, 16, nullptr},
#endif
};

// The plane loop: `count` pairs split by `form`'s kernel, and the few past
// its last whole step by the plain one. The buffers must not overlap.
void split_pairs(const Form& form, const std::uint8_t* pairs, std::uint8_t* first, std::uint8_t* second,
                 std::size_t count);

// deinterleave_chroma by `form`, which the processor must run.
void split(const Form& form, Staging staging, Frame frame);

// The form deinterleave_chroma takes: the widest this processor runs.
const Form& widest_here();

}  // namespace frame::forms
