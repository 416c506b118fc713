// The fuzz targets' one way to report a finding: a message naming the check that failed, then
// an abort, which libFuzzer records as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FuzzFail(const char *What) {
  std::fprintf(stderr, "fuzz target: %s\n", What);
  std::abort();
}

#define FUZZ_TOSTR2(X) #X
#define FUZZ_TOSTR(X) FUZZ_TOSTR2(X)
#define CHECK(Condition)                                                               \
  do {                                                                                 \
    if (!(Condition)) FuzzFail(#Condition " (" __FILE__ ":" FUZZ_TOSTR(__LINE__) ")"); \
  } while (0)
