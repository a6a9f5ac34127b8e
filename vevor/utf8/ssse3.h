// UTF-8 kernels of the SSSE3 path: byte shuffles lay out or gather whole
// groups of characters at once. Same reading rules as the baseline kernels.
#ifndef VEVOR_UTF8_SSSE3_H
#define VEVOR_UTF8_SSSE3_H

#include <tmmintrin.h>

#include "sse2.h"

namespace vevor_utf8 {

// Bytes of room the block encoder keeps below the last: a step writes at most
// sixteen, and the rest is left to the checked tail, which cuts at a whole
// character.
constexpr unsigned long kNarrowRoom = 40;

// For each set of starts among four positions: the shuffle that moves their
// values to the front, and how many there are.
struct Compact4 {
  alignas(16) unsigned char shuffle[16][16];
  unsigned char count[16];
};

constexpr Compact4 make_compact4() {
  Compact4 t{};
  for (int m = 0; m < 16; ++m) {
    int k = 0;
    for (int lane = 0; lane < 4; ++lane) {
      if (!((m >> lane) & 1)) continue;
      for (int b = 0; b < 4; ++b)
        t.shuffle[m][4 * k + b] = static_cast<unsigned char>(4 * lane + b);
      ++k;
    }
    for (int i = 4 * k; i < 16; ++i) t.shuffle[m][i] = 0x80;
    t.count[m] = static_cast<unsigned char>(k);
  }
  return t;
}

inline constexpr Compact4 kCompact4 = make_compact4();

// pick_starts four positions at a time, for the first bytes positions. Each
// step stores four characters whatever it has, so up to four slots after the
// last character are overwritten too: the caller lets it run only where
// characters of its own follow there.
__attribute__((target("ssse3"))) inline unsigned pick_starts4(wchar_t* dst, const uint32_t* value,
                                                              uint64_t starts, unsigned bytes) {
  unsigned k = 0;
  for (unsigned i = 0; i < bytes; i += 4) {
    const unsigned m = static_cast<unsigned>(starts >> i) & 15;
    const __m128i v =
        _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(value + i)),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact4.shuffle[m])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), v);
    k += kCompact4.count[m];
  }
  return k;
}

// Groups of four three-byte characters, twelve bytes each, while the text
// holds them, up to most groups; the sixteen bytes read at each group are
// text. Returns the groups decoded; every slot it stores holds a character.
__attribute__((target("ssse3"))) inline size_t widen_three4(wchar_t* dst, const unsigned char* p,
                                                            size_t most) {
  const __m128i mask =
      _mm_setr_epi8(-16, -64, -64, -16, -64, -64, -16, -64, -64, -16, -64, -64, 0, 0, 0, 0);
  const __m128i want =
      _mm_setr_epi8(-32, -128, -128, -32, -128, -128, -32, -128, -128, -32, -128, -128, 0, 0, 0, 0);
  // Lane j gets the bytes of character j last first: 3j + 2, 3j + 1, 3j.
  const __m128i order = _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
  size_t g = 0;
  for (; g < most; ++g, p += 12) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, mask), want)) != 0xFFFF) break;
    const __m128i u = _mm_shuffle_epi8(x, order);
    const __m128i c =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(u, _mm_set1_epi32(0x3F)),
                                  _mm_and_si128(_mm_srli_epi32(u, 2), _mm_set1_epi32(0xFC0))),
                     _mm_and_si128(_mm_srli_epi32(u, 4), _mm_set1_epi32(0xF000)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * g), c);
  }
  return g;
}

// narrow_ascii as the Run of narrow_blocks: ASCII runs four at a time.
inline unsigned long ascii_run(char* dst, const wchar_t** srcp, unsigned long room) {
  const size_t k = narrow_ascii(dst, *srcp, room - kNarrowRoom);
  *srcp += k;
  return k;
}

