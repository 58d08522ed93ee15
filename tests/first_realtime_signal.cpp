// Prints SIGRTMIN as this build's C library sets it at run time (34 on
// glibc, 35 on musl), for the end-to-end cases and the signal storm, which
// run on the host and must know the signals the program's C library keeps.

#include <csignal>
#include <cstdio>

int main() { std::printf("%d\n", SIGRTMIN); }
