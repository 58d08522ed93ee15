/* Debian builds libc++ for glibc: its static libraries call a few of
   glibc's own functions, the checked forms of printf that _FORTIFY_SOURCE
   makes and two locale-taking conversions, which musl does not have. These
   give each the plain function's meaning. Linked as an archive, only a
   program that takes libc++ (the tests, the sample-frame maker) takes any
   of them; the tool takes none. */
#define _GNU_SOURCE
#include <locale.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args) {
  (void)flag;
  return vfprintf(stream, format, args);
}

int __fprintf_chk(FILE* stream, int flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = __vfprintf_chk(stream, flag, format, args);
  va_end(args);
  return written;
}

int __vsnprintf_chk(char* s, size_t size, int flag, size_t room, const char* format, va_list args) {
  (void)flag;
  (void)room;
  return vsnprintf(s, size, format, args);
}

int __vasprintf_chk(char** s, int flag, const char* format, va_list args) {
  (void)flag;
  return vasprintf(s, format, args);
}

long long strtoll_l(const char* s, char** end, int base, locale_t locale) {
  (void)locale;
  return strtoll(s, end, base);
}

unsigned long long strtoull_l(const char* s, char** end, int base, locale_t locale) {
  (void)locale;
  return strtoull(s, end, base);
}