// For each set of two-byte characters among eight (bit i: character i takes
// two bytes), the shuffle that lays their bytes out in order: the low half
// picks the first eight bytes, the high half the last eight. Storing both
// halves, overlapped when fewer than sixteen, writes exactly the encoding.
struct Narrow8 {
  alignas(16) unsigned char shuffle[256][16];
  unsigned char bytes[256];
};

constexpr Narrow8 make_narrow8() {
  Narrow8 t{};
  for (int m = 0; m < 256; ++m) {
    unsigned char order[16] = {};
    int k = 0;
    for (int lane = 0; lane < 8; ++lane) {
      order[k++] = static_cast<unsigned char>(2 * lane);
      if ((m >> lane) & 1) order[k++] = static_cast<unsigned char>(2 * lane + 1);
    }
    for (int i = 0; i < 8; ++i) {
      t.shuffle[m][i] = order[i];
      t.shuffle[m][8 + i] = order[k - 8 + i];
    }
    t.bytes[m] = static_cast<unsigned char>(k);
  }
  return t;
}

inline constexpr Narrow8 kNarrow8 = make_narrow8();

// Eight characters from 1 to 0x7FF, as 16-bit lanes of w, in UTF-8 at the
// front of the result; *m gets the mask of the two-byte ones, which indexes
// kNarrow8 (the bytes they take). Two-byte lanes become lead then
// continuation, the rest stay as they are, and one shuffle packs them.
__attribute__((target("ssse3"), always_inline)) inline __m128i encode_eight(__m128i w,
                                                                            unsigned* m) {
  const __m128i two = _mm_cmpgt_epi16(w, _mm_set1_epi16(0x7F));
  *m = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(two, _mm_setzero_si128())));
  const __m128i pair =
      _mm_or_si128(_mm_or_si128(_mm_srli_epi16(w, 6), _mm_set1_epi16(0xC0)),
                   _mm_or_si128(_mm_slli_epi16(_mm_and_si128(w, _mm_set1_epi16(0x3F)), 8),
                                _mm_set1_epi16(static_cast<short>(0x8000))));
  const __m128i v = _mm_or_si128(_mm_and_si128(two, pair), _mm_andnot_si128(two, w));
  return _mm_shuffle_epi8(v,
                          _mm_load_si128(reinterpret_cast<const __m128i*>(kNarrow8.shuffle[*m])));
}

// encode_eight's bytes stored at dst and nothing past them: two 8-byte
// stores, overlapped when fewer than sixteen. Returns the bytes written; *m
// as encode_eight's.
__attribute__((target("ssse3"), always_inline)) inline unsigned store_eight(char* dst, __m128i w,
                                                                            unsigned* m) {
  const __m128i r = encode_eight(w, m);
  const unsigned len = kNarrow8.bytes[*m];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), r);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + len - 8), _mm_unpackhi_epi64(r, r));
  return len;
}

// For each four widths (2 bits a character, its bytes less one): the
// shuffle that gathers four characters' UTF-8, each read from a 32-bit lane
// in memory order, so that dword k of the result holds the output's bytes from
// min(4k, bytes - 4) on, and the bytes they take. Four 4-byte stores at those
// places write exactly the encoding.
struct Any4 {
  alignas(16) unsigned char shuffle[256][16];
  unsigned char bytes[256];
};

constexpr Any4 make_any4() {
  Any4 t{};
  for (int w = 0; w < 256; ++w) {
    unsigned char order[16] = {};
    int k = 0;
    for (int lane = 0; lane < 4; ++lane)
      for (int b = 0; b <= ((w >> (2 * lane)) & 3); ++b)
        order[k++] = static_cast<unsigned char>(4 * lane + b);
    for (int d = 0; d < 4; ++d) {
      const int at = 4 * d < k - 4 ? 4 * d : k - 4;
      for (int b = 0; b < 4; ++b) t.shuffle[w][4 * d + b] = order[at + b];
    }
    t.bytes[w] = static_cast<unsigned char>(k);
  }
  return t;
}

inline constexpr Any4 kAny4 = make_any4();

