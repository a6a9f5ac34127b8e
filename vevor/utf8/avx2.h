// UTF-8 kernels of the AVX2 path: sixteen characters a step on ASCII, and
// sixteen-byte windows of one- and two-byte text decoded by table. Same
// reading rules as the baseline kernels. Each is a function of its own with
// the AVX2 target, so the compiler clears the upper halves before it returns
// to the SSE code of its caller.
#ifndef VEVOR_UTF8_AVX2_H
#define VEVOR_UTF8_AVX2_H

#include <immintrin.h>

#include "ssse3.h"

namespace vevor_utf8 {

// Room (characters) the window decoder keeps: the window pending stores up
// to sixteen slots and the one being worked out as many, with a margin.
constexpr unsigned long kTwoRoom = 48;
// Bytes a window's reads reach: sixteen and the byte after them.
constexpr long kTwoReach = 17;
// The same for a double window, of thirty-two bytes, which works out twice
// the characters.
constexpr long kTwoWideReach = 33;
constexpr unsigned long kTwoWideRoom = kTwoRoom + 16;

// _mm256_blendv_epi8: b where the mask byte's top bit is set, else a. GCC 12
// folds the intrinsic into a test of the mask as plain char, which
// -funsigned-char makes never negative; so GCC gets the same select written
// on signed bytes, which it compiles to the same instruction.
__attribute__((target("avx2"), always_inline)) inline __m256i blend_bytes(__m256i a, __m256i b,
                                                                          __m256i mask) {
#if defined(__clang__)
  return _mm256_blendv_epi8(a, b, mask);
#else
  typedef signed char S8x32 __attribute__((vector_size(32)));
  return reinterpret_cast<__m256i>(reinterpret_cast<S8x32>(mask) < 0 ? reinterpret_cast<S8x32>(b)
                                                                     : reinterpret_cast<S8x32>(a));
#endif
}

// Hides v's value from the compiler, which then keeps the constant in a
// register rather than building it again inside a loop (GCC does, five
// instructions a constant).
__attribute__((target("avx2"), always_inline)) inline void in_register(__m256i& v) {
  asm("" : "+x"(v));
}

// Whether the four characters of x are all from 1 to 0x7F. The lanes past the
// terminator hold whatever follows the text: a test lane by lane, as here,
// is decided by the terminator's lane alone (memcheck agrees; a ptest over all
// the bits is not).
__attribute__((target("avx2"))) inline bool ascii4(__m128i x) {
  const __m128i ok = _mm_and_si128(_mm_cmpgt_epi32(x, _mm_setzero_si128()),
                                   _mm_cmplt_epi32(x, _mm_set1_epi32(0x80)));
  return _mm_movemask_epi8(ok) == 0xFFFF;
}

// Whether the eight characters of x are all above 0; lane by lane as ascii4.
__attribute__((target("avx2"))) inline bool positive8(__m256i x) {
  return _mm256_movemask_epi8(_mm256_cmpgt_epi32(x, _mm256_setzero_si256())) == -1;
}

// narrow_ascii thirty-two characters a step from a 32-byte boundary (an
// aligned 32-byte load stays in its page), then sixteen. A chunk is loaded
// only once the one before it proved free of the terminator, which is all a
// chunk is tested for: the saturating packs turn every positive value past
// 0x7F into 0 or a byte from 0x80, so one test of the packed bytes finds them.
__attribute__((target("avx2"), VEVOR_READS_PAST_END)) inline size_t narrow_ascii_avx2(
    char* dst, const wchar_t* src, size_t room) {
  size_t i = 0;
  if ((reinterpret_cast<uintptr_t>(src) & 31) && room >= 4) {
    i = narrow_ascii(dst, src, 4);
    if (!i) return 0;
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (; i + 32 <= room; i += 32) {
    const __m256i* s = reinterpret_cast<const __m256i*>(src + i);
    const __m256i a = _mm256_load_si256(s);
    if (!positive8(a)) break;
    const __m256i b = _mm256_load_si256(s + 1);
    if (!positive8(b)) break;
    const __m256i c = _mm256_load_si256(s + 2);
    if (!positive8(c)) break;
    const __m256i d = _mm256_load_si256(s + 3);
    if (!positive8(d)) break;
    // Four characters a 32-bit lane, in the order a0-3 b0-3 c0-3 d0-3 a4-7 ...
    const __m256i w = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi8(w, zero)) != -1) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_permutevar8x32_epi32(w, order));
  }
  for (; i + 16 <= room; i += 16) {
    const __m128i* s = reinterpret_cast<const __m128i*>(src + i);
    const __m128i a = _mm_load_si128(s);
    if (!ascii4(a)) break;
    const __m128i b = _mm_load_si128(s + 1);
    if (!ascii4(b)) break;
    const __m128i c = _mm_load_si128(s + 2);
    if (!ascii4(c)) break;
    const __m128i d = _mm_load_si128(s + 3);
    if (!ascii4(d)) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
  }
  return i + narrow_ascii(dst + i, src + i, room - i);
}

