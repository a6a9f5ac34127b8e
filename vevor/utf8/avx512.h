// UTF-8 kernels of the AVX-512 path: one block decoder for text of every
// width, sixty-four bytes a step, the characters' places found by compares
// into mask registers and their values built sixteen positions at a time in
// 32-bit lanes (thirty-two in 16-bit lanes where the block holds one- and
// two-byte characters only), and a loop for runs of three-byte characters,
// sixteen a step. Narrowing stays the AVX2 path's. The text's last bytes are
// read by a masked load, which touches nothing past the terminator, so no
// read leaves the text's pages; the full loads lie inside text already known
// to go on. Each kernel is a function of its own with the AVX-512 target.
#ifndef VEVOR_UTF8_AVX512_H
#define VEVOR_UTF8_AVX512_H

#include <immintrin.h>

#include "avx2.h"

// The instruction sets the kernels use: byte and word lanes (BW) of every
// width (VL), byte permutes (VBMI), 16-bit compression (VBMI2), and the bit
// deposit (BMI2) that cuts a block at a count; the AVX2 path's kernels
// besides.
#define VEVOR_AVX512_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi2,popcnt,avx2"

namespace vevor_utf8 {

// GCC 12 takes the pass-through register of the plain forms of these for
// one read uninitialised (-Wmaybe-uninitialized); the zero-masking forms
// with every lane set compile to the same instructions.
__attribute__((target(VEVOR_AVX512_TARGET), always_inline)) inline __m512i permute_bytes(
    __m512i index, __m512i table) {
  return _mm512_maskz_permutexvar_epi8(~uint64_t(0), index, table);
}

__attribute__((target(VEVOR_AVX512_TARGET), always_inline)) inline __m512i widen16(
    const unsigned char* p) {
  return _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The sixteen 16-bit values of half H (0 low, 1 high) of v, zero-extended.
template <int H>
__attribute__((target(VEVOR_AVX512_TARGET), always_inline)) inline __m512i widen16w(__m512i v) {
  return _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm512_maskz_extracti64x4_epi64(0xF, v, H));
}

// For every byte as its top six bits tell (0-31 ASCII, 32-47 continuations,
// 48-55 leads of two bytes, 56-59 of three, 60-61 of four, 62-63 none): the
// bits of the character it holds, and how far right its four-byte sum goes.
struct Lead64 {
  alignas(64) unsigned char keep[64];
  alignas(64) unsigned char shift[64];
};

constexpr Lead64 make_lead64() {
  Lead64 t{};
  for (int top = 0; top < 64; ++top) {
    const int len = top < 32 ? 1 : top < 48 ? 0 : top < 56 ? 2 : top < 60 ? 3 : top < 62 ? 4 : 0;
    t.keep[top] = static_cast<unsigned char>(len == 1   ? 0x7F
                                             : len == 2 ? 0x1F
                                             : len == 3 ? 0x0F
                                             : len == 4 ? 0x07
                                                        : 0x3F);
    t.shift[top] = static_cast<unsigned char>(len ? 6 * (4 - len) : 0);
  }
  return t;
}

inline constexpr Lead64 kLead64 = make_lead64();

// Where the characters of the 64 bytes x begin, and the bytes they take
// (block_starts_avx2's rules, each mask from one compare), bytes outside
// in_text taken for ones no character may hold. A CR is taken as a byte that
// begins nothing: it is dropped. Returns the bytes; *starts gets the places,
// *lead2s those of two-byte characters, *long_forms how many lead three or
// four bytes.
__attribute__((target(VEVOR_AVX512_TARGET), always_inline)) inline unsigned block_starts_avx512(
    __m512i x, uint64_t in_text, uint64_t* starts, uint64_t* lead2s, unsigned* long_forms) {
  // As signed bytes: continuations are -128..-65, leads of two bytes
  // -64..-33, of three -32..-17, of four -16..-9, and -8..-1 lead nothing.
  const uint64_t ge2 = _mm512_cmpgt_epi8_mask(x, _mm512_set1_epi8(-65));
  const uint64_t ge3 = _mm512_cmpgt_epi8_mask(x, _mm512_set1_epi8(-33));
  const uint64_t ge4 = _mm512_cmpgt_epi8_mask(x, _mm512_set1_epi8(-17));
  const uint64_t ge5 = _mm512_cmpgt_epi8_mask(x, _mm512_set1_epi8(-9));
  const uint64_t top = _mm512_movepi8_mask(x);
  const uint64_t cr = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(0x0D));
  const uint64_t cont = top & ~ge2, lead2 = ge2 & ~ge3, lead3 = ge3 & ~ge4, lead4 = ge4 & ~ge5;
  const uint64_t c1 = cont >> 1, c2 = cont >> 2, c3 = cont >> 3;
  const uint64_t owned = ((lead2 | lead3 | lead4) << 1) | ((lead3 | lead4) << 2) | (lead4 << 3);
  const uint64_t bad = (ge5 & top) | ~in_text | (cont & ~owned) | (lead2 & ~c1) |
                       (lead3 & ~(c1 & c2)) | (lead4 & ~(c1 & c2 & c3));
  const unsigned bytes = bad ? static_cast<unsigned>(__builtin_ctzll(bad)) : 64;
  *starts = ~(cont | cr) & (bytes == 64 ? ~uint64_t(0) : (uint64_t(1) << bytes) - 1);
  *lead2s = lead2;
  *long_forms = static_cast<unsigned>(__builtin_popcountll(ge3 & top & *starts));
  return bytes;
}

