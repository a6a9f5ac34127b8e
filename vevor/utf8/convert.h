// The two UTF-8 conversions, once for each CPU path: the loops that hand the
// text to the kernels of the path and finish every stretch with the scalar
// encoder or decoder. The exported functions choose the path; tests name one.
// The portable path (portable.h) is always compiled; the x86-64 paths only
// where simd.h says so.
#ifndef VEVOR_UTF8_CONVERT_H
#define VEVOR_UTF8_CONVERT_H

#include "../simd.h"
#include "portable.h"
#include "scalar.h"

#if VEVOR_X86_SIMD
#include "avx2.h"
#include "avx512.h"
#include "sse2.h"
#include "ssse3.h"
#endif

namespace vevor_utf8 {

#if !VEVOR_X86_SIMD

enum class Path { portable };

inline Path best_path() { return Path::portable; }

#else

// Each x86 path takes the kernels of the one before it that it does not
// replace; the portable path shares none.
enum class Path { portable, sse2, ssse3, avx2, avx512 };

// The best path this CPU runs.
inline Path best_path() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
    return Path::avx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return Path::avx2;
  return __builtin_cpu_supports("ssse3") ? Path::ssse3 : Path::sse2;
}

// Room (characters) the block decoder keeps: the block pending adds at most
// kBlock characters and the one being worked out as many.
constexpr unsigned long kBlocksRoom = 2ul * kBlock;
// Bytes a step of the three-byte loop reads: a group of four characters by
// shuffle, or one 4-byte read.
constexpr long kThreeReach = 16;
// The fewest bytes at the text's end that go as a block of their own: mixed
// widths cost the decoder a mispredicted branch every few characters.
constexpr size_t kTailLeast = 8;

// Blocks of kBlock bytes one after the other, while the text is known to go on
// past them and room (characters) allows: decodes them into dst (unless null),
// adds the characters to *chars and returns the bytes taken. On the AVX2 path
// each block stores its own characters; on the others a block's characters
// are picked once the next block is worked out: only when that one brings
// characters of its own may the picking store four at a time. *known and
// *ended are those of text_known_to, moved on as the blocks go. Inlined into a
// function of each path's target (widen_blocks).
template <Path P>
__attribute__((always_inline)) inline size_t widen_blocks_with(wchar_t* dst, const unsigned char* p,
                                                               unsigned long room,
                                                               unsigned long* chars,
                                                               const unsigned char** known,
                                                               bool* ended) {
  alignas(32) uint32_t value[2][kBlock];
  const unsigned char* q = p;
  unsigned long n = 0;  // characters picked so far; the block pending adds at most kBlock
  uint64_t pending = 0;
  unsigned pending_bytes = 0;
  int cur = 0;
  alignas(16) unsigned char tail[16 * kTailChunks];
  bool last = false;
  while (room - n > kBlocksRoom && !last) {
    if (*known - q < kBlockReach && !*ended) *known = text_known_to(q, ended);
    const unsigned char* at = q;
    if (*known - q < kBlockReach) {
      // The text ends within the reach: its last bytes go as a copy, the
      // terminator and the rest turned into bytes the blocks do not take.
      const size_t len = static_cast<size_t>(*known - q) + length_in_chunk(*known);
      if (len < kTailLeast) break;  // a few characters: one by one costs less
      at = copy_tail(tail, q, len);
      last = len <= kBlock;  // else the rest goes as another copy
    }
    unsigned bytes;
    if constexpr (P == Path::avx2) {
      if (dst) {
        unsigned k;
        bytes = widen_block_store_avx2(dst + n, at, &k);
        n += k;
      } else {
        uint64_t starts;
        bytes = block_starts_avx2(at, &starts);
        n += static_cast<unsigned>(__builtin_popcountll(starts));
      }
    } else {
      uint64_t starts;
      bytes = widen_block(dst ? value[cur] : nullptr, at, &starts);
      // Sixteen bytes hold at least four characters, which overwrite the
      // spare slots the pending block's stores leave.
      if (P != Path::sse2 && dst && bytes >= 16)
        n += pick_starts4(dst + n, value[cur ^ 1], pending, pending_bytes);
      else
        n += pick_starts(dst ? dst + n : nullptr, value[cur ^ 1], pending);
      pending = starts;
      pending_bytes = bytes;
      cur ^= 1;
    }
    q += bytes;
    if (bytes < kBlockWhole) break;  // stopped by a byte the blocks do not take
  }
  // The last block's characters, still pending (the AVX2 blocks store their own).
  if constexpr (P != Path::avx2) n += pick_starts(dst ? dst + n : nullptr, value[cur ^ 1], pending);
  *chars += n;
  return static_cast<size_t>(q - p);
}