// Whether the four characters of x are all from 1 to 0x7FF; lane by lane as
// ascii4.
__attribute__((target("avx2"))) inline bool two4(__m128i x) {
  const __m128i ok = _mm_and_si128(_mm_cmpgt_epi32(x, _mm_setzero_si128()),
                                   _mm_cmplt_epi32(x, _mm_set1_epi32(0x800)));
  return _mm_movemask_epi8(ok) == 0xFFFF;
}

// two4 lane by lane: bit 4i to 4i + 3 set when character i is from 1 to
// 0x7FF, so that a caller can test some lanes and not the others.
__attribute__((target("avx2"))) inline unsigned two_lanes(__m128i x) {
  const __m128i ok = _mm_and_si128(_mm_cmpgt_epi32(x, _mm_setzero_si128()),
                                   _mm_cmplt_epi32(x, _mm_set1_epi32(0x800)));
  return static_cast<unsigned>(_mm_movemask_epi8(ok));
}

// The Run of narrow_blocks on this path: sixteen characters from 1 to 0x7FF
// a step (Latin, Greek, Cyrillic text) from *srcp (16-byte aligned), the
// bytes laid out by the table of narrow_blocks for each eight, while room
// keeps kNarrowRoom bytes spare; sixteen ASCII ones go on as an ASCII run.
// Stops before the first sixteen among which anything else, the terminator
// included; returns the bytes written. Those sixteen are read whole from an
// aligned place, past the terminator when it is among them.
__attribute__((target("avx2"), VEVOR_READS_PAST_END)) inline unsigned long narrow_two_avx2(
    char* dst, const wchar_t** srcp, unsigned long room) {
  const wchar_t* src = *srcp;
  unsigned long n = 0;
  while (room - n >= kNarrowRoom) {
    const __m128i* s = reinterpret_cast<const __m128i*>(src);
    const __m128i a = _mm_load_si128(s);
    if (!two4(a)) break;
    const __m128i b = _mm_load_si128(s + 1);
    if (!two4(b)) break;
    const __m128i c = _mm_load_si128(s + 2);
    if (!two4(c)) break;
    const __m128i d = _mm_load_si128(s + 3);
    if (!two4(d)) break;
    const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_packs_epi32(a, b)),
                                              _mm_packs_epi32(c, d), 1);
    const __m256i two = _mm256_cmpgt_epi16(w, _mm256_set1_epi16(0x7F));
    const unsigned m = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_packs_epi16(two, _mm256_setzero_si256())));
    const unsigned m0 = m & 0xFF, m1 = (m >> 16) & 0xFF;
    if (!(m0 | m1)) {
      // Sixteen ASCII characters: likely a long run.
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(dst + n),
          _mm256_castsi256_si128(_mm256_packus_epi16(w, _mm256_permute2x128_si256(w, w, 1))));
      n += 16;
      src += 16;
      if (room - n < kNarrowRoom) break;
      const size_t k = narrow_ascii_avx2(dst + n, src, room - n - kNarrowRoom);
      n += k;
      src += k;
      continue;
    }
    // Two-byte lanes become lead then continuation, the rest stay as they are.
    const __m256i pair = _mm256_or_si256(
        _mm256_or_si256(_mm256_srli_epi16(w, 6), _mm256_set1_epi16(0xC0)),
        _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(w, _mm256_set1_epi16(0x3F)), 8),
                        _mm256_set1_epi16(static_cast<short>(0x8000))));
    const __m256i v = blend_bytes(w, pair, two);
    const __m256i order = _mm256_inserti128_si256(
        _mm256_castsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(kNarrow8.shuffle[m0]))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(kNarrow8.shuffle[m1])), 1);
    const __m256i r = _mm256_shuffle_epi8(v, order);
    const __m128i r0 = _mm256_castsi256_si128(r), r1 = _mm256_extracti128_si256(r, 1);
    const unsigned len0 = kNarrow8.bytes[m0], len1 = kNarrow8.bytes[m1];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + n), r0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + n + len0 - 8), _mm_unpackhi_epi64(r0, r0));
    n += len0;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + n), r1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + n + len1 - 8), _mm_unpackhi_epi64(r1, r1));
    n += len1;
    src += 16;
  }
  *srcp = src;
  return n;
}

// Short text past its first sixteen characters: ASCII ones most likely go on
// as ASCII, which the ASCII kernel takes fastest, else as a run of
// narrow_two_avx2; room keeps kNarrowRoom bytes spare. Out of line, so that
// text that ends within sixteen does not pay for the registers of these.
__attribute__((target("avx2"), VEVOR_READS_PAST_END, noinline, flatten)) inline unsigned long
narrow_short_on_avx2(char* dst, const wchar_t** srcp, unsigned long room, bool ascii) {
  if (!ascii) return narrow_two_avx2(dst, srcp, room);
  const size_t k = narrow_ascii_avx2(dst, *srcp, room - kNarrowRoom);
  *srcp += k;
  return k;
}

