// UTF-8 of the runtime's wide text, one character at a time: the encoder and
// the decoder that every faster path ends with.
//
// A wchar_t is a signed 32-bit value taken as one code point (no surrogate
// pairs). Forms, x the character's bits:
//   1 byte    0xxxxxxx                              up to 0x7F
//   2 bytes   110xxxxx 10xxxxxx                     up to 0x7FF
//   3 bytes   1110xxxx 10xxxxxx 10xxxxxx            up to 0xFFFF
//   4 bytes   11110xxx 10xxxxxx 10xxxxxx 10xxxxxx   everything else
// Encoding rejects nothing: surrogates take three bytes, and values above
// 0x10FFFF and negative ones four, the lead being the low 8 bits of
// 0xF0 | (x >> 18). Decoding tests the bit patterns only, so overlong forms,
// surrogates and values up to 0x1FFFFF decode as written. A CR where a
// character would begin is dropped. A broken sequence ends the conversion:
// the result is 0 and a 0 is stored where its character would have gone.
// Output is cut at a whole character, and the terminator always lies inside
// the buffer.
#ifndef VEVOR_UTF8_SCALAR_H
#define VEVOR_UTF8_SCALAR_H

#include <cstdint>
#include <cstring>

// Leaves a kernel that reads past the terminator on purpose uninstrumented
// by every sanitizer that would flag those reads: the address sanitizer (an
// overflow), the thread sanitizer (a use after free, where a freed block
// shares the chunk) and the memory sanitizer (uninitialised bytes). Written
// inside an __attribute__ list; gcc has no memory sanitizer.
#if defined(__clang__)
#define VEVOR_READS_PAST_END no_sanitize("address", "thread", "memory")
#else
#define VEVOR_READS_PAST_END no_sanitize_address, no_sanitize_thread
#endif

namespace vevor_utf8 {

// The bytes that x takes.
inline unsigned encoded_length(uint32_t x) {
  return 1 + (x >= 0x80) + (x >= 0x800) + (x >= 0x10000);
}

// Writes x at d and returns its length. One- and two-byte forms go as one
// 2-byte store, three- and four-byte ones as one 4-byte store, so a store may
// reach one byte past the form: the caller keeps that byte in the buffer, where
// the next character or the terminator overwrites it.
inline unsigned encode(char* d, uint32_t x) {
  if (x < 0x800) {
    // Mixed text changes between one and two bytes all the time: no branch.
    uint32_t two = 0u - static_cast<uint32_t>(x >= 0x80);
    uint16_t v =
        static_cast<uint16_t>(((0xC0 | (x >> 6) | ((0x80 | (x & 0x3F)) << 8)) & two) | (x & ~two));
    memcpy(d, &v, 2);
    return 1 + (two & 1);
  }
  if (x < 0x10000) {
    uint32_t v =
        (0xE0 | (x >> 12)) | ((0x80 | ((x >> 6) & 0x3F)) << 8) | ((0x80 | (x & 0x3F)) << 16);
    memcpy(d, &v, 4);
    return 3;
  }
  uint32_t v = ((0xF0 | (x >> 18)) & 0xFF) | ((0x80 | ((x >> 12) & 0x3F)) << 8) |
               ((0x80 | ((x >> 6) & 0x3F)) << 16) | ((0x80 | (x & 0x3F)) << 24);
  memcpy(d, &v, 4);
  return 4;
}

inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// The character that begins at p (not 0, not CR) into *c; returns the bytes it
// takes, or 0 for a broken sequence. The continuations are examined in order
// and the first one that is not stops it, so the terminator is never passed.
inline unsigned decode(const unsigned char* p, uint32_t* c) {
  const unsigned b = p[0];
  if (b < 0x80) {
    *c = b;
    return 1;
  }
  if ((b & 0xE0) == 0xC0) {
    if (!is_cont(p[1])) return 0;
    *c = ((b & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if ((b & 0xF0) == 0xE0) {
    if (!is_cont(p[1]) || !is_cont(p[2])) return 0;
    *c = ((b & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if ((b & 0xF8) == 0xF0) {
    if (!is_cont(p[1]) || !is_cont(p[2]) || !is_cont(p[3])) return 0;
    *c = ((b & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

inline bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// The bytes the whole text at src takes, terminator included (a conversion
// with size 0), each path's ASCII kernel Ascii taking the runs it can.
template <size_t (*Ascii)(char*, const wchar_t*, size_t)>
inline unsigned long measure_narrow(const wchar_t* src) {
  unsigned long n = 0;
  for (;; ++src) {
    const uint32_t x = static_cast<uint32_t>(*src);
    if (x == 0) break;
    if (x < 0x80 && aligned16(src)) {
      const size_t k = Ascii(nullptr, src, ~0ul - n);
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

// The end of a conversion into size bytes, n written so far and src where
// the kernels stopped: character by character, each checked for room. A
// character that does not fit before the last byte is not written; the
// encoder's spare byte stays at or before the last. Returns the count with
// the terminator, or size when a character did not fit.
inline unsigned long finish_narrow(char* dst, unsigned long size, unsigned long n,
                                   const wchar_t* src) {
  const unsigned long last = size - 1;
  while (n < last) {
    const uint32_t x = static_cast<uint32_t>(*src);
    if (x == 0 || last - n < encoded_length(x)) break;
    n += encode(dst + n, x);
    ++src;
  }
  dst[n] = 0;
  return *src && n < last ? size : n + 1;
}

}  // namespace vevor_utf8

#endif
