// UTF-8 kernels of the baseline (SSE2) path. Each one advances over what it
// can take at once and returns how far it got; the caller goes on from there,
// in the end with the scalar encoder and decoder.
//
// Reads past the terminator: loads are aligned 16-byte chunks, or lie inside
// text already known to go on, so no read leaves a chunk the text occupies and
// none reaches into the next page. The bytes read past the terminator are
// never used, which no sanitizer can tell from an overrun, hence
// VEVOR_READS_PAST_END on the kernels that read so.
#ifndef VEVOR_UTF8_SSE2_H
#define VEVOR_UTF8_SSE2_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scalar.h"

namespace vevor_utf8 {

// Looking ahead for the terminator goes this far: 32 chunks of 16 bytes.
constexpr int kLookaheadChunks = 32;
// Bytes of room the words encoder keeps: thirty-two characters of four bytes.
constexpr unsigned long kWordsRoom = 128;
// A block of the block decoder, and the bytes its reads reach: every position
// is read with the three bytes after it (its sequence's continuations).
constexpr unsigned kBlock = 64;
constexpr long kBlockReach = kBlock + 3;
// A block that took fewer bytes was stopped by one it does not take: whole
// characters fill a block up to the three bytes of a cut four-byte one.
constexpr unsigned kBlockWhole = kBlock - 3;

// Narrows the characters from 1 to 0x7F at src (16-byte aligned), four at a
// time while room allows four more; returns how many it took. Null dst
// measures.
__attribute__((VEVOR_READS_PAST_END)) inline size_t narrow_ascii(char* dst, const wchar_t* src,
                                                                 size_t room) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi32(0x80);
  size_t i = 0;
  for (; i + 4 <= room; i += 4) {
    __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i ok = _mm_and_si128(_mm_cmpgt_epi32(x, zero), _mm_cmplt_epi32(x, top));
    if (_mm_movemask_epi8(ok) != 0xFFFF) break;
    if (dst) {
      __m128i w = _mm_packs_epi32(x, x);
      int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
      memcpy(dst + i, &bytes, 4);
    }
  }
  return i;
}

// Widens the bytes from 1 to 0x7F other than CR at src (16-byte aligned),
// sixteen at a time while room allows sixteen more; null dst measures.
__attribute__((VEVOR_READS_PAST_END)) inline size_t widen_ascii(wchar_t* dst,
                                                                const unsigned char* src,
                                                                size_t room) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i cr = _mm_set1_epi8(0x0D);
  size_t i = 0;
  for (; i + 16 <= room; i += 16) {
    __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i stop = _mm_or_si128(x, _mm_or_si128(_mm_cmpeq_epi8(x, zero), _mm_cmpeq_epi8(x, cr)));
    if (_mm_movemask_epi8(stop) != 0) break;
    if (dst) {
      __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi16(lo, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), _mm_unpackhi_epi16(lo, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpacklo_epi16(hi, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 12), _mm_unpackhi_epi16(hi, zero));
    }
  }
  return i;
}

// The bytes from p to the end of its aligned chunk when all of them are from
// 1 to 0x7F other than CR, else 0: how far a misaligned ASCII run goes before
// the aligned kernels can take it. Reads p's chunk only.
__attribute__((VEVOR_READS_PAST_END)) inline size_t ascii_to_boundary(const unsigned char* p) {
  const size_t skip = reinterpret_cast<uintptr_t>(p) & 15;
  const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(p - skip));
  const __m128i stop = _mm_or_si128(x, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()),
                                                    _mm_cmpeq_epi8(x, _mm_set1_epi8(0x0D))));
  return static_cast<unsigned>(_mm_movemask_epi8(stop)) >> skip ? 0 : 16 - skip;
}

// Encodes from *srcp while kWordsRoom bytes of room remain below last:
// thirty-two characters of any width per stretch without a room check each,
// ASCII runs from an aligned character four at a time. Stops at the
// terminator (*srcp left on it) or for want of room; returns the bytes
// written.
inline unsigned long narrow_words(char* dst, const wchar_t** srcp, unsigned long last) {
  const wchar_t* src = *srcp;
  unsigned long n = 0;
  while (last - n >= kWordsRoom) {
    if (static_cast<uint32_t>(*src) < 0x80 && aligned16(src)) {
      size_t k = narrow_ascii(dst + n, src, last - n - kWordsRoom);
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

// How far the text at p surely goes on before its terminator: [p, result)
// holds no 0 byte. It looks at whole aligned 16-byte chunks, up to
// kLookaheadChunks ahead, so no read reaches a chunk the text does not
// occupy. *ended is set once the terminator's chunk was met; looking again
// then tells nothing new.
__attribute__((VEVOR_READS_PAST_END)) inline const unsigned char* text_known_to(
    const unsigned char* p, bool* ended) {
  const __m128i zero = _mm_setzero_si128();
  const unsigned char* c = p - (reinterpret_cast<uintptr_t>(p) & 15);
  __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
  if (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero))) >> (p - c)) {
    *ended = true;
    return p;
  }
  for (int i = 0; i < kLookaheadChunks; ++i) {
    c += 16;
    x = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero))) {
      *ended = true;
      return c;
    }
  }
  return c + 16;
}