// Short text from a 16-byte aligned *srcp: up to sixteen characters from 1 to
// 0x7FF, eight a step, each eight read only once the chunk before it proved
// free of the terminator; text that goes on past them goes on in
// narrow_short_on_avx2 while room keeps kNarrowRoom bytes spare. Stops before
// the first eight that holds anything else, the terminator included; returns
// the bytes written, each of them output. Entering narrow_blocks_avx2 costs as
// much as a short text, and there the sixteen-character tests fail on one.
__attribute__((target("avx2"), VEVOR_READS_PAST_END)) inline unsigned long narrow_short_avx2(
    char* dst, const wchar_t** srcp, unsigned long room) {
  const wchar_t* src = *srcp;
  unsigned long n = 0;
  unsigned wide = 0;  // the two-byte characters met
  for (int i = 0; i < 2; ++i) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(src));
    if (!two4(a)) break;
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(src + 4));
    if (!two4(b)) break;
    unsigned m;
    n += store_eight(dst + n, _mm_packs_epi32(a, b), &m);
    src += 8;
    wide |= m;
    if (i == 1 && *src && room - n >= kNarrowRoom)
      n += narrow_short_on_avx2(dst + n, &src, room - n, wide == 0);
  }
  *srcp = src;
  return n;
}

// The UTF-8 of x (from 1 to 0x7FF), its bytes in memory order, and into
// *len how many: encode without the store.
inline uint32_t short_form(uint32_t x, unsigned* len) {
  const uint32_t two = 0u - static_cast<uint32_t>(x >= 0x80);
  *len = 1 + (two & 1);
  return ((0xC0 | (x >> 6) | ((0x80 | (x & 0x3F)) << 8)) & two) | (x & ~two);
}

// narrow_short_avx2 from 8 bytes past a 16-byte boundary, where a BSTR's
// characters lie. Each eight spans three aligned chunks: the last two
// characters of one, the next chunk, the first two of the one after. The
// chunks are loaded in order, each once the one before it proved free of the
// terminator, and joined by shifts; the lanes before the text are tested for
// nothing. Text that goes on past sixteen takes two characters one by one to
// the boundary and goes on in narrow_short_on_avx2 as from an aligned place.
__attribute__((target("avx2"), VEVOR_READS_PAST_END)) inline unsigned long narrow_short8_avx2(
    char* dst, const wchar_t** srcp, unsigned long room) {
  const wchar_t* src = *srcp;
  const __m128i* c = reinterpret_cast<const __m128i*>(src - 2);
  __m128i lo = _mm_load_si128(c);
  if ((two_lanes(lo) & 0xFF00) != 0xFF00) return 0;
  unsigned long n = 0;
  unsigned wide = 0;  // the two-byte characters met
  for (int i = 0; i < 2; ++i) {
    const __m128i mid = _mm_load_si128(c + 1);
    if (two_lanes(mid) != 0xFFFF) break;
    const __m128i hi = _mm_load_si128(c + 2);
    const unsigned ok = two_lanes(hi);
    if ((ok & 0xFF) != 0xFF) break;
    // Sixteen-bit lanes 2 to 9 of lo, mid, hi: the eight characters.
    const __m128i w = _mm_alignr_epi8(_mm_packs_epi32(hi, hi), _mm_packs_epi32(lo, mid), 4);
    unsigned m;
    n += store_eight(dst + n, w, &m);
    src += 8;
    c += 2;
    wide |= m;
    if (ok != 0xFFFF) break;  // the next two hold the terminator or a wider character
    lo = hi;
    if (i == 1 && room - n >= kNarrowRoom + 8) {
      // Two to four bytes, built in a register (through memory, a store
      // would not forward to the loads) and stored as two pairs that
      // overlap: nothing past them.
      unsigned l0, l1;
      const uint32_t v0 = short_form(static_cast<uint32_t>(src[0]), &l0);
      const uint32_t both = v0 | short_form(static_cast<uint32_t>(src[1]), &l1) << (8 * l0);
      const unsigned k = l0 + l1;
      const uint16_t head = static_cast<uint16_t>(both);
      const uint16_t end = static_cast<uint16_t>(both >> (8 * (k - 2)));
      memcpy(dst + n, &head, 2);
      memcpy(dst + n + k - 2, &end, 2);
      n += k;
      src += 2;
      if (*src) n += narrow_short_on_avx2(dst + n, &src, room - n, wide == 0);
    }
  }
  *srcp = src;
  return n;
}

// narrow_blocks_with sixteen one- or two-byte characters a step after any
// eight, all in one function of the AVX2 target (which reads as its kernels);
// flattened, as the run it calls after each eight is called from
// narrow_short_on_avx2 too and would else stay out of line (10 % on mixed text).
__attribute__((target("avx2"), VEVOR_READS_PAST_END, aligned(64), flatten)) inline unsigned long
narrow_blocks_avx2(char* dst, const wchar_t** srcp, unsigned long room) {
  return narrow_blocks_with<narrow_two_avx2, true, true>(dst, srcp, room);
}

