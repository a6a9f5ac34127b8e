// UTF-8 of the runtime's wide text with no processor's own instructions: the
// path of every architecture other than x86-64, and of x86-64 builds without
// the SIMD kernels. It stands alone (scalar.h and the C++ library only), and
// every compiler builds it, so the tests run it beside the x86 paths.
//
// Same contract as scalar.h, byte for byte. ASCII runs go through plain
// vector types (GCC/clang vector extensions, no intrinsics), which the
// compiler turns into whatever vector unit the target has; blocks of one-
// and two-byte characters are decoded without a branch on the width, runs
// of three-byte ones in a loop of their own, and the rest one character at a
// time through the scalar encoder and decoder.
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
typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));
typedef uint64_t U64x2 __attribute__((vector_size(16)));

// Bytes of room the encoder's unchecked stretch keeps: 32 characters of four.
constexpr unsigned long kStretchRoom = 128;

// Whether no lane of a comparison's result is set.
inline bool none_set(U64x2 m) { return (m[0] | m[1]) == 0; }

// Narrows the characters from 1 to 0x7F at src (16-byte aligned), four at a
// time while room allows four more; returns how many it took. Null dst
// measures.
__attribute__((VEVOR_READS_PAST_END)) inline size_t narrow_ascii(char* dst, const wchar_t* src,
                                                                 size_t room) {
  const wchar_t* s = static_cast<const wchar_t*>(__builtin_assume_aligned(src, 16));
  // Two characters per 64-bit word. A lane from 1 to 0x7F has no bit above
  // 0x7F, and neither has it less one; 0 borrows into all of them. Words, not
  // a vector narrowed by conversion: that compiles to byte moves through
  // memory on targets without a packing shuffle. The second word is read
  // once the first held no terminator, so it holds text or the terminator
  // (memcheck accepts a load partly inside a block, not one wholly past it).
  const uint64_t kOnes = 0x0000000100000001u, kHigh = 0xFFFFFF80FFFFFF80u;
  size_t i = 0;
  for (; i + 4 <= room; i += 4) {
    uint64_t lo, hi;
    memcpy(&lo, s + i, 8);
    if ((lo | (lo - kOnes)) & kHigh) break;
    memcpy(&hi, s + i + 2, 8);
    if ((hi | (hi - kOnes)) & kHigh) break;
    if (dst) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      const uint32_t b =
          static_cast<uint32_t>(((lo | lo >> 24) & 0xFFFF) | ((hi | hi >> 24) & 0xFFFF) << 16);
      memcpy(dst + i, &b, 4);
#else
      for (int k = 0; k < 4; ++k) dst[i + k] = static_cast<char>(s[i + k]);
#endif
    }
  }
  return i;
}

// The sixteen bytes of x as sixteen characters at d: interleaved with zeros
// twice, which every vector unit does in one step each (a conversion to a
// vector of sixteen 32-bit lanes compiles to byte moves through memory).
inline void store_widened(wchar_t* d, U8x16 x) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const U8x16 z8 = {};
  const U16x8 z16 = {};
  const U16x8 lo = reinterpret_cast<U16x8>(
      __builtin_shufflevector(x, z8, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
  const U16x8 hi = reinterpret_cast<U16x8>(
      __builtin_shufflevector(x, z8, 8, 16, 9, 17, 10, 18, 11, 19, 12, 20, 13, 21, 14, 22, 15, 23));
  const U16x8 w[4] = {__builtin_shufflevector(lo, z16, 0, 8, 1, 9, 2, 10, 3, 11),
                      __builtin_shufflevector(lo, z16, 4, 12, 5, 13, 6, 14, 7, 15),
                      __builtin_shufflevector(hi, z16, 0, 8, 1, 9, 2, 10, 3, 11),
                      __builtin_shufflevector(hi, z16, 4, 12, 5, 13, 6, 14, 7, 15)};
  memcpy(d, w, 64);
#else
  for (int i = 0; i < 16; ++i) d[i] = static_cast<wchar_t>(x[i]);
#endif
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
    if (dst) store_widened(dst + i, x);
  }
  return i;
}