// The bytes from p to the terminator, which lies in p's aligned chunk (as
// text_known_to tells once it has met the terminator's chunk).
__attribute__((VEVOR_READS_PAST_END)) inline size_t length_in_chunk(const unsigned char* p) {
  const unsigned char* c = p - (reinterpret_cast<uintptr_t>(p) & 15);
  const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
  const unsigned zeros =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128()))) >> (p - c);
  return static_cast<size_t>(__builtin_ctz(zeros));
}

// Aligned chunks a copy of the text's end holds: a block's reach from any
// place in the first chunk.
constexpr unsigned kTailChunks = (15 + kBlockReach + 15) / 16;

// The text at q, whose terminator is len bytes on, into tail (16-byte aligned,
// kTailChunks chunks) at q's place in its chunk, the terminator and all after
// it turned into 0xFF, a byte the blocks do not take; returns where q's copy
// is. Whole aligned chunks are read, none past the terminator's, so no
// variable-length copy is needed.
__attribute__((VEVOR_READS_PAST_END)) inline const unsigned char* copy_tail(unsigned char* tail,
                                                                            const unsigned char* q,
                                                                            size_t len) {
  const size_t skip = reinterpret_cast<uintptr_t>(q) & 15;
  const unsigned char* const c = q - skip;
  const size_t end = skip + len;  // the terminator, from c
  const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i ff = _mm_set1_epi8(-1);
  for (size_t at = 0; at < size_t{16} * kTailChunks; at += 16) {
    __m128i x = ff;
    if (at <= end) {
      const size_t text = end - at < 16 ? end - at : 16;  // bytes before the terminator
      const __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(text)), lane);
      x = _mm_or_si128(
          _mm_and_si128(keep, _mm_load_si128(reinterpret_cast<const __m128i*>(c + at))),
          _mm_andnot_si128(keep, ff));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(tail + at), x);
  }
  return tail + skip;
}