// The k (at most 16) bytes at p widened into dst, nothing past them: two
// stores that overlap, each read from inside the k bytes.
__attribute__((target("avx2"))) inline void widen_bytes_avx2(wchar_t* dst, const unsigned char* p,
                                                             size_t k) {
  if (k >= 8) {
    const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    const __m256i b =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k - 8)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k - 8), b);
  } else if (k >= 4) {
    int a, b;
    memcpy(&a, p, 4);
    memcpy(&b, p + k - 4, 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_cvtepu8_epi32(_mm_cvtsi32_si128(a)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k - 4),
                     _mm_cvtepu8_epi32(_mm_cvtsi32_si128(b)));
  } else {
    for (size_t i = 0; i < k; ++i) dst[i] = static_cast<wchar_t>(p[i]);
  }
}

// widen_ascii with two 32-byte stores a chunk, and then the ASCII bytes that
// begin the chunk it stopped at, short of room, stored exactly: it takes
// every byte up to the first other. dst is not null. It reads aligned 16-byte
// chunks, the terminator's included.
__attribute__((target("avx2"), VEVOR_READS_PAST_END)) inline size_t widen_ascii_avx2(
    wchar_t* dst, const unsigned char* src, size_t room) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i cr = _mm_set1_epi8(0x0D);
  size_t i = 0;
  for (; i < room; i += 16) {
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i stop =
        _mm_or_si128(x, _mm_or_si128(_mm_cmpeq_epi8(x, zero), _mm_cmpeq_epi8(x, cr)));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (m || room - i < 16) {
      // The run ends in this chunk: the terminator's, or mixed text's.
      size_t k = static_cast<size_t>(__builtin_ctz(m | 0x10000));
      if (k > room - i) k = room - i;
      widen_bytes_avx2(dst + i, src + i, k);
      return i + k;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_cvtepu8_epi32(x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 8),
                        _mm256_cvtepu8_epi32(_mm_unpackhi_epi64(x, x)));
  }
  return i;
}

__attribute__((target("avx2"))) inline uint64_t bits(__m256i m) {
  return uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(m)));
}

// widen_block without the values, thirty-two positions at a time: where the
// block's characters begin, and the bytes they take.
__attribute__((target("avx2"))) inline unsigned block_starts_avx2(const unsigned char* p,
                                                                  uint64_t* starts) {
  // As signed bytes: continuations are -128..-65, leads of two bytes
  // -64..-33, of three -32..-17, of four -16..-9, and -8..-1 lead nothing.
  uint64_t ge2 = 0, ge3 = 0, ge4 = 0, ge5 = 0, top = 0, cr = 0;
  for (unsigned at = 0; at < kBlock; at += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    ge2 |= bits(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(-65))) << at;
    ge3 |= bits(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(-33))) << at;
    ge4 |= bits(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(-17))) << at;
    ge5 |= bits(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(-9))) << at;
    top |= bits(x) << at;
    cr |= bits(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(0x0D))) << at;
  }
  const uint64_t cont = top & ~ge2, lead2 = ge2 & ~ge3, lead3 = ge3 & ~ge4, lead4 = ge4 & ~ge5;
  const uint64_t stop = (ge5 & top) | cr;
  const uint64_t c1 = cont >> 1, c2 = cont >> 2, c3 = cont >> 3;
  const uint64_t owned = ((lead2 | lead3 | lead4) << 1) | ((lead3 | lead4) << 2) | (lead4 << 3);
  const uint64_t bad =
      stop | (cont & ~owned) | (lead2 & ~c1) | (lead3 & ~(c1 & c2)) | (lead4 & ~(c1 & c2 & c3));
  const unsigned bytes = bad ? static_cast<unsigned>(__builtin_ctzll(bad)) : kBlock;
  *starts = ~cont & (bytes == kBlock ? ~uint64_t(0) : (uint64_t(1) << bytes) - 1);
  return bytes;
}

// For each set of starts among eight 32-bit positions: where their values
// come from, one byte a lane.
struct Compact8d {
  alignas(8) unsigned char index[256][8];
};

constexpr Compact8d make_compact8d() {
  Compact8d t{};
  for (int m = 0; m < 256; ++m) {
    size_t k = 0;
    for (int lane = 0; lane < 8; ++lane)
      if ((m >> lane) & 1) t.index[m][k++] = static_cast<unsigned char>(lane);
  }
  return t;
}

inline constexpr Compact8d kCompact8d = make_compact8d();

// Slots past its characters that widen_block_store_avx2 reads and puts back.
constexpr unsigned long kStoreSpare = 8;