// Bit i of a 4-bit mask moved to bit 2i, so that three nested masks add up
// to the 2-bit widths that index kAny4.
inline constexpr unsigned char kSpread4[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                               0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

// Four characters above 0, of any width, as 32-bit lanes of a, into dst as
// the scalar encoder writes them, and nothing past them; returns the bytes.
// Writes at most sixteen.
__attribute__((target("ssse3"), always_inline)) inline unsigned encode_any4(char* dst, __m128i a) {
  const __m128i ge2 = _mm_cmpgt_epi32(a, _mm_set1_epi32(0x7F));
  const __m128i ge3 = _mm_cmpgt_epi32(a, _mm_set1_epi32(0x7FF));
  const __m128i ge4 = _mm_cmpgt_epi32(a, _mm_set1_epi32(0xFFFF));
  const __m128i low6 = _mm_set1_epi32(0x3F), cont = _mm_set1_epi32(0x80);
  const __m128i c0 = _mm_or_si128(_mm_and_si128(a, low6), cont);
  const __m128i c1 = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(a, 6), low6), cont);
  const __m128i c2 = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(a, 12), low6), cont);
  const __m128i f2 =
      _mm_or_si128(_mm_or_si128(_mm_srli_epi32(a, 6), _mm_set1_epi32(0xC0)), _mm_slli_epi32(c0, 8));
  const __m128i f3 = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(a, 12), _mm_set1_epi32(0xE0)),
                                  _mm_or_si128(_mm_slli_epi32(c1, 8), _mm_slli_epi32(c0, 16)));
  const __m128i f4 = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(_mm_or_si128(_mm_srli_epi32(a, 18), _mm_set1_epi32(0xF0)),
                                 _mm_set1_epi32(0xFF)),
                   _mm_slli_epi32(c2, 8)),
      _mm_or_si128(_mm_slli_epi32(c1, 16), _mm_slli_epi32(c0, 24)));
  // The widest form each lane reaches: the masks nest.
  __m128i v = _mm_or_si128(_mm_andnot_si128(ge2, a), _mm_and_si128(_mm_andnot_si128(ge3, ge2), f2));
  v = _mm_or_si128(v, _mm_and_si128(_mm_andnot_si128(ge4, ge3), f3));
  v = _mm_or_si128(v, _mm_and_si128(ge4, f4));
  const unsigned w = kSpread4[_mm_movemask_ps(_mm_castsi128_ps(ge2))] +
                     kSpread4[_mm_movemask_ps(_mm_castsi128_ps(ge3))] +
                     kSpread4[_mm_movemask_ps(_mm_castsi128_ps(ge4))];
  const __m128i r =
      _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kAny4.shuffle[w])));
  const unsigned len = kAny4.bytes[w];
  const unsigned last = len - 4;
  const int d0 = _mm_cvtsi128_si32(r), d1 = _mm_cvtsi128_si32(_mm_srli_si128(r, 4));
  const int d2 = _mm_cvtsi128_si32(_mm_srli_si128(r, 8)),
            d3 = _mm_cvtsi128_si32(_mm_srli_si128(r, 12));
  memcpy(dst, &d0, 4);
  memcpy(dst + (4 < last ? 4 : last), &d1, 4);
  memcpy(dst + (8 < last ? 8 : last), &d2, 4);
  memcpy(dst + last, &d3, 4);
  return len;
}

// Encodes from *srcp into dst while room keeps kNarrowRoom bytes spare, by aligned
// 16-byte chunks of four characters: eight characters from 1 to 0x7FF go at
// once by shuffle, four three-byte ones as twelve bytes, and a chunk holding
// any other goes character by character. Run takes over after eight ASCII
// characters (or after any eight, AfterEveryEight) and returns the bytes it
// wrote, keeping kNarrowRoom of room spare.
// Stops at the terminator (*srcp left on it) or for want of room; returns the
// bytes written. A chunk after the first is read only once the one before it
// proved free of the terminator, so every read lies in a chunk of the text.
// Inlined into a function of each path's target, with Run.
// With AnyWidth, four characters of mixed widths above 0 go at once too.
template <unsigned long (*Run)(char*, const wchar_t**, unsigned long), bool AfterEveryEight,
          bool AnyWidth = false>
