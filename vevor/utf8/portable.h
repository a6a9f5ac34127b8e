// UTF-8 of the runtime's wide text with no processor's own instructions: the
// path of every architecture other than x86-64, and of x86-64 builds without
// the SIMD kernels. It stands alone (scalar.h and the C++ library only), and
// every compiler builds it, so the tests run it beside the x86 paths.
//
// Same contract as scalar.h, byte for byte. ASCII runs go through plain
// vector types (GCC/clang vector extensions, no intrinsics), which the
// compiler turns into whatever vector unit the target has; everything else
// goes one character at a time through the scalar encoder and decoder.
//
// Reads past the terminator: a run's loads are whole aligned 16-byte
// chunks, each read only once the chunk before it held no terminator, so no
// read reaches a chunk the text does not occupy nor the next page. The bytes
// read past the terminator are never used, hence VEVOR_READS_PAST_END.
#ifndef VEVOR_UTF8_PORTABLE_H
#define VEVOR_UTF8_PORTABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scalar.h"

namespace vevor_utf8 {
namespace portable {

typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef uint8_t U8x4 __attribute__((vector_size(4)));
typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef uint32_t U32x16 __attribute__((vector_size(64)));
typedef uint64_t U64x2 __attribute__((vector_size(16)));

// Bytes of room the encoder's unchecked stretch keeps: 32 characters of four.
constexpr unsigned long kStretchRoom = 128;

// Whether every lane of a comparison's result is set.
inline bool all_set(U64x2 m) { return (m[0] & m[1]) == ~uint64_t{0}; }
inline bool none_set(U64x2 m) { return (m[0] | m[1]) == 0; }

// Narrows the characters from 1 to 0x7F at src (16-byte aligned), four at a
// time while room allows four more; returns how many it took. Null dst
// measures.
__attribute__((VEVOR_READS_PAST_END)) inline size_t narrow_ascii(char* dst, const wchar_t* src,
                                                                 size_t room) {
  const wchar_t* s = static_cast<const wchar_t*>(__builtin_assume_aligned(src, 16));
  size_t i = 0;
  for (; i + 4 <= room; i += 4) {
    U32x4 x;
    memcpy(&x, s + i, 16);
    // From 1 to 0x7F: x - 1 below 0x7F, unsigned, so 0 and negatives fail too.
    if (!all_set(reinterpret_cast<U64x2>(x - 1 < 0x7F))) break;
    if (dst) {
      const U8x4 b = __builtin_convertvector(x, U8x4);
      memcpy(dst + i, &b, 4);
    }
  }
  return i;
}

// Widens the bytes from 1 to 0x7F other than CR at src (16-byte aligned),
// sixteen at a time while room allows sixteen more; null dst measures.
__attribute__((VEVOR_READS_PAST_END)) inline size_t widen_ascii(wchar_t* dst,
                                                                const unsigned char* src,
                                                                size_t room) {
  const unsigned char* s = static_cast<const unsigned char*>(__builtin_assume_aligned(src, 16));
  size_t i = 0;
  for (; i + 16 <= room; i += 16) {
    U8x16 x;
    memcpy(&x, s + i, 16);
    // A lane stops the run when it is 0, CR or has its top bit: x - 1 at or
    // above 0x7F catches 0 and the top bit at once.
    const U8x16 stop = (x - 1 >= 0x7F) | (x == 0x0D);
    if (!none_set(reinterpret_cast<U64x2>(stop))) break;
    if (dst) {
      const U32x16 w = __builtin_convertvector(x, U32x16);
      memcpy(dst + i, &w, 64);
    }
  }
  return i;
}

// Encodes from *srcp while kStretchRoom bytes of room remain below last:
// thirty-two characters of any width per stretch without a room check each,
// ASCII runs from an aligned character four at a time. Stops at the
// terminator (*srcp left on it) or for want of room; returns the bytes written.
inline unsigned long narrow_stretches(char* dst, const wchar_t** srcp, unsigned long last) {
  const wchar_t* src = *srcp;
  unsigned long n = 0;
  while (last - n >= kStretchRoom) {
    if (static_cast<uint32_t>(*src) < 0x80 && aligned16(src)) {
      const size_t k = narrow_ascii(dst + n, src, last - n - kStretchRoom);
      n += k;
      src += k;
    }
    int j = 0;
    for (; j < 32; ++j) {
      const uint32_t x = static_cast<uint32_t>(src[j]);
      if (x == 0) break;
      n += encode(dst + n, x);
    }
    src += j;
    if (j < 32) break;
  }
  *srcp = src;
  return n;
}

inline unsigned long narrow(char* dst, unsigned long size, const wchar_t* src) {
  unsigned long n = 0;
  if (size == 0) {
    // Measuring: the bound size - 1 is the largest value, so the whole text counts.
    for (;; ++src) {
      const uint32_t x = static_cast<uint32_t>(*src);
      if (x == 0) break;
      if (x < 0x80 && aligned16(src)) {
        const size_t k = narrow_ascii(nullptr, src, ~0ul - n);
        if (k) {
          n += k;
          src += k - 1;
          continue;
        }
      }
      n += encoded_length(x);
    }
    return n + 1;
  }
  const unsigned long last = size - 1;  // the count stays below it: the terminator's place
  n = narrow_stretches(dst, &src, last);
  // Near the end of the buffer: character by character, each checked for room.
  // A character that does not fit before the last byte is not written; the
  // encoder's spare byte stays at or before the last.
  while (n < last) {
    const uint32_t x = static_cast<uint32_t>(*src);
    if (x == 0 || last - n < encoded_length(x)) break;
    n += encode(dst + n, x);
    ++src;
  }
  dst[n] = 0;
  // Stopped by a character that did not fit: the result is the buffer's size.
  return *src && n < last ? size : n + 1;
}

// Three-byte characters after one, as text in one script (CJK) has them: into
// out from *chars on, below last; returns the bytes taken. Each byte is read
// only once the ones before it were no terminator.
inline size_t widen_run3(wchar_t* out, const unsigned char* p, unsigned long* chars,
                         unsigned long last) {
  const unsigned char* const start = p;
  unsigned long n = *chars;
  while (n < last && (p[0] & 0xF0) == 0xE0 && is_cont(p[1]) && is_cont(p[2])) {
    out[n++] =
        static_cast<wchar_t>(((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
    p += 3;
  }
  *chars = n;
  return static_cast<size_t>(p - start);
}

inline unsigned long widen(wchar_t* dst, unsigned long size, const char* src) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
  const unsigned long last = size - 1;  // with size 0 (measuring), the largest value
  wchar_t* out = size ? dst : nullptr;
  unsigned long n = 0;
  while (n < last) {
    const unsigned b = *p;
    if (b < 0x80) {  // the one-byte form first: text has most of it
      if (b == 0) break;
      if (aligned16(p) && last - n >= 16) {
        const size_t k = widen_ascii(out ? out + n : nullptr, p, last - n);
        n += k;
        p += k;
        if (k) continue;
      }
      ++p;
      if (b == 0x0D) continue;
      if (out) out[n] = static_cast<wchar_t>(b);
      ++n;
      continue;
    }
    uint32_t c;
    const unsigned k = decode(p, &c);
    if (!k) {
      // Terminate what was written so a caller that misses the 0 result stays in bounds.
      if (out) out[n] = 0;
      return 0;
    }
    p += k;
    if (out) out[n] = static_cast<wchar_t>(c);
    ++n;
    if (k == 3 && out) p += widen_run3(out, p, &n, last);
  }
  if (out) out[n] = 0;
  return n + 1;
}

}  // namespace portable
}  // namespace vevor_utf8

#endif
