// without_thp PROGRAM [ARGS...]: runs PROGRAM with transparent huge pages
// turned off for it (prctl PR_SET_THP_DISABLE, which exec keeps), to show
// what a run costs when the huge-page advice is refused.

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: without_thp PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
    std::perror("without_thp: prctl");
    return 1;
  }
  execv(argv[1], argv + 1);
  std::perror("without_thp: exec");
  return 127;
}