__attribute__((target("avx2,popcnt"))) inline size_t widen_blocks_avx2(
    wchar_t* dst, const unsigned char* p, unsigned long room, unsigned long* chars,
    const unsigned char** known, bool* ended) {
  return widen_blocks_with<Path::avx2>(dst, p, room, chars, known, ended);
}

template <Path P>
size_t widen_blocks(wchar_t* dst, const unsigned char* p, unsigned long room, unsigned long* chars,
                    const unsigned char** known, bool* ended) {
  if constexpr (P == Path::avx2)
    return widen_blocks_avx2(dst, p, room, chars, known, ended);
  else
    return widen_blocks_with<P>(dst, p, room, chars, known, ended);
}

// Text in one script runs on in three-byte characters (CJK): after one such
// character, the ones that follow, into out from *chars on, below last.
// Returns the bytes taken. Aligned: its loop ran 12 % slower from some
// places the linker gave it.
template <Path P>
__attribute__((aligned(64))) size_t widen_run3(wchar_t* out, const unsigned char* p,
                                               unsigned long* chars, unsigned long last,
                                               const unsigned char** known_to, bool* ended) {
  // Kept in registers across the kernels' calls.
  const unsigned char* const start = p;
  const unsigned char* known = *known_to;
  unsigned long n = *chars;
  while (n < last) {
    if (known - p < kThreeReach) {
      if (*ended) break;
      known = text_known_to(p, ended);
      if (known - p < kThreeReach) break;
    }
    if constexpr (P != Path::sse2) {
      const size_t reads = static_cast<size_t>(known - p - kThreeReach) / 12 + 1;
      const size_t room = (last - n) / 4;
      const size_t most = reads < room ? reads : room;
      const size_t groups = widen_three4(out + n, p, most);
      n += 4 * groups;
      p += 12 * groups;
      if (groups == most && most) continue;  // out of known text or room: look again
    }
    if (!widen_three(out + n, p, known, 1)) break;
    ++n;
    p += 3;
  }
  // The end of the text: byte by byte.
  uint32_t c;
  while (n < last && (*p & 0xF0) == 0xE0 && decode(p, &c)) {
    out[n++] = static_cast<wchar_t>(c);
    p += 3;
  }
  *known_to = known;
  *chars = n;
  return static_cast<size_t>(p - start);
}

// A caller may come with the upper halves of the vector registers dirty, and
// then every change between AVX code and the SSE code here costs a state
// transition (130 ns measured): the AVX2 path clears them on entry.
template <Path P>
inline void enter() {
  if constexpr (P == Path::avx2 || P == Path::avx512) asm volatile("vzeroupper");
}

// Room (bytes) narrow_short_avx2 needs: sixteen two-byte characters.
constexpr unsigned long kShortRoom = 32;

template <Path P>
unsigned long narrow(char* dst, unsigned long size, const wchar_t* src) {
  enter<P>();
  if (size == 0) return measure_narrow<narrow_ascii>(src);  // measuring
  unsigned long n = 0;
  const unsigned long last = size - 1;  // the count stays below it: the terminator's place
  if constexpr (P == Path::avx2 || P == Path::avx512) {
    // Short text (a name, a word) mostly ends within sixteen characters of
    // one or two bytes: those go first, and the text may end there. The first
    // character keeps CJK and emoji text off this try. A BSTR's text lies 8
    // bytes past a boundary.
    if (last >= kShortRoom && static_cast<uint32_t>(*src) - 1 < 0x7FF) {
      if (aligned16(src))
        n = narrow_short_avx2(dst, &src, last);
      else if ((reinterpret_cast<uintptr_t>(src) & 15) == 8)
        n = narrow_short8_avx2(dst, &src, last);
      if (*src == 0) {
        dst[n] = 0;
        return n + 1;
      }
      // A text that ends within three more (a length off the kernels' step of
      // four) costs less one by one than entering the blocks.
      if (n && (!src[1] || !src[2] || !src[3])) return finish_narrow(dst, size, n, src);
    }
    n += narrow_blocks_avx2(dst + n, &src, last - n);
  } else if constexpr (P == Path::ssse3)
    n = narrow_blocks(dst, &src, last);
  else
    n = narrow_words(dst, &src, last);
  return finish_narrow(dst, size, n, src);
}