// The character that would begin at each of the thirty-two positions at q,
// as widen_block builds it, in order: positions 0-7 in v[0] and so on. Blends
// pick each sequence's bytes; at positions that begin none (continuations,
// bytes that lead nothing) the value is whatever comes out, never picked.
__attribute__((target("avx2"), always_inline)) inline void start_values_avx2(const unsigned char* q,
                                                                             __m256i v[4]) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
  const __m256i x2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
  const __m256i x3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 3));
  // Leads of three or four bytes, and of four (ASCII is in both; its value
  // is x0 whatever these select).
  const __m256i ge3 = _mm256_cmpgt_epi8(x0, _mm256_set1_epi8(-33));
  const __m256i ge4 = _mm256_cmpgt_epi8(x0, _mm256_set1_epi8(-17));
  // The sequence's last byte, the one before, and the one before that.
  const __m256i y = blend_bytes(blend_bytes(x1, x2, ge3), x3, ge4);
  const __m256i z = blend_bytes(blend_bytes(x0, x1, ge3), x2, ge4);
  const __m256i t = _mm256_and_si256(blend_bytes(x0, x1, ge4), ge3);
  // Bits 0-7, 8-15 and 16-20, ASCII (top bit of x0 clear) keeping x0.
  const __m256i b0 = blend_bytes(
      x0,
      _mm256_or_si256(
          _mm256_and_si256(y, _mm256_set1_epi8(0x3F)),
          _mm256_and_si256(_mm256_slli_epi16(z, 6), _mm256_set1_epi8(static_cast<char>(0xC0)))),
      x0);
  const __m256i b1 = blend_bytes(
      zero,
      _mm256_or_si256(
          _mm256_and_si256(_mm256_srli_epi16(z, 2), _mm256_set1_epi8(0x0F)),
          _mm256_and_si256(_mm256_slli_epi16(t, 4), _mm256_set1_epi8(static_cast<char>(0xF0)))),
      x0);
  const __m256i b2 = blend_bytes(
      zero,
      _mm256_and_si256(
          ge4, _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(x1, 4), _mm256_set1_epi8(0x03)),
                               _mm256_slli_epi16(_mm256_and_si256(x0, _mm256_set1_epi8(0x07)), 2))),
      x0);
  // Unpacking works within each half; with the planes' quarters reordered
  // first, it yields positions 0-7, 8-15, 16-23 and 24-31 in turn.
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i c0 = _mm256_permutevar8x32_epi32(b0, order);
  const __m256i c1 = _mm256_permutevar8x32_epi32(b1, order);
  const __m256i c2 = _mm256_permutevar8x32_epi32(b2, order);
  const __m256i lo = _mm256_unpacklo_epi8(c0, c1), hi = _mm256_unpackhi_epi8(c0, c1);
  const __m256i lo2 = _mm256_unpacklo_epi8(c2, zero), hi2 = _mm256_unpackhi_epi8(c2, zero);
  v[0] = _mm256_unpacklo_epi16(lo, lo2);
  v[1] = _mm256_unpackhi_epi16(lo, lo2);
  v[2] = _mm256_unpacklo_epi16(hi, hi2);
  v[3] = _mm256_unpackhi_epi16(hi, hi2);
}

// widen_block and the picking of its starts in one: the characters go to dst
// eight slots a step straight from the registers they are worked out in, no
// array between. The steps overwrite up to kStoreSpare slots after the last
// character, which are read first and put back, so dst must hold kBlock +
// kStoreSpare slots and nothing past the characters changes. Returns the
// bytes taken; *count gets the characters.
__attribute__((target("avx2,popcnt"))) inline unsigned widen_block_store_avx2(
    wchar_t* dst, const unsigned char* p, unsigned* count) {
  uint64_t starts;
  const unsigned bytes = block_starts_avx2(p, &starts);
  const unsigned total = static_cast<unsigned>(__builtin_popcountll(starts));
  __m256i* const after = reinterpret_cast<__m256i*>(dst + total);
  const __m256i kept = _mm256_loadu_si256(after);
  unsigned k = 0;
  for (unsigned half = 0; half < bytes; half += 32) {
    __m256i v[4];
    start_values_avx2(p + half, v);
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned m = static_cast<unsigned>(starts >> (half + 8 * i)) & 0xFF;
      const __m256i from = _mm256_cvtepu8_epi32(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact8d.index[m])));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k),
                          _mm256_permutevar8x32_epi32(v[i], from));
      k += static_cast<unsigned>(__builtin_popcount(m));
    }
  }
  _mm256_storeu_si256(after, kept);
  *count = total;
  return bytes;
}

// For each set of starts among eight 16-bit positions: the shuffle that moves
// their values to the front.
struct Compact8 {
  alignas(16) unsigned char shuffle[256][16];
};

constexpr Compact8 make_compact8() {
  Compact8 t{};
  for (int m = 0; m < 256; ++m) {
    size_t at = 0;  // bytes placed
    for (int lane = 0; lane < 8; ++lane) {
      if (!((m >> lane) & 1)) continue;
      t.shuffle[m][at++] = static_cast<unsigned char>(2 * lane);
      t.shuffle[m][at++] = static_cast<unsigned char>(2 * lane + 1);
    }
    for (; at < 16; ++at) t.shuffle[m][at] = 0x80;
  }
  return t;
}

inline constexpr Compact8 kCompact8 = make_compact8();

// Stores a window's characters, a in lo and b in hi, at dst and nothing past
// them. Both stores are exact: the second half of a double window may hold
// seven characters, too few to cover the spare slots of the first store.
__attribute__((target("avx2"))) inline void flush_exact(wchar_t* dst, __m256i lo, __m256i hi,
                                                        unsigned a, unsigned b) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  _mm256_maskstore_epi32(reinterpret_cast<int*>(dst),
                         _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(a)), lanes), lo);
  _mm256_maskstore_epi32(reinterpret_cast<int*>(dst + a),
                         _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(b)), lanes), hi);
}