// Each sixteen characters of a block: lane j takes the bytes at the place
// where character 16h + j begins (byte 4j + b of the index gets 16h + j) and
// the three after it (add b).
struct Spread64 {
  alignas(64) unsigned char index[4][64];
  alignas(64) unsigned char offset[64];
  alignas(64) unsigned char iota[64];
};

constexpr Spread64 make_spread64() {
  Spread64 t{};
  for (int h = 0; h < 4; ++h)
    for (int i = 0; i < 64; ++i) t.index[h][i] = static_cast<unsigned char>(16 * h + i / 4);
  for (int i = 0; i < 64; ++i) {
    t.offset[i] = static_cast<unsigned char>(i % 4);
    t.iota[i] = static_cast<unsigned char>(i);
  }
  return t;
}

inline constexpr Spread64 kSpread64 = make_spread64();

// Characters 16h to 16h + 15 of a block (of count) to dst + 16h, from the
// places where they begin, the bits of each byte and the shift of each lead.
__attribute__((target(VEVOR_AVX512_TARGET), always_inline)) inline void store_group_avx512(
    wchar_t* dst, unsigned h, unsigned count, __m512i places, __m512i bits, __m512i shift,
    bool spare) {
  // Places wrap inside the block: a character ends inside it. The bytes
  // after a lead keep six bits whatever they are: those that are not its
  // continuations are shifted out.
  const __m512i at = _mm512_add_epi8(permute_bytes(_mm512_load_si512(kSpread64.index[h]), places),
                                     _mm512_load_si512(kSpread64.offset));
  const __m512i w = _mm512_and_si512(permute_bytes(at, bits), _mm512_set1_epi32(0x3F3F3FFF));
  // first * 64 + second, twice; then first * 4096 + second
  const __m512i sum = _mm512_madd_epi16(_mm512_maddubs_epi16(w, _mm512_set1_epi32(0x01400140)),
                                        _mm512_set1_epi32(0x00011000));
  const __m512i by = _mm512_maskz_permutexvar_epi8(0x1111111111111111ull, at, shift);
  const __m512i v = _mm512_maskz_srlv_epi32(0xFFFF, sum, by);
  const unsigned left = count - 16 * h;
  wchar_t* const to = dst + size_t{16} * h;
  if (spare)
    _mm512_storeu_si512(to, v);
  else
    _mm512_mask_storeu_epi32(to, static_cast<__mmask16>(left >= 16 ? 0xFFFF : (1u << left) - 1), v);
}