// Aligned: the short rows moved by a few per cent with where the linker put it.
template <Path P>
__attribute__((aligned(64))) unsigned long widen(wchar_t* dst, unsigned long size,
                                                 const char* src) {
  enter<P>();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
  const unsigned long last = size - 1;  // with size 0 (measuring), the largest value
  wchar_t* out = size ? dst : nullptr;
  unsigned long n = 0;
  const unsigned char* known = p;  // [p, known) holds no 0 byte
  bool ended = false;              // known has reached the terminator's chunk
  while (*p && n < last) {
    // An ASCII run from a misaligned place goes byte by byte to the chunk's
    // end, so that the aligned kernels take the rest of it.
    if (*p < 0x80 && !aligned16(p)) {
      const size_t k = ascii_to_boundary(p);
      if (k && k <= last - n) {
        if constexpr (P == Path::avx2 || P == Path::avx512) {
          if (out) widen_bytes_avx2(out + n, p, k);
        } else if (out) {
          for (size_t i = 0; i < k; ++i) out[n + i] = static_cast<wchar_t>(p[i]);
        }
        n += k;
        p += k;
      }
    }
    // A block is tried only where an ASCII byte starts one.
    if (*p < 0x80 && aligned16(p)) {
      if constexpr (P == Path::avx512) {
        // A run that goes on past its first chunk goes to the kernel that
        // takes sixty-four bytes a step, that chunk included: fewer stores.
        // Shorter runs (mixed text's, short text) are cheaper inline, and one
        // that fills the chunk just and ends (short text) needs no call.
        if (out && ascii_to_boundary(p)) {
          size_t k = 0;
          if (static_cast<unsigned>(p[16]) - 1 < 0x7F)
            k = widen_ascii_avx512(out + n, p, last - n);
          else if (last - n >= 16)
            k = widen_ascii(out + n, p, 16);
          if (k) {
            n += k;
            p += k;
            if (!*p || n >= last) break;
            goto blocks;
          }
        }
      }
      // The first chunk inline: in mixed text most runs are shorter.
      size_t k = widen_ascii(out ? out + n : nullptr, p, last - n < 16 ? last - n : 16);
      if (k && (P == Path::avx2 || P == Path::avx512) && out)
        k += widen_ascii_avx2(out + n + k, p + k, last - n - k);
      else if (k)
        k += widen_ascii(out ? out + n + k : nullptr, p + k, last - n - k);
      n += k;
      p += k;
      if (!*p || n >= last) break;
    }
  blocks:
    __attribute__((unused));
    if constexpr (P == Path::avx512) {
      // The blocks take text of every width from here on, so mixed text
      // never passes between kernels; they leave runs of emoji to their
      // loop, and short text (a block's work for a few characters) and CJK
      // (whose run begins there) to the loop character by character.
      size_t k = 0;
      if (last - n > kTwoRoom && (*p & 0xF0) != 0xE0)
        k = widen_blocks_avx512(out ? out + n : nullptr, p, last - n, &n, &known, &ended);
      if (!k && *p >= 0xF0 && out) k = widen_run4_avx2(out, p, &n, last, &known, &ended);
      p += k;
      if (k) continue;
    } else if ((*p & 0xF0) != 0xE0) {
      // Runs of three-byte characters (CJK) do better in their own loop.
      size_t k = 0;
      if constexpr (P == Path::avx2) {
        if (*p >= 0xF0) {  // an emoji
          if (out) k = widen_run4_avx2(out, p, &n, last, &known, &ended);
        } else if (last - n > kTwoRoom) {
          k = widen_two_avx2(out ? out + n : nullptr, p, last - n, &n, &known, &ended);
        }
      }
      if (!k && last - n > kBlocksRoom)
        k = widen_blocks<P>(out ? out + n : nullptr, p, last - n, &n, &known, &ended);
      p += k;
      if (k) continue;
    }
    // Up to sixteen characters one by one before the kernels are tried again:
    // short text goes this way as a whole.
    for (int i = 0; i < 16 && n < last; ++i) {
      const unsigned b = *p;
      if (b < 0x80) {  // the one-byte form first: text has most of it
        if (b == 0) break;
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
      if (k == 3 && out) {
        if constexpr (P == Path::avx512)
          if (last - n >= kThreeStep512) p += widen_run3_avx512(out, p, &n, last, &known, &ended);
        p += widen_run3<P>(out, p, &n, last, &known, &ended);
        break;
      }
    }
  }
  if (out) out[n] = 0;
  return n + 1;
}

#endif  // VEVOR_X86_SIMD

}  // namespace vevor_utf8

#endif
