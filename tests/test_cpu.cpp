// The runs of the suite on emulated CPUs (tests/emulated_cpus.cmake) prove
// something only if the CPU the module sees really is the one named.
#include <cstdlib>
#include <cstring>

#include "host.h"

namespace {

TEST(Cpu, IsTheOneTheRunNames) {
  const char* best = std::getenv("QUIRE_EXPECT_CPU");
  if (!best) GTEST_SKIP() << "a run on the machine's own CPU";
#if !defined(__x86_64__)
  FAIL() << "runs on emulated x86 CPUs are for x86-64 builds only, not this one";
#else
  __builtin_cpu_init();
  EXPECT_TRUE(__builtin_cpu_supports("sse2"));
  if (std::strcmp(best, "sse2") == 0) {
    EXPECT_FALSE(__builtin_cpu_supports("ssse3"));
  } else if (std::strcmp(best, "ssse3") == 0) {
    EXPECT_TRUE(__builtin_cpu_supports("ssse3"));
    EXPECT_FALSE(__builtin_cpu_supports("avx2"));
  } else {
    ASSERT_STREQ(best, "avx2");
    EXPECT_TRUE(__builtin_cpu_supports("avx2"));
    EXPECT_FALSE(__builtin_cpu_supports("avx512f"));
  }
#endif
}

}  // namespace