// The characters that begin at starts among the 64 bytes x, in order, to dst:
// the places compressed first, then each sixteen characters' values built in
// 32-bit lanes from the four bytes at each place and stored exactly, so
// nothing past the characters changes. Compressing the places first builds
// values for the characters only, not for every byte: mixed text, whose
// characters average near two bytes, went a tenth faster at 256 characters.
__attribute__((target(VEVOR_AVX512_TARGET), always_inline)) inline void store_starts_avx512(
    wchar_t* dst, __m512i x, uint64_t starts, bool spare) {
  const unsigned count = static_cast<unsigned>(__builtin_popcountll(starts));
  // With sixteen slots spare after the characters, whole stores: the slots
  // past the last are read first and put back.
  const __m512i kept = spare ? _mm512_loadu_si512(dst + count) : _mm512_setzero_si512();
  // Each byte's own bits (a lead's, a continuation's six), and the shift.
  const __m512i top6 = _mm512_srli_epi16(x, 2);  // vpermb reads the low six bits only
  const __m512i keep = permute_bytes(top6, _mm512_load_si512(kLead64.keep));
  const __m512i shift = permute_bytes(top6, _mm512_load_si512(kLead64.shift));
  const __m512i bits = _mm512_and_si512(x, keep);
  const __m512i places = _mm512_maskz_compress_epi8(starts, _mm512_load_si512(kSpread64.iota));
  // Written out: each test a branch of its own, which predicts better than
  // one loop's end (mixed text's blocks hold two to four groups).
  if (count) store_group_avx512(dst, 0, count, places, bits, shift, spare);
  if (count > 16) store_group_avx512(dst, 1, count, places, bits, shift, spare);
  if (count > 32) store_group_avx512(dst, 2, count, places, bits, shift, spare);
  if (count > 48) store_group_avx512(dst, 3, count, places, bits, shift, spare);
  if (spare) _mm512_storeu_si512(dst + count, kept);
}

