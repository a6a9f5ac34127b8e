// The run of the suite on an emulated CPU without SSSE3 (tests/no_ssse3.cmake)
// proves something only if the CPU the module sees really lacks it.
#include <cstdlib>

#include "host.h"

namespace {

TEST(Cpu, LacksSsse3WhereTheRunSaysSo) {
  if (!std::getenv("QUIRE_EXPECT_NO_SSSE3")) GTEST_SKIP() << "a run on the machine's own CPU";
  __builtin_cpu_init();
  EXPECT_FALSE(__builtin_cpu_supports("ssse3"));
  EXPECT_TRUE(__builtin_cpu_supports("sse2"));
}

}  // namespace