// Works out the characters of one to four bytes at the start of the kBlock
// bytes at p, which the caller knows to be text as far as kBlockReach:
// *starts gets where they begin, value[i] (unless value is null) the character
// that would begin at p[i], and the result is how many bytes they take. It
// stops before the first byte that is anything else (CR, a broken sequence, a
// character cut by the block's end), which the caller then takes on its own.
// Mixed text changes width all the time, so widths come from bit masks, not a
// branch per character.
inline unsigned widen_block(uint32_t* value, const unsigned char* p, uint64_t* starts) {
  // Each position's character as if one started there is built as three
  // bytes from the sequence's own (x0 the lead, y its last byte, z the one
  // before, t the one before that), sixteen positions at a time, the widths
  // selected by mask.
  const __m128i zero = _mm_setzero_si128();
  const __m128i low2 = _mm_set1_epi8(0x03), low3 = _mm_set1_epi8(0x07), low4 = _mm_set1_epi8(0x0F),
                low6 = _mm_set1_epi8(0x3F), top2 = _mm_set1_epi8(static_cast<char>(0xC0)),
                top4 = _mm_set1_epi8(static_cast<char>(0xF0));
  uint64_t cont = 0, lead2 = 0, lead3 = 0, lead4 = 0, stop = 0;
  for (size_t v = 0; v < kBlock / 16; ++v) {
    const unsigned char* q = p + 16 * v;
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // As signed bytes: continuations are -128..-65, leads of two bytes
    // -64..-33, of three -32..-17, of four -16..-9, and -8..-1 lead nothing.
    const __m128i ge2 = _mm_cmpgt_epi8(x0, _mm_set1_epi8(-65));
    const __m128i ge3 = _mm_cmpgt_epi8(x0, _mm_set1_epi8(-33));
    const __m128i ge4 = _mm_cmpgt_epi8(x0, _mm_set1_epi8(-17));
    const __m128i ge5 = _mm_cmpgt_epi8(x0, _mm_set1_epi8(-9));
    const __m128i is2 = _mm_andnot_si128(ge3, ge2), is3 = _mm_andnot_si128(ge4, ge3),
                  is4 = _mm_andnot_si128(ge5, ge4);
    if (value) {
      const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
      const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
      const __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 3));
      const __m128i ascii = _mm_cmpgt_epi8(x0, _mm_set1_epi8(-1));
      const __m128i y = _mm_or_si128(_mm_or_si128(_mm_and_si128(is2, x1), _mm_and_si128(is3, x2)),
                                     _mm_and_si128(is4, x3));
      const __m128i z = _mm_or_si128(_mm_or_si128(_mm_and_si128(is2, x0), _mm_and_si128(is3, x1)),
                                     _mm_and_si128(is4, x2));
      const __m128i t = _mm_or_si128(_mm_and_si128(is3, x0), _mm_and_si128(is4, x1));
      // Bits 0-7, 8-15 and 16-20 of the character; shifts are 16-bit, and
      // the masks drop what crosses from the neighbouring byte.
      const __m128i b0 =
          _mm_or_si128(_mm_or_si128(_mm_and_si128(ascii, x0), _mm_and_si128(y, low6)),
                       _mm_and_si128(_mm_slli_epi16(z, 6), top2));
      const __m128i b1 = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(z, 2), low4),
                                      _mm_and_si128(_mm_slli_epi16(t, 4), top4));
      const __m128i b2 =
          _mm_and_si128(is4, _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x1, 4), low2),
                                          _mm_slli_epi16(_mm_and_si128(x0, low3), 2)));
      const __m128i lo = _mm_unpacklo_epi8(b0, b1), hi = _mm_unpackhi_epi8(b0, b1);
      const __m128i lo2 = _mm_unpacklo_epi8(b2, zero), hi2 = _mm_unpackhi_epi8(b2, zero);
      __m128i* out = reinterpret_cast<__m128i*>(value + 16 * v);
      _mm_store_si128(out, _mm_unpacklo_epi16(lo, lo2));
      _mm_store_si128(out + 1, _mm_unpackhi_epi16(lo, lo2));
      _mm_store_si128(out + 2, _mm_unpacklo_epi16(hi, hi2));
      _mm_store_si128(out + 3, _mm_unpackhi_epi16(hi, hi2));
    }
    auto bits = [](__m128i m) { return uint64_t(static_cast<unsigned>(_mm_movemask_epi8(m))); };
    const size_t at = 16 * v;
    cont |= bits(_mm_andnot_si128(ge2, x0)) << at;
    lead2 |= bits(is2) << at;
    lead3 |= bits(is3) << at;
    lead4 |= bits(is4) << at;
    stop |= bits(_mm_or_si128(_mm_and_si128(ge5, x0), _mm_cmpeq_epi8(x0, _mm_set1_epi8(0x0D))))
            << at;
  }
  // A lead needs its continuations right after it (those past the block count
  // as missing), and a continuation needs a lead to own it. Before the first
  // byte that breaks either rule, every lead owns exactly the continuations
  // after it, so that prefix is whole characters.
  const uint64_t c1 = cont >> 1, c2 = cont >> 2, c3 = cont >> 3;
  const uint64_t owned = ((lead2 | lead3 | lead4) << 1) | ((lead3 | lead4) << 2) | (lead4 << 3);
  const uint64_t bad =
      stop | (cont & ~owned) | (lead2 & ~c1) | (lead3 & ~(c1 & c2)) | (lead4 & ~(c1 & c2 & c3));
  const unsigned bytes = bad ? static_cast<unsigned>(__builtin_ctzll(bad)) : kBlock;
  *starts = ~cont & (bytes == kBlock ? ~uint64_t(0) : (uint64_t(1) << bytes) - 1);
  return bytes;
}

// Stores the characters that begin at the starts, from value[], into dst
// (unless null) and returns how many there are.
inline unsigned pick_starts(wchar_t* dst, const uint32_t* value, uint64_t starts) {
  unsigned k = 0;
  if (!dst) {
    for (; starts; starts &= starts - 1) ++k;
  } else {
    for (; starts; starts &= starts - 1)
      dst[k++] = static_cast<wchar_t>(value[__builtin_ctzll(starts)]);
  }
  return k;
}

// Three-byte characters one 4-byte read each, while the text is known to go
// on past the read (before known) and most characters allow; returns how many
// it stored at dst.
inline size_t widen_three(wchar_t* dst, const unsigned char* p, const unsigned char* known,
                          size_t most) {
  size_t k = 0;
  for (; k < most && known - p >= 4; ++k, p += 3) {
    uint32_t w;
    memcpy(&w, p, 4);
    if ((w & 0xC0C0F0u) != 0x8080E0u) break;
    dst[k] = static_cast<wchar_t>(((w & 0x0F) << 12) | ((w >> 2) & 0xFC0) | ((w >> 16) & 0x3F));
  }
  return k;
}

}  // namespace vevor_utf8

#endif