// The bytes from 1 to 0x7F other than CR at src (any alignment), widened
// into dst (not null), up to room: it takes every byte up to the first other,
// sixty-four a step by unaligned loads, the run's last characters by whole
// stores that end with it. A load that would cross into the next page reads
// that page only once the part before holds no byte that stops the run: the
// text then goes on into it. No terminator search ahead of the loads: its
// trip count follows the source's alignment, which a host's strings vary, and
// costs a misprediction.
__attribute__((target(VEVOR_AVX512_TARGET), VEVOR_READS_PAST_END)) inline size_t widen_ascii_avx512(
    wchar_t* dst, const unsigned char* src, size_t room) {
  const __m512i one = _mm512_set1_epi8(1);
  const __m512i cr = _mm512_set1_epi8(0x0D);
  size_t i = 0;
  // Whole steps inside room and src's page first: no test for either a step.
  const size_t in_first = 4096 - (reinterpret_cast<uintptr_t>(src) & 4095);
  for (const size_t plain = (room < in_first ? room : in_first) & ~size_t(63); i < plain; i += 64) {
    const __m512i x = _mm512_loadu_si512(src + i);
    if (_mm512_cmplt_epi8_mask(x, one) | _mm512_cmpeq_epi8_mask(x, cr)) break;
    _mm512_storeu_si512(dst + i, widen16(src + i));
    _mm512_storeu_si512(dst + i + 16, widen16(src + i + 16));
    _mm512_storeu_si512(dst + i + 32, widen16(src + i + 32));
    _mm512_storeu_si512(dst + i + 48, widen16(src + i + 48));
  }
  for (; i < room; i += 64) {
    const unsigned char* s = src + i;
    const size_t in_page = 4096 - (reinterpret_cast<uintptr_t>(s) & 4095);
    __m512i x;
    // As signed bytes, those below 1 are 0 and the non-ASCII ones.
    uint64_t stop;
    if (__builtin_expect(in_page < 64, 0)) {
      const uint64_t mapped = (uint64_t(1) << in_page) - 1;
      x = _mm512_maskz_loadu_epi8(mapped, s);
      stop = (_mm512_cmplt_epi8_mask(x, one) | _mm512_cmpeq_epi8_mask(x, cr)) & mapped;
      if (!stop) x = _mm512_loadu_si512(s);
    } else {
      x = _mm512_loadu_si512(s);
    }
    stop = _mm512_cmplt_epi8_mask(x, one) | _mm512_cmpeq_epi8_mask(x, cr);
    if (stop || room - i < 64) {
      // The run ends in this step: the bytes before the stop, short of room.
      // Whole stores ending with the run, rewriting some before: a store
      // masked to part of a register cost 1 ns here, four times a whole one.
      size_t k = stop ? static_cast<size_t>(__builtin_ctzll(stop)) : 64;
      if (k > room - i) k = room - i;
      const size_t end = i + k;
      if (end >= 16) {
        for (size_t j = i; j + 16 < end; j += 16) _mm512_storeu_si512(dst + j, widen16(src + j));
        if (k) _mm512_storeu_si512(dst + end - 16, widen16(src + end - 16));
      } else {
        widen_bytes_avx2(dst, src, end);
      }
      return end;
    }
    // Read again from memory: a widening load is one instruction. Written
    // out: GCC keeps a loop of four.
    _mm512_storeu_si512(dst + i, widen16(s));
    _mm512_storeu_si512(dst + i + 16, widen16(s + 16));
    _mm512_storeu_si512(dst + i + 32, widen16(s + 32));
    _mm512_storeu_si512(dst + i + 48, widen16(s + 48));
  }
  return room;
}

// How far the text at q surely goes on: text_known_to's answer, from
// aligned 64-byte chunks (which no page boundary cuts), up to eight ahead;
// once it meets the terminator, *ended is set and the terminator returned.
__attribute__((target(VEVOR_AVX512_TARGET), VEVOR_READS_PAST_END)) inline const unsigned char*
known_to_avx512(const unsigned char* q, bool* ended) {
  const __m512i zero = _mm512_setzero_si512();
  const unsigned char* c = q - (reinterpret_cast<uintptr_t>(q) & 63);
  uint64_t z = _mm512_cmpeq_epi8_mask(_mm512_load_si512(c), zero) >> (q - c);
  if (z) {
    *ended = true;
    return q + __builtin_ctzll(z);
  }
  for (int i = 0; i < 8; ++i) {
    c += 64;
    z = _mm512_cmpeq_epi8_mask(_mm512_load_si512(c), zero);
    if (z) {
      *ended = true;
      return c + __builtin_ctzll(z);
    }
  }
  return c + 64;
}

// The bytes a block at q takes when it is whole characters: 64 less those of
// a character cut by its end, told by its last three bytes alone. Branches:
// worked out without them (a bit test and a count), the next block waits on
// it, which made 1 Mi of mixed text a fifth slower though Latin a sixth
// faster; choosing between the two forms by the text made both slower.
inline unsigned whole_block_bytes(const unsigned char* q) {
  return q[63] >= 0xC0 ? 63 : q[62] >= 0xE0 ? 62 : q[61] >= 0xF0 ? 61 : 64;
}

// Blocks of the three- and four-byte characters that leave a block for the
// run kernels (CJK, emoji): text with a few among other widths stays.
constexpr unsigned kLongFormsRun = 12;

// For each thirty-two positions of a block: 16-bit lane j takes bytes
// 32h + j and the one after, wrapping inside the block.
struct Window64w {
  alignas(64) unsigned char index[2][64];
};

