// Counting front of the C library's allocator. Defined in the executable and
// exported, so every caller in the process (QUIRE.so, the C++ library) binds
// here; operator new goes through malloc and is counted as well.
#include "alloc_count.h"

#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
// The benchmark runs on one thread; relaxed atomics keep stray threads honest.
unsigned long g_count = 0;
inline void bump() { __atomic_fetch_add(&g_count, 1, __ATOMIC_RELAXED); }
}  // namespace

unsigned long bench::allocations() { return __atomic_load_n(&g_count, __ATOMIC_RELAXED); }

extern "C" {
__attribute__((visibility("default"))) void* malloc(size_t n) {
  bump();
  return __libc_malloc(n);
}
__attribute__((visibility("default"))) void* calloc(size_t n, size_t k) {
  bump();
  return __libc_calloc(n, k);
}
__attribute__((visibility("default"))) void* realloc(void* p, size_t n) {
  bump();
  return __libc_realloc(p, n);
}
__attribute__((visibility("default"))) void free(void* p) { __libc_free(p); }
}