// Encodes from *srcp while kStretchRoom bytes of room remain below last:
// up to thirty-two characters of any width per stretch without a room check
// each, ASCII runs from an aligned character four at a time. A stretch ends
// on a 16-byte boundary, so that text which starts off one (a BSTR's does)
// still reaches the runs. Stops at the terminator (*srcp left on it) or for
// want of room; returns the bytes written.
inline unsigned long narrow_stretches(char* dst, const wchar_t** srcp, unsigned long last) {
  const wchar_t* src = *srcp;
  unsigned long n = 0;
  while (last - n >= kStretchRoom) {
    if (static_cast<uint32_t>(*src) < 0x80 && aligned16(src)) {
      const size_t k = narrow_ascii(dst + n, src, last - n - kStretchRoom);
      n += k;
      src += k;
    }
    // 32 characters from a boundary, 29 to 31 from 4 to 12 bytes past one.
    const int stretch = 32 - static_cast<int>((reinterpret_cast<uintptr_t>(src) & 15) / 4);
    int j = 0;
    for (; j < stretch; ++j) {
      const uint32_t x = static_cast<uint32_t>(src[j]);
      if (x == 0) break;
      n += encode(dst + n, x);
    }
    src += j;
    if (j < stretch) break;
  }
  *srcp = src;
  return n;
}

inline unsigned long narrow(char* dst, unsigned long size, const wchar_t* src) {
  if (size == 0) return measure_narrow<narrow_ascii>(src);  // measuring
  // The count stays below size - 1: the terminator's place.
  const unsigned long n = narrow_stretches(dst, &src, size - 1);
  return finish_narrow(dst, size, n, src);
}

// How far the text at p surely goes on before its terminator: [p, result)
// holds no 0 byte. It looks at whole aligned 16-byte chunks, up to eight
// ahead; *ended is set once the terminator's chunk was met.
__attribute__((VEVOR_READS_PAST_END)) inline const unsigned char* text_known_to(
    const unsigned char* p, bool* ended) {
  const unsigned char* c = p - (reinterpret_cast<uintptr_t>(p) & 15);
  for (int i = 0; i < 9; ++i, c += 16) {
    U8x16 x;
    memcpy(&x, __builtin_assume_aligned(c, 16), 16);
    if (!none_set(reinterpret_cast<U64x2>(x == 0))) {
      *ended = true;
      return c > p ? c : p;
    }
  }
  return c;
}

// Bytes of known text a block reads: sixteen and the one after them.
constexpr long kPairReach = 17;