constexpr Window64w make_window64w() {
  Window64w t{};
  for (int h = 0; h < 2; ++h)
    for (int j = 0; j < 32; ++j)
      for (int b = 0; b < 2; ++b)
        t.index[h][2 * j + b] = static_cast<unsigned char>((32 * h + j + b) & 63);
  return t;
}

inline constexpr Window64w kWindow64w = make_window64w();

// store_starts_avx512 for a block of one- and two-byte characters only (lead2
// marks the two-byte ones): their values fit 16-bit lanes, so thirty-two
// positions go at a time, half the work a byte. With sixteen slots spare
// after the characters, whole stores, as there.
__attribute__((target(VEVOR_AVX512_TARGET), always_inline)) inline void store_starts2_avx512(
    wchar_t* dst, __m512i x, uint64_t starts, uint64_t lead2, unsigned bytes, bool spare) {
  // Each half's stores reach at most fifteen slots past its characters: the
  // next half's first store or the put-back covers them.
  const __m512i kept =
      spare ? _mm512_loadu_si512(dst + __builtin_popcountll(starts)) : _mm512_setzero_si512();
  const __m512i bits =
      _mm512_and_si512(x, permute_bytes(_mm512_srli_epi16(x, 2), _mm512_load_si512(kLead64.keep)));
  const __m512i pair = _mm512_set1_epi16(0x3FFF);  // the lead, six bits of the next
  const __m512i low = _mm512_set1_epi16(0x00FF);
  const __m512i scale = _mm512_set1_epi16(0x0140);  // lead * 64 + next
  unsigned k = 0;
  for (unsigned h = 0; 32 * h < bytes; ++h) {
    const __m512i w = permute_bytes(_mm512_load_si512(kWindow64w.index[h]), bits);
    const __m512i two = _mm512_maddubs_epi16(_mm512_and_si512(w, pair), scale);
    const __m512i v = _mm512_mask_blend_epi16(static_cast<__mmask32>(lead2 >> (32 * h)),
                                              _mm512_and_si512(w, low), two);
    const __mmask32 m = static_cast<__mmask32>(starts >> (32 * h));
    const unsigned count = static_cast<unsigned>(__builtin_popcount(m));
    const __m512i c = _mm512_maskz_compress_epi16(m, v);
    if (spare) {
      if (count) _mm512_storeu_si512(dst + k, widen16w<0>(c));
      if (count > 16) _mm512_storeu_si512(dst + k + 16, widen16w<1>(c));
    } else {
      const unsigned first = count < 16 ? count : 16;
      _mm512_mask_storeu_epi32(dst + k, static_cast<__mmask16>((1u << first) - 1), widen16w<0>(c));
      _mm512_mask_storeu_epi32(dst + k + 16, static_cast<__mmask16>((1u << (count - first)) - 1),
                               widen16w<1>(c));
    }
    k += count;
  }
  if (spare) _mm512_storeu_si512(dst + k, kept);
}

