// Which kernels the runtime is built with: the x86-64 ones (SSE2, SSSE3,
// AVX2, chosen at run time) on x86-64 unless the build turns them off with
// QUIRE_SIMD=0, else the portable ones, which every architecture compiles.
// Decided here once, so the module, the tests and the benchmark agree.
#ifndef VEVOR_SIMD_H
#define VEVOR_SIMD_H

#if defined(__x86_64__) && (!defined(QUIRE_SIMD) || QUIRE_SIMD)
#define VEVOR_X86_SIMD 1
#else
#define VEVOR_X86_SIMD 0
#endif

#endif
