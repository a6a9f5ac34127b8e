// Finding the elements of a VARIANT block that own something (a string, an
// object, an owned array), for copies and destruction of arrays that mostly
// hold plain values. Blocks of 16 elements are tested at once: every owning
// type code has bit 0x2000 or 0x0008, so a block whose codes OR to neither
// holds no owner. Codes that share those bits without owning (VT_BOOL,
// VT_VARIANT|VT_BYREF, referenced arrays) only send their block to the exact
// test, element by element. The portable scans are always compiled; the
// x86-64 ones where simd.h says so.
#pragma once

#include "simd.h"

#if VEVOR_X86_SIMD
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include <cstring>

#include "vevor.h"

namespace vevor_scan {

// What VariantClear releases: a string, an object, an owned array.
inline bool owns_something(VARTYPE vt) {
  return static_cast<VARTYPE>(vt - VT_BSTR) <= 1 || (vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY;
}

const unsigned int kBlock = 16;

// The type codes of the block of 16 elements at v OR-ed together: a plain
// loop the compiler unrolls (and vectorises where it can).
inline unsigned int block_codes(const VARIANT* v) {
  unsigned int codes = 0;
  for (unsigned int k = 0; k < kBlock; ++k) codes |= v[k].vt;
  return codes;
}

// The first block of 16 elements from i on that may own something (i itself
// when fewer than 16 remain).
inline unsigned int skip_plain_portable(const VARIANT* v, unsigned int i, unsigned int n) {
  for (; i + kBlock <= n; i += kBlock)
    if (block_codes(v + i) & 0x2008) break;
  return i;
}

// The same test while copying: whole blocks from i on are copied while they
// own nothing, and the first that may own something is copied too; returns
// where that block starts, or where the last, partial block starts (not
// copied). The block is tested in the copy just written, which is in cache.
inline unsigned int copy_plain_portable(VARIANT* dst, const VARIANT* src, unsigned int i,
                                        unsigned int n) {
  for (; i + kBlock <= n; i += kBlock) {
    memcpy(static_cast<void*>(dst + i), src + i, kBlock * sizeof(VARIANT));
    if (block_codes(dst + i) & 0x2008) break;
  }
  return i;
}

#if VEVOR_X86_SIMD

// As skip_plain_portable. The codes are OR-ed together with the rest of
// their elements, which the mask leaves out. This scan is all that a copy of
// plain values adds to memcpy, so it takes wide registers where the
// processor has them.
__attribute__((target("avx2"))) inline unsigned int skip_plain_avx2(const VARIANT* v,
                                                                    unsigned int i,
                                                                    unsigned int n) {
  const __m256i codes = _mm256_set_epi64x(0, 0x2008, 0, 0x2008);
  for (; i + kBlock <= n; i += kBlock) {
    const __m256i* p = reinterpret_cast<const __m256i*>(v + i);
    __m256i a = _mm256_or_si256(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1));
    __m256i b = _mm256_or_si256(_mm256_loadu_si256(p + 2), _mm256_loadu_si256(p + 3));
    __m256i c = _mm256_or_si256(_mm256_loadu_si256(p + 4), _mm256_loadu_si256(p + 5));
    __m256i d = _mm256_or_si256(_mm256_loadu_si256(p + 6), _mm256_loadu_si256(p + 7));
    if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)), codes))
      break;
  }
  return i;
}

inline unsigned int skip_plain_sse2(const VARIANT* v, unsigned int i, unsigned int n) {
  for (; i + kBlock <= n; i += kBlock) {
    const __m128i* p = reinterpret_cast<const __m128i*>(v + i);
    __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
    for (unsigned int k = 0; k < kBlock; k += 2) {
      a = _mm_or_si128(a, _mm_loadu_si128(p + k));
      b = _mm_or_si128(b, _mm_loadu_si128(p + k + 1));
    }
    if (_mm_cvtsi128_si32(_mm_or_si128(a, b)) & 0x2008) break;
  }
  return i;
}

// As copy_plain_portable, in one pass instead of memcpy and a scan.
__attribute__((target("avx2"))) inline unsigned int copy_plain_avx2(VARIANT* dst,
                                                                    const VARIANT* src,
                                                                    unsigned int i,
                                                                    unsigned int n) {
  const __m256i codes = _mm256_set_epi64x(0, 0x2008, 0, 0x2008);
  for (; i + kBlock <= n; i += kBlock) {
    const __m256i* p = reinterpret_cast<const __m256i*>(src + i);
    __m256i* q = reinterpret_cast<__m256i*>(dst + i);
    __m256i any = _mm256_setzero_si256();
    for (unsigned int k = 0; k < kBlock / 2; ++k) {
      __m256i x = _mm256_loadu_si256(p + k);
      _mm256_storeu_si256(q + k, x);
      any = _mm256_or_si256(any, x);
    }
    if (!_mm256_testz_si256(any, codes)) break;
  }
  return i;
}

inline unsigned int copy_plain_sse2(VARIANT* dst, const VARIANT* src, unsigned int i,
                                    unsigned int n) {
  for (; i + kBlock <= n; i += kBlock) {
    const __m128i* p = reinterpret_cast<const __m128i*>(src + i);
    __m128i* q = reinterpret_cast<__m128i*>(dst + i);
    __m128i any = _mm_setzero_si128();
    for (unsigned int k = 0; k < kBlock; ++k) {
      __m128i x = _mm_loadu_si128(p + k);
      _mm_storeu_si128(q + k, x);
      any = _mm_or_si128(any, x);
    }
    if (_mm_cvtsi128_si32(any) & 0x2008) break;
  }
  return i;
}

// Asked once, on first use: no static initialiser of any module has to run
// before an array can be copied.
inline bool has_avx2() {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
}

inline unsigned int skip_plain(const VARIANT* v, unsigned int i, unsigned int n) {
  return has_avx2() ? skip_plain_avx2(v, i, n) : skip_plain_sse2(v, i, n);
}

inline unsigned int copy_plain(VARIANT* dst, const VARIANT* src, unsigned int i, unsigned int n) {
  return has_avx2() ? copy_plain_avx2(dst, src, i, n) : copy_plain_sse2(dst, src, i, n);
}

#else

inline unsigned int skip_plain(const VARIANT* v, unsigned int i, unsigned int n) {
  return skip_plain_portable(v, i, n);
}

inline unsigned int copy_plain(VARIANT* dst, const VARIANT* src, unsigned int i, unsigned int n) {
  return copy_plain_portable(dst, src, i, n);
}

#endif  // VEVOR_X86_SIMD

// The first element from i on that owns something, or n.
inline unsigned int next_owner(const VARIANT* v, unsigned int i, unsigned int n) {
  if (i < n && owns_something(v[i].vt)) return i;  // arrays of strings: one after another
  while (i < n) {
    i = skip_plain(v, i, n);
    unsigned int end = n - i < kBlock ? n : i + kBlock;
    for (; i < end; ++i)
      if (owns_something(v[i].vt)) return i;
  }
  return n;
}

}  // namespace vevor_scan