__attribute__((target("ssse3"), VEVOR_READS_PAST_END, always_inline)) inline unsigned long
narrow_blocks_with(char* dst, const wchar_t** srcp, unsigned long room) {
  const wchar_t* src = *srcp;
  unsigned long n = 0;
  for (int i = 0; i < 3 && !aligned16(src) && room - n >= kNarrowRoom; ++i, ++src) {
    if (*src == 0) break;
    n += encode(dst + n, static_cast<uint32_t>(*src));
  }
  if (!aligned16(src) || *src == 0) {
    *srcp = src;
    return n;
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi32(0x800);
  while (room - n >= kNarrowRoom) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(src));
    if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi32(a, _mm_set1_epi32(0x7FF)),
                                        _mm_cmplt_epi32(a, _mm_set1_epi32(0x10000)))) == 0xFFFF) {
      // Four three-byte characters: twelve bytes.
      const __m128i v =
          _mm_or_si128(_mm_or_si128(_mm_srli_epi32(a, 12),
                                    _mm_and_si128(_mm_slli_epi32(a, 2), _mm_set1_epi32(0x3F00))),
                       _mm_or_si128(_mm_and_si128(_mm_slli_epi32(a, 16), _mm_set1_epi32(0x3F0000)),
                                    _mm_set1_epi32(0x8080E0)));
      const __m128i r = _mm_shuffle_epi8(
          v, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + n), r);
      const int tail = _mm_cvtsi128_si32(_mm_srli_si128(r, 8));
      memcpy(dst + n + 8, &tail, 4);
      n += 12;
      src += 4;
      continue;
    }
    if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi32(a, zero), _mm_cmplt_epi32(a, top))) ==
        0xFFFF) {
      const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(src + 4));
      if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi32(b, zero), _mm_cmplt_epi32(b, top))) ==
          0xFFFF) {
        unsigned m;
        n += store_eight(dst + n, _mm_packs_epi32(a, b), &m);
        src += 8;
        // Eight ASCII characters in a row: likely a long run, which goes faster.
        if ((AfterEveryEight || m == 0) && room - n >= kNarrowRoom)
          n += Run(dst + n, &src, room - n);
        continue;
      }
      // Four characters before the text's end, or before others: each half
      // of the eight lanes a, a encodes them, the low one from its first
      // byte, the high one up to its last, so two 4-byte stores write them
      // exactly.
      unsigned m;
      const __m128i r = encode_eight(_mm_packs_epi32(a, a), &m);
      const unsigned len = kNarrow8.bytes[m] / 2;
      const int head = _mm_cvtsi128_si32(r), end = _mm_cvtsi128_si32(_mm_srli_si128(r, 12));
      memcpy(dst + n, &head, 4);
      memcpy(dst + n + len - 4, &end, 4);
      n += len;
      src += 4;
      continue;
    }
    if constexpr (AnyWidth) {
      if (__builtin_expect(_mm_movemask_epi8(_mm_cmpgt_epi32(a, zero)) == 0xFFFF, 0)) {
        n += encode_any4(dst + n, a);
        src += 4;
        continue;
      }
    }
    for (int j = 0; j < 4; ++j, ++src) {
      if (*src == 0) {
        *srcp = src;
        return n;
      }
      n += encode(dst + n, static_cast<uint32_t>(*src));
    }
  }
  *srcp = src;
  return n;
}

// narrow_blocks_with ASCII runs four at a time. Aligned to 64: at some
// placements its loop runs 15 % slower on CJK text.
__attribute__((target("ssse3"), VEVOR_READS_PAST_END, aligned(64))) inline unsigned long
narrow_blocks(char* dst, const wchar_t** srcp, unsigned long room) {
  return narrow_blocks_with<ascii_run, false>(dst, srcp, room);
}

}  // namespace vevor_utf8

#endif