// Blocks of 64 bytes one after the other from p, of any width, CRs dropped,
// up to room characters: decodes them into dst (unless null), adds the
// characters to *chars and returns the bytes taken. It stops at the
// terminator, before a broken sequence (the caller's decoder then says so),
// with room full, or before a block that begins a run of kLongFormsRun or
// more three- or four-byte characters, which their own kernels take faster
// (not when measuring). *known and *ended are those of text_known_to, moved
// on as the blocks go; the last block, short of 64 bytes, is a masked load.
//
// A whole block moves on by whole_block_bytes, read from memory: the next
// block then waits for three loads, not for the masks of this one, which
// only decide whether it was whole.
__attribute__((target(VEVOR_AVX512_TARGET), VEVOR_READS_PAST_END, aligned(64))) inline size_t
widen_blocks_avx512(wchar_t* dst, const unsigned char* p, unsigned long room, unsigned long* chars,
                    const unsigned char** known_to, bool* ended) {
  const unsigned char* q = p;
  const unsigned char* known = *known_to;  // kept in a register: the stores may alias *known_to
  unsigned long n = 0;
  // Once a block held a three- or four-byte character, every block goes the
  // 32-bit way: in mixed text a block of one- and two-byte characters only
  // comes at random, and guessing wrong at that branch cost more (a sixth on
  // 1 Mi of mixed text) than the 16-bit way saves.
  bool longs_seen = false;
  const __m512i cr = _mm512_set1_epi8(0x0D);
  while (n < room) {
    if (known - q < 64 && !*ended) known = known_to_avx512(q, ended);
    uint64_t in_text = ~uint64_t(0);
    __m512i x;
    unsigned whole = 0;  // the bytes of a whole block; 0 for the text's last
    if (known - q >= 64) {
      x = _mm512_loadu_si512(q);
      whole = whole_block_bytes(q);
    } else {
      const size_t len = static_cast<size_t>(known - q) + length_in_chunk(known);
      if (len == 0) break;
      if (len < 64) {
        in_text = (uint64_t(1) << len) - 1;
        x = _mm512_maskz_loadu_epi8(in_text, q);
      } else {
        x = _mm512_loadu_si512(q);
        whole = whole_block_bytes(q);
      }
    }
    const uint64_t top = _mm512_movepi8_mask(x);
    const uint64_t crs = _mm512_cmpeq_epi8_mask(x, cr);
    // ASCII without CR: a plain widening (bytes past the text load as 0).
    if (!(top | crs)) {
      const unsigned count = whole ? 64 : static_cast<unsigned>(__builtin_popcountll(in_text));
      if (room - n >= count) {
        if (dst && whole) {
          // Read again from memory: a widening load is one instruction.
          for (int i = 0; i < 64; i += 16) _mm512_storeu_si512(dst + n + i, widen16(q + i));
        } else if (dst) {
          for (unsigned i = 0; i < count; i += 16) {
            const __mmask16 m = static_cast<__mmask16>(in_text >> i);
            _mm512_mask_storeu_epi32(
                dst + n + i, m, _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_maskz_loadu_epi8(m, q + i)));
          }
        }
        n += count;
        q += count;
        if (!whole) break;
        continue;
      }
    }
    // One- and two-byte characters only (Latin, Greek, Cyrillic): whole when
    // every continuation follows a lead, a lead in the last byte left to the
    // next block.
    if (whole && !longs_seen) {
      const uint64_t ge2 = _mm512_cmpgt_epi8_mask(x, _mm512_set1_epi8(-65));
      const uint64_t ge3 = _mm512_cmpgt_epi8_mask(x, _mm512_set1_epi8(-33));
      const uint64_t lead2 = top & ge2, cont = top & ~ge2;
      const uint64_t starts = ~(cont | crs) & (whole == 64 ? ~uint64_t(0) : ~uint64_t(0) >> 1);
      const unsigned count = static_cast<unsigned>(__builtin_popcountll(starts));
      if (!((top & ge3) | (cont ^ (lead2 << 1))) && room - n >= count) {
        if (dst) store_starts2_avx512(dst + n, x, starts, lead2, whole, room - n - count >= 16);
        n += count;
        q += whole;
        continue;
      }
    }
    uint64_t starts, lead2;
    unsigned long_forms;
    unsigned bytes = block_starts_avx512(x, in_text, &starts, &lead2, &long_forms);
    if (long_forms >= kLongFormsRun && dst && q[0] >= 0xE0) break;
    unsigned long count = static_cast<unsigned long>(__builtin_popcountll(starts));
    if (count > room - n) {
      // As many as room holds: the block ends where the next would begin.
      count = room - n;
      bytes = static_cast<unsigned>(__builtin_ctzll(_pdep_u64(uint64_t(1) << count, starts)));
      starts &= (uint64_t(1) << bytes) - 1;
      whole = 0;
    }
    longs_seen |= long_forms != 0;
    if (dst && !longs_seen)
      store_starts2_avx512(dst + n, x, starts, lead2, bytes, room - n - count >= 16);
    else if (dst)
      store_starts_avx512(dst + n, x, starts, room - n - count >= 16);
    n += count;
    if (whole && bytes == whole) {
      q += whole;
      continue;
    }
    q += bytes;
    // Whole characters fill a block up to the three bytes of a cut one.
    if (!whole || bytes < kBlockWhole) break;
  }
  *known_to = known;
  *chars += n;
  return static_cast<size_t>(q - p);
}