// The characters that begin at starts (bits 0-15) among the sixteen bytes x
// at q, one- and two-byte forms as lead tells, as 16-bit values: those of
// bytes 0-7 first in the low half, of bytes 8-15 in the high half.
__attribute__((target("avx2"), always_inline)) inline __m256i two_values(const unsigned char* q,
                                                                         __m128i x, __m128i lead,
                                                                         unsigned starts) {
  const __m256i xw = _mm256_cvtepu8_epi16(x);
  const __m256i yw = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1)));
  const __m256i two =
      _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(xw, _mm256_set1_epi16(0x1F)), 6),
                      _mm256_and_si256(yw, _mm256_set1_epi16(0x3F)));
  const __m256i v = blend_bytes(xw, two, _mm256_cvtepi8_epi16(lead));
  const __m256i order = _mm256_inserti128_si256(
      _mm256_castsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact8.shuffle[starts & 0xFF]))),
      _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact8.shuffle[starts >> 8])), 1);
  return _mm256_shuffle_epi8(v, order);
}

// Windows of sixteen bytes of one- and two-byte characters (Latin, Greek,
// Cyrillic text) one after the other, while the text is known to go on past
// them and room (characters) allows: decodes them into dst (unless null), adds
// the characters to *chars and returns the bytes taken. A window ending in a
// lead leaves it to the next. Its characters are stored eight slots at a time
// once the next window proved whole, whose characters then overwrite the spare
// slots; the last window's are stored exactly. *known and *ended are those of
// text_known_to, moved on as the windows go.
__attribute__((target("avx2,popcnt"))) inline size_t widen_two_avx2(
    wchar_t* dst, const unsigned char* p, unsigned long room, unsigned long* chars,
    const unsigned char** known_to, bool* ended) {
  const unsigned char* q = p;
  const unsigned char* known = *known_to;
  unsigned long n = 0;
  __m256i pend_lo = _mm256_setzero_si256(), pend_hi = _mm256_setzero_si256();
  unsigned pend_a = 0, pend_b = 0;
  bool pending = false;
  unsigned carry = 0;                              // q is the last byte of the character before
  while (room - n - pend_a - pend_b > kTwoRoom) {  // characters so far, pending ones too
    if (known - q < kTwoWideReach && !*ended) known = text_known_to(q, ended);
    if (known - q < kTwoReach) break;
    // Two windows in one where the text and the room allow: half the tests a byte.
    if (known - q >= kTwoWideReach && room - n - pend_a - pend_b > kTwoWideRoom) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
      const __m256i ascii = _mm256_cmpgt_epi8(x, _mm256_set1_epi8(-1));
      const __m256i ge2 = _mm256_cmpgt_epi8(x, _mm256_set1_epi8(-65));
      const __m256i ge3 = _mm256_cmpgt_epi8(x, _mm256_set1_epi8(-33));
      const __m256i stop =
          _mm256_or_si256(_mm256_andnot_si256(ascii, ge3),
                          _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_setzero_si256()),
                                          _mm256_cmpeq_epi8(x, _mm256_set1_epi8(0x0D))));
      const __m256i lead = _mm256_andnot_si256(ge3, ge2);
      const uint32_t lead_bits = static_cast<uint32_t>(_mm256_movemask_epi8(lead));
      const uint32_t cont_bits = ~static_cast<uint32_t>(_mm256_movemask_epi8(ge2));
      // A lead at the end takes its character here, read from the byte after
      // the window, and the next window begins at that byte: a double window
      // always moves on 32 bytes, and the next needs to know only carry.
      // One test of all the conditions, so that no branch waits on a byte.
      const unsigned trail = lead_bits >> 31;
      const unsigned cut = trail & ((q[32] & 0xC0) != 0x80);
      if ((static_cast<uint32_t>(_mm256_movemask_epi8(stop)) |
           (cont_bits ^ ((lead_bits << 1) | carry)) | cut) == 0) {
        const uint32_t starts = ~cont_bits;
        if (dst) {
          const __m256i r0 = two_values(q, _mm256_castsi256_si128(x), _mm256_castsi256_si128(lead),
                                        starts & 0xFFFF);
          const __m256i r1 = two_values(q + 16, _mm256_extracti128_si256(x, 1),
                                        _mm256_extracti128_si256(lead, 1), starts >> 16);
          if (pending) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n), pend_lo);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n + pend_a), pend_hi);
            n += pend_a + pend_b;
          }
          // The first half at once: the stores after it begin at its last
          // character and overwrite its spare slots.
          const unsigned a = static_cast<unsigned>(__builtin_popcount(starts & 0xFF));
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n),
                              _mm256_cvtepu16_epi32(_mm256_castsi256_si128(r0)));
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n + a),
                              _mm256_cvtepu16_epi32(_mm256_extracti128_si256(r0, 1)));
          n += static_cast<unsigned>(__builtin_popcount(starts & 0xFFFF));
          pend_lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(r1));
          pend_hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(r1, 1));
          pend_a = static_cast<unsigned>(__builtin_popcount((starts >> 16) & 0xFF));
          pend_b = static_cast<unsigned>(__builtin_popcount(starts >> 24));
          pending = true;
        } else {
          n += static_cast<unsigned>(__builtin_popcount(starts));
        }
        q += 32;
        carry = trail;
        continue;
      }
    }
    // The byte a double window left is its last character's.
    q += carry;
    carry = 0;
    if (known - q < kTwoReach) break;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // As signed bytes: ASCII is 0..127, continuations -128..-65, two-byte
    // leads -64..-33; the rest (0, CR, longer leads) stops the windows.
    const __m128i ascii = _mm_cmpgt_epi8(x, _mm_set1_epi8(-1));
    const __m128i ge2 = _mm_cmpgt_epi8(x, _mm_set1_epi8(-65));
    const __m128i ge3 = _mm_cmpgt_epi8(x, _mm_set1_epi8(-33));
    const __m128i stop = _mm_or_si128(_mm_andnot_si128(ascii, ge3),
                                      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()),
                                                   _mm_cmpeq_epi8(x, _mm_set1_epi8(0x0D))));
    const __m128i lead = _mm_andnot_si128(ge3, ge2);
    const unsigned lead_bits = static_cast<unsigned>(_mm_movemask_epi8(lead));
    const unsigned cont_bits = ~static_cast<unsigned>(_mm_movemask_epi8(ge2)) & 0xFFFF;
    if (_mm_movemask_epi8(stop) || cont_bits != ((lead_bits << 1) & 0xFFFF)) break;
    // Read again from memory: the next window need not wait for the masks.
    const unsigned bytes = 16 - ((q[15] & 0xE0) == 0xC0);
    const unsigned starts = ~cont_bits & (0xFFFFu >> (16 - bytes));
    if (dst) {
      const __m256i r = two_values(q, x, lead, starts);
      if (pending) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n), pend_lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n + pend_a), pend_hi);
        n += pend_a + pend_b;
      }
      pend_lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(r));
      pend_hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(r, 1));
      pend_a = static_cast<unsigned>(__builtin_popcount(starts & 0xFF));
      pend_b = static_cast<unsigned>(__builtin_popcount(starts >> 8));
      pending = true;
    } else {
      n += static_cast<unsigned>(__builtin_popcount(starts));
    }
    q += bytes;
  }
  q += carry;
  if (pending) {
    flush_exact(dst + n, pend_lo, pend_hi, pend_a, pend_b);
    n += pend_a + pend_b;
  }
  *known_to = known;
  *chars += n;
  return static_cast<size_t>(q - p);
}

