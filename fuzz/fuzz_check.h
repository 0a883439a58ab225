#pragma once

#include <cstdio>
#include <cstdlib>

// An invariant of the code under test. A broken one prints where and what, then aborts:
// libFuzzer records the input as a crash, and a corpus replay fails.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
