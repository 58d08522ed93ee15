// The C++ library's checks (-D_GLIBCXX_ASSERTIONS, as Fedora and Arch build
// every package) report a failed one through std::__glibcxx_assert_fail,
// which libstdc++ keeps in its shared library: one check in the program
// would make it need the C++ runtime for that alone. Defined here, the report
// is the C library's own for a failed assert(): the same line on standard
// error (the program's name, the file, the line, the function and the
// condition), then abort(). glibc declares __assert_fail as never throwing,
// so even under a caller's -fexceptions this takes no unwinding support.

// assert.h declares __assert_fail only where assert() is on: NDEBUG, as an
// optimised build defines it, must not hide it here.
#undef NDEBUG
#include <cassert>
#include <cstdio>  // libstdc++'s configuration, which declares the handler

#if defined(_GLIBCXX_ASSERTIONS) && defined(_GLIBCXX_VERBOSE_ASSERT)
void std::__glibcxx_assert_fail(const char* file, int line, const char* function,
                                const char* condition) noexcept {
  __assert_fail(condition, file, static_cast<unsigned>(line), function);
}
#endif