// Bytes a step of the four-byte loop reads: eight characters, one of them
// perhaps a lone ASCII byte, and the byte after them.
constexpr long kFourReach = 33;
// Characters a step of the four-byte loop stores.
constexpr unsigned long kFourStep = 8;

// The character of the four-byte form w (its bytes in memory order).
inline uint32_t four_value(uint32_t w) {
  return ((w & 0x07) << 18) | ((w & 0x3F00) << 4) | ((w >> 10) & 0xFC0) | ((w >> 24) & 0x3F);
}

// The bit masks of four_value, one a lane.
struct FourMasks {
  __m256i b0, b1, b2, b3;
};

// four_value on all eight lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i four_values(__m256i w,
                                                                          const FourMasks& m) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(w, m.b0), 18),
                                         _mm256_slli_epi32(_mm256_and_si256(w, m.b1), 4)),
                         _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(w, 10), m.b2),
                                         _mm256_and_si256(_mm256_srli_epi32(w, 24), m.b3)));
}

// Text in four-byte characters (emoji): from p, which starts one, the
// characters into out from *chars on, below last, eight a step where the text
// is known to hold them. A lone ASCII byte between two of them (a space
// between words) is taken on the way; anything else stops the run, for the
// caller to take. Every slot it stores holds a character. *known and *ended
// are those of text_known_to, moved on as the run goes; returns the bytes
// taken.
//
// Spaces fall anywhere, so no branch may depend on where: a step takes eight
// characters with at most one space among them, its characters before the
// space read at p and those after at p + 1, and moves on by 32 bytes or 29
// as its first ASCII byte tells, which is all the next step waits for.
// Aligned: it ran 5 % slower on short text from some places the linker gave it.
__attribute__((target("avx2"), aligned(64))) inline size_t widen_run4_avx2(
    wchar_t* out, const unsigned char* p, unsigned long* chars, unsigned long last,
    const unsigned char** known_to, bool* ended) {
  constexpr uint32_t kMask = 0xC0C0C0F8u, kForm = 0x808080F0u;  // lead 11110xxx, then 10xxxxxx
  const unsigned char* const start = p;
  const unsigned char* known = *known_to;
  unsigned long n = *chars;
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i down = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);  // lane i takes lane i - 1
  __m256i one = _mm256_set1_epi32(1);
  const __m256i low_byte = _mm256_set1_epi32(0xFF);
  const __m256i form_mask = _mm256_set1_epi32(static_cast<int>(kMask));
  const __m256i form = _mm256_set1_epi32(static_cast<int>(kForm));
  const __m256i space_mask = _mm256_set1_epi32(0xF080);  // ASCII, then 1111xxxx
  const __m256i space = _mm256_set1_epi32(0xF000);
  __m256i cr_lane = _mm256_set1_epi32(0x0D);
  FourMasks masks = {_mm256_set1_epi32(0x07), _mm256_set1_epi32(0x3F00), _mm256_set1_epi32(0xFC0),
                     _mm256_set1_epi32(0x3F)};
  in_register(one);
  in_register(cr_lane);
  in_register(masks.b0);
  in_register(masks.b1);
  in_register(masks.b2);
  in_register(masks.b3);
  while (n < last) {
    if (known - p < kFourReach && !*ended) known = text_known_to(p, ended);
    // Near the text's end, lanes are read only where they hold text: the
    // others read as 0 and stop the step.
    const long reach =
        known - p < kFourReach && *ended
            ? static_cast<long>(known - p) + static_cast<long>(length_in_chunk(known))
            : kFourReach;
    if (reach >= 4 && last - n >= kFourStep) {
      __m256i w0, w1;
      if (reach >= kFourReach) {
        w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
      } else if ((reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - kFourReach) {
        // Both reads within p's page, where a masked lane cannot fault.
        const __m256i at = _mm256_slli_epi32(lanes, 2);
        w0 = _mm256_maskload_epi32(
            reinterpret_cast<const int*>(p),
            _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(reach - 3)), at));
        w1 = _mm256_maskload_epi32(
            reinterpret_cast<const int*>(p + 1),
            _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(reach - 4)), at));
      } else {
        // Across a page, the lanes wholly in the text are copied: a masked
        // load's unselected lanes may still fault on some implementations
        // (the vendors' manuals differ, and emulators do fault).
        alignas(32) unsigned char in0[32] = {}, in1[32] = {};
        memcpy(in0, p, static_cast<size_t>(reach) & ~size_t{3});
        memcpy(in1, p + 1, static_cast<size_t>(reach - 1) & ~size_t{3});
        w0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(in0));
        w1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(in1));
      }
      // The lane of the first ASCII byte (8 if none): where a space would be.
      const uint64_t top = static_cast<uint32_t>(_mm256_movemask_epi8(w0));
      const __m256i kv = _mm256_set1_epi32(static_cast<int>(__builtin_ctzll(~top) / 4));
      const __m256i is_k = _mm256_cmpeq_epi32(kv, lanes);
      // The lanes up to that one from p, the rest one byte on.
      const __m256i x = blend_bytes(_mm256_permutevar8x32_epi32(w1, down), w0,
                                    _mm256_cmpgt_epi32(_mm256_add_epi32(kv, one), lanes));
      // Worked out lane by lane, not by branches, as the space's place is
      // data: lane k a space (ASCII, then a lead; 0 is not in known text, CR
      // is not taken), every other one a four-byte form.
      const __m256i want =
          _mm256_cmpeq_epi32(_mm256_and_si256(x, blend_bytes(form_mask, space_mask, is_k)),
                             blend_bytes(form, space, is_k));
      const __m256i cr = _mm256_cmpeq_epi32(_mm256_and_si256(x, low_byte), cr_lane);
      const unsigned good = static_cast<unsigned>(
          _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(cr, want))));
      const __m256i v = blend_bytes(four_values(x, masks), _mm256_and_si256(x, low_byte), is_k);
      if ((good & 0xFF) == 0xFF) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), v);
        n += kFourStep;
        // Read again from memory, so the next step need not wait for the
        // masks: in such a step, bytes 25 to 28 hold a lead at 25 if the
        // space came before lane 7, the space at 28 if in lane 7.
        uint32_t tail;
        memcpy(&tail, p + 25, 4);
        p += 32 - 3 * (((tail >> 6) | ~(tail >> 31)) & 1);
        continue;
      }
      // The characters before the first that is none of these, stored exactly.
      const unsigned take = static_cast<unsigned>(__builtin_ctz(~good));
      if (take) {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(out + n),
                               _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(take)), lanes),
                               v);
        n += take;
        p += 4 * take - (take > static_cast<unsigned>(_mm256_cvtsi256_si32(kv)) ? 3 : 0);
        continue;
      }
    }
    // One at a time: a 4-byte read, or the byte and the one after it, inside the text.
    if (known - p < 4) break;
    uint32_t w;
    memcpy(&w, p, 4);
    if ((w & kMask) == kForm) {
      out[n++] = static_cast<wchar_t>(four_value(w));
      p += 4;
      continue;
    }
    const unsigned b = *p;
    if (b - 1 >= 0x7F || b == 0x0D || p[1] < 0xF0) break;  // not ASCII before another one
    out[n++] = static_cast<wchar_t>(b);
    ++p;
  }
  // The end of the text: byte by byte.
  uint32_t c;
  while (n < last && *p >= 0xF0 && decode(p, &c)) {
    out[n++] = static_cast<wchar_t>(c);
    p += 4;
  }
  *known_to = known;
  *chars = n;
  return static_cast<size_t>(p - start);
}

}  // namespace vevor_utf8

#endif