// Bytes a step of the three-byte loop reads, and the characters it stores.
constexpr long kThreeReach512 = 64;
constexpr unsigned long kThreeStep512 = 16;

// Text in one script runs on in three-byte characters (CJK): from p, the
// characters into out from *chars on, below last, sixteen a step (48 bytes
// by one byte permute) while the text is known to go on past the 64 bytes a
// step reads and all sixteen are three-byte forms. Returns the bytes taken;
// the rest of the run is the caller's. *known and *ended are those of
// text_known_to, moved on as the run goes.
__attribute__((target(VEVOR_AVX512_TARGET), VEVOR_READS_PAST_END, aligned(64))) inline size_t
widen_run3_avx512(wchar_t* out, const unsigned char* p, unsigned long* chars, unsigned long last,
                  const unsigned char** known_to, bool* ended) {
  const unsigned char* const start = p;
  const unsigned char* known = *known_to;
  unsigned long n = *chars;
  // Lane j takes bytes 3j, 3j + 1, 3j + 2 (the lead lowest), then 3j again.
  alignas(64) static constexpr unsigned char kThrees[64] = {
      0,  1,  2,  0,  3,  4,  5,  3,  6,  7,  8,  6,  9,  10, 11, 9,  12, 13, 14, 12, 15, 16,
      17, 15, 18, 19, 20, 18, 21, 22, 23, 21, 24, 25, 26, 24, 27, 28, 29, 27, 30, 31, 32, 30,
      33, 34, 35, 33, 36, 37, 38, 36, 39, 40, 41, 39, 42, 43, 44, 42, 45, 46, 47, 45};
  const __m512i threes = _mm512_load_si512(kThrees);
  const __m512i form_mask = _mm512_set1_epi32(0x00C0C0F0);  // lead 1110xxxx, then 10xxxxxx
  const __m512i form = _mm512_set1_epi32(0x008080E0);
  while (last - n >= kThreeStep512) {
    if (known - p < kThreeReach512 && !*ended) known = known_to_avx512(p, ended);
    if (known - p < kThreeReach512) break;
    const __m512i w = permute_bytes(threes, _mm512_loadu_si512(p));
    if (_mm512_cmpneq_epi32_mask(_mm512_and_si512(w, form_mask), form)) break;
    // The lead's four bits, the next byte's six and the last's (0xFFFF
    // lanes: GCC 12 warns of the plain shifts' pass-through operand).
    const __m512i v = _mm512_or_si512(
        _mm512_or_si512(
            _mm512_maskz_slli_epi32(0xFFFF, _mm512_and_si512(w, _mm512_set1_epi32(0x0F)), 12),
            _mm512_and_si512(_mm512_maskz_srli_epi32(0xFFFF, w, 2), _mm512_set1_epi32(0xFC0))),
        _mm512_and_si512(_mm512_maskz_srli_epi32(0xFFFF, w, 16), _mm512_set1_epi32(0x3F)));
    _mm512_storeu_si512(out + n, v);
    n += kThreeStep512;
    p += 3 * kThreeStep512;
  }
  *known_to = known;
  *chars = n;
  return static_cast<size_t>(p - start);
}

}  // namespace vevor_utf8

#endif
