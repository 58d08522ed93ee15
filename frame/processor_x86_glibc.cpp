// Whether the processor has a form's instructions, and the system saves its
// registers, as glibc recorded it at start (for its own string functions).
// Asking the processor again costs a cpuid, which a virtual machine may trap:
// several microseconds each on the one measured, more than the wider form
// saves on a frame.
#if defined(__x86_64__) || defined(__i386__)

// The header's inline functions return C's _Bool, which Clang's C++ does not
// know: it reads as the C++ type of the same meaning.
#define _Bool bool  // NOLINT(bugprone-reserved-identifier)
#include <sys/platform/x86.h>
#undef _Bool

#include "frame/deinterleave_forms.h"

namespace frame::forms {

#if defined(__i386__) && !defined(__SSE2__)
bool has_sse2() { return CPU_FEATURE_ACTIVE(SSE2); }
#endif
#if defined(__x86_64__) && !defined(__AVX2__)
bool has_avx2() { return CPU_FEATURE_ACTIVE(AVX2); }
#endif
#if defined(__x86_64__) && !defined(__AVX512BW__)
bool has_avx512bw() { return CPU_FEATURE_ACTIVE(AVX512BW); }
#endif

}  // namespace frame::forms

#endif