// Sixteen bytes at q of one- and two-byte characters only (no CR), q the
// start of one and the text known to go on as far as kPairReach: decodes
// them into d (unless null) and returns the bytes taken (15 when a lead is
// last), with the characters in *chars; 0, and nothing stored, when the
// bytes are anything else. Each position's value is worked out as if a
// character began there; a store at every position, the slot moving on at
// each start, leaves them in order without a branch per character. The
// stores reach one slot past the characters, which the next one or the
// terminator overwrites.
inline unsigned widen_pairs(wchar_t* d, const unsigned char* q, unsigned* chars) {
  U8x16 x0, x1;
  memcpy(&x0, q, 16);
  memcpy(&x1, q + 1, 16);
  const U8x16 cont = reinterpret_cast<U8x16>((x0 & 0xC0) == 0x80);
  const U8x16 lead = reinterpret_cast<U8x16>((x0 & 0xE0) == 0xC0);
  const U8x16 next = reinterpret_cast<U8x16>((x1 & 0xC0) == 0x80);
  const U8x16 ascii = reinterpret_cast<U8x16>((x0 - 1 < 0x7F) & (x0 != 0x0D));
  // A lead is followed by a continuation and a continuation follows a lead;
  // the last byte's continuation lies in the next block.
  const U8x16 inner = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  const U8x16 first = {0xFF};
  const U8x16 bad = ~(ascii | lead | cont) | ((lead ^ next) & inner) | (cont & first);
  if (!none_set(reinterpret_cast<U64x2>(bad))) return 0;
  const unsigned bytes = lead[15] ? 15 : 16;
  uint8_t start[16];
  const U8x16 starts = ~cont & (lead[15] ? inner : ~U8x16{}) & 1;
  memcpy(start, &starts, 16);
  unsigned k = 0;
  if (!d) {
    for (int i = 0; i < 16; ++i) k += start[i];
  } else {
    const U16x16 w0 = __builtin_convertvector(x0, U16x16);
    const U16x16 w1 = __builtin_convertvector(x1, U16x16);
    const U16x16 two = __builtin_convertvector(reinterpret_cast<U8x16>(lead) & 1, U16x16);
    const U16x16 v = two ? ((w0 & 0x1F) << 6) | (w1 & 0x3F) : w0;
    uint16_t value[16];
    memcpy(value, &v, 32);
    for (int i = 0; i < 16; ++i) {
      d[k] = value[i];
      k += start[i];
    }
  }
  *chars = k;
  return bytes;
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

// For each byte where a character begins: 1 for a one-byte character, 2 for
// the lead of a two-byte one, 0 for what the decoder takes on its own (the
// terminator, CR, a continuation, a longer lead or none).
struct ShortForms {
  unsigned char bytes[256];
};

constexpr ShortForms make_short_forms() {
  ShortForms t{};
  for (int b = 1; b < 0x80; ++b) t.bytes[b] = b == 0x0D ? 0 : 1;
  for (int b = 0xC0; b < 0xE0; ++b) t.bytes[b] = 2;
  return t;
}

inline constexpr ShortForms kShortForms = make_short_forms();

inline unsigned long widen(wchar_t* dst, unsigned long size, const char* src) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
  const unsigned long last = size - 1;  // with size 0 (measuring), the largest value
  wchar_t* out = size ? dst : nullptr;
  unsigned long n = 0;
  const unsigned char* known = p;   // [p, known) holds no 0 byte
  bool ended = false;               // known has reached the terminator's chunk
  const unsigned char* single = p;  // below it, one character at a time
  while (n < last) {
    // An aligned ASCII byte may start a run; rarely so in mixed text. Tested
    // on p alone, so the compiler does not split the loop below by width.
    if (aligned16(p) && *p - 1u < 0x7F && last - n >= 16) {
      const size_t run = widen_ascii(out ? out + n : nullptr, p, last - n);
      n += run;
      p += run;
      if (run) continue;
    }
    // Blocks of one- and two-byte text; after one that is not, the next
    // sixteen bytes go one by one.
    if (p >= single && last - n > 16) {
      if (known - p < kPairReach && !ended) known = text_known_to(p, &ended);
      unsigned chars = 0;
      const unsigned k =
          known - p >= kPairReach ? widen_pairs(out ? out + n : nullptr, p, &chars) : 0;
      if (k) {
        n += chars;
        p += k;
        continue;
      }
      single = p + 16;
    }
    const unsigned b = *p;
    if (kShortForms.bytes[b]) {
      // Mixed one- and two-byte text changes width all the time: no branch
      // on the width. The second byte read is p[1] only for a lead, which the
      // terminator at the latest follows.
      const unsigned two = 0u - (b >= 0xC0);  // all ones for a lead
      const unsigned b1 = p[two & 1];
      if (two & ((b1 & 0xC0) ^ 0x80)) {
        if (out) out[n] = 0;  // a broken sequence
        return 0;
      }
      if (out) out[n] = static_cast<wchar_t>((((b & 0x1F) << 6 | (b1 & 0x3F)) & two) | (b & ~two));
      ++n;
      p += 1 + (two & 1);
      continue;
    }
    if (b == 0) break;
    if (b == 0x0D) {
      ++p;
      continue;
    }
    uint32_t c;
    const unsigned len = decode(p, &c);
    if (!len) {
      // Terminate what was written so a caller that misses the 0 result stays in bounds.
      if (out) out[n] = 0;
      return 0;
    }
    p += len;
    if (out) out[n] = static_cast<wchar_t>(c);
    ++n;
    if (len == 3 && out) p += widen_run3(out, p, &n, last);
    // A longer character is what stopped the block before it, most often:
    // when short text follows, it may go on in blocks right away.
    if (kShortForms.bytes[*p]) single = p;
  }
  if (out) out[n] = 0;
  return n + 1;
}

}  // namespace portable
}  // namespace vevor_utf8

#endif
