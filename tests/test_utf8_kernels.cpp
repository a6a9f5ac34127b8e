// The UTF-8 kernels one by one against the scalar encoder and decoder, and the
// conversion loops of every CPU path against the rules, whichever path this
// machine would pick: the private headers are compiled into the test, so each
// path is called by name, the portable one beside the x86 ones where the build
// has those. Lengths and offsets run over the block sizes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "utf8/convert.h"

namespace {

using vevor_utf8::Path;

// ---- The scalar core, from forms written out by hand

TEST(Utf8Scalar, EncodesEveryValueInTheFormItsBitsNeed) {
  struct Case {
    uint32_t x;
    std::string bytes;
  };
  const Case cases[] = {
      {0x01, "\x01"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD800, "\xED\xA0\x80"},  // surrogates are values like any other
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xF4\x90\x80\x80"},  // beyond Unicode: four bytes anyway
      {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
      {0x200000, "\xF8\x80\x80\x80"},  // the lead keeps the low 8 bits
      {0x7FFFFFFF, "\xFF\xBF\xBF\xBF"},
      {0xFFFFFFFF, "\xFF\xBF\xBF\xBF"},  // -1
      {0x80000000, "\xF0\x80\x80\x80"},  // the most negative value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.x);
    char buf[8];
    std::memset(buf, 0x5A, sizeof buf);
    const unsigned len = vevor_utf8::encode(buf, c.x);
    EXPECT_EQ(len, c.bytes.size());
    EXPECT_EQ(vevor_utf8::encoded_length(c.x), c.bytes.size());
    EXPECT_EQ(std::string(buf, len), c.bytes);
    // The store reaches one byte past a one- or three-byte form, no further.
    for (size_t i = len + 1; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0x5A) << i;
  }
}

TEST(Utf8Scalar, DecodesTheBitPatternsOnly) {
  struct Case {
    std::string bytes;  // followed by the terminator
    unsigned len;       // 0: broken
    uint32_t c;
  };
  const Case cases[] = {
      {"A", 1, 0x41},
      {"\x7F", 1, 0x7F},
      {"\xC3\xA9", 2, 0xE9},
      {"\xC0\x80", 2, 0},  // overlong zero
      {"\xC1\xBF", 2, 0x7F},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xED\xA0\x80", 3, 0xD800},
      {"\xE0\x80\x80", 3, 0},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF7\xBF\xBF\xBF", 4, 0x1FFFFF},
      {"\x80", 0, 0},
      {"\xBF\x80", 0, 0},
      {"\xC3", 0, 0},  // the terminator is no continuation
      {"\xC3\x41", 0, 0},
      {"\xE2\x82", 0, 0},
      {"\xE2\x41\x80", 0, 0},
      {"\xF0\x9F\x98", 0, 0},
      {"\xF0\x9F\x98\x41", 0, 0},
      {"\xF8\x88\x80\x80\x80", 0, 0},
      {"\xFF", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case of " << c.bytes.size() << " bytes, first " << std::hex
                                    << (c.bytes[0] & 0xFF));
    uint32_t got = 0xDEAD;
    const unsigned len =
        vevor_utf8::decode(reinterpret_cast<const unsigned char*>(c.bytes.c_str()), &got);
    EXPECT_EQ(len, c.len);
    if (c.len) {
      EXPECT_EQ(got, c.c);
    }
  }
}

// ---- Texts

std::mt19937_64& rng() {
  static std::mt19937_64 r(1309);
  return r;
}

uint32_t any_in(uint32_t lo, uint32_t span) { return lo + static_cast<uint32_t>(rng()() % span); }

// A wide character of the given kind: 0 ASCII, 1 two bytes, 2 three, 3 four,
// 4 beyond Unicode or negative, 5 the widths' edges; anything else mixes them.
uint32_t wide_char(int kind) {
  switch (kind < 0 || kind > 5 ? static_cast<int>(rng()() % 6) : kind) {
    case 0: return any_in(1, 0x7F);
    case 1: return any_in(0x80, 0x780);
    case 2: return any_in(0x800, 0xF800);
    case 3: return any_in(0x10000, 0x100000);
    case 4: return rng()() % 2 ? any_in(0x110000, 0x7FEF0000) : 0u - any_in(1, 0x7FFFFFFF);
    default: {
      static const uint32_t kEdge[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF};
      return kEdge[rng()() % 7];
    }
  }
}

// Runs of one kind each, as text of one script has them.
std::vector<uint32_t> wide_text(size_t len, int kind) {
  std::vector<uint32_t> s;
  while (s.size() < len) {
    const int k = kind >= 0 ? kind : static_cast<int>(rng()() % 7);
    for (size_t run = 1 + rng()() % 12; run && s.size() < len; --run) s.push_back(wide_char(k));
  }
  return s;
}

void put_utf8(std::string& s, uint32_t c) {
  char buf[8];
  s.append(buf, vevor_utf8::encode(buf, c));
}

// Valid UTF-8 of the kind (as wide_char, up to 0x1FFFFF) with CR at times
// (cr), and at times one broken sequence (broken).
std::string utf8_text(size_t bytes, int kind, bool cr, bool broken) {
  std::string s;
  while (s.size() < bytes) {
    const int k = kind >= 0 ? kind : static_cast<int>(rng()() % 7);
    for (size_t run = 1 + rng()() % 12; run && s.size() < bytes; --run) {
      if (cr && rng()() % 16 == 0) s += "\r\n";
      uint32_t c = wide_char(k);
      if (c > 0x1FFFFF) c &= 0x1FFFFF;
      if (c == 0) c = 1;
      put_utf8(s, c);
    }
  }
  if (broken) {
    static const char* const kBad[] = {"\x80", "\xC3",     "\xE2\x82",     "\xF0\x9F\x98",
                                       "\xF8", "\xC3\x41", "\xE4\xB8\x41", "\xF0\x9F\x41\x80"};
    s.insert(rng()() % (s.size() + 1), kBad[rng()() % 8]);
  }
  return s;
}

// A block of Char ending exactly with the text's terminator, the text starting
// offset Chars into it: reads past the terminator's aligned chunk reach
// outside the block.
template <class Char>
struct Placed {
  std::vector<Char> block;
  size_t offset;
  Placed(const std::vector<Char>& text, size_t off)
      : block(off + text.size() + 1, Char(0x41)), offset(off) {
    std::copy(text.begin(), text.end(), block.begin() + off);
    block.back() = 0;
  }
  const Char* text() const { return block.data() + offset; }
};

std::vector<wchar_t> as_wide(const std::vector<uint32_t>& s) {
  return std::vector<wchar_t>(s.begin(), s.end());
}

std::vector<unsigned char> as_bytes(const std::string& s) {
  return std::vector<unsigned char>(s.begin(), s.end());
}

// 16-byte aligned storage for kernels that load aligned.
template <class T>
struct Aligned {
  std::vector<T> v;
  T* p;
  explicit Aligned(size_t n, T fill) : v(n + 16, fill) {
    p = v.data();
    while (!vevor_utf8::aligned16(p)) ++p;
  }
};

#if VEVOR_X86_SIMD
bool path_runs(Path p) {
  __builtin_cpu_init();
  switch (p) {
    case Path::ssse3: return __builtin_cpu_supports("ssse3");
    case Path::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case Path::avx512: return vevor_utf8::best_path() == Path::avx512;
    default: return true;
  }
}

const Path kPaths[] = {Path::portable, Path::sse2, Path::ssse3, Path::avx2, Path::avx512};

const char* path_name(Path p) {
  return p == Path::avx512  ? "avx512"
         : p == Path::avx2  ? "avx2"
         : p == Path::ssse3 ? "ssse3"
         : p == Path::sse2  ? "sse2"
                            : "portable";
}
#else
bool path_runs(Path) { return true; }

const Path kPaths[] = {Path::portable};

const char* path_name(Path) { return "portable"; }
#endif

// ---- The ASCII kernels of the portable and baseline paths

// Both narrow whole groups of four; the AVX2 one thirty-two and sixteen a
// step first, from either side of a 32-byte boundary. The stops include values
// that saturating packs (or a narrowing conversion) turn into a byte 0 or from
// 0x80.
TEST(Utf8Kernels, NarrowAsciiTakesWholeGroupsOfFourUpToTheFirstOther) {
#if VEVOR_X86_SIMD
  const bool avx2 = path_runs(Path::avx2);
#endif
  const uint32_t kStops[] = {0, 0x80, 0xFF, 0x100, 0x7FF, 0x8000, 0x10000, 0xFFFFFFFF, 0x7FFFFFFF};
  for (size_t skew : {0, 4}) {
    for (uint32_t stop : kStops) {
      for (size_t at = 0; at < 104; ++at) {
        Aligned<wchar_t> buf(120, L'a');
        wchar_t* const text = buf.p + (reinterpret_cast<uintptr_t>(buf.p) & 31 ? 4 : 0) + skew;
        for (size_t i = 0; i < 112; ++i) text[i] = static_cast<wchar_t>(any_in(1, 0x7F));
        text[at] = static_cast<wchar_t>(stop);
        for (size_t room = 0; room < 108; ++room) {
          const size_t expected = 4 * std::min(at / 4, room / 4);
          std::string dst(112, '\x5A');
          ASSERT_EQ(vevor_utf8::portable::narrow_ascii(&dst[0], text, room), expected)
              << at << " " << room;
          ASSERT_EQ(vevor_utf8::portable::narrow_ascii(nullptr, text, room), expected);
          for (size_t i = 0; i < dst.size(); ++i)
            ASSERT_EQ(dst[i], i < expected ? static_cast<char>(text[i]) : '\x5A') << i;
#if VEVOR_X86_SIMD
          std::string dst1(112, '\x5A');
          ASSERT_EQ(vevor_utf8::narrow_ascii(&dst1[0], text, room), expected) << at << " " << room;
          ASSERT_EQ(vevor_utf8::narrow_ascii(nullptr, text, room), expected);
          ASSERT_EQ(dst1, dst);
          if (!avx2) continue;
          std::string dst2(112, '\x5A');
          ASSERT_EQ(vevor_utf8::narrow_ascii_avx2(&dst2[0], text, room), expected)
              << skew << " " << stop << " " << at << " " << room;
          ASSERT_EQ(dst2, dst);
#endif
        }
      }
    }
  }
}

TEST(Utf8Kernels, WidenAsciiTakesTheRunUpToTheFirstOther) {
  const unsigned char kStops[] = {0, 0x0D, 0x80, 0xC3, 0xFF};
  for (unsigned char stop : kStops) {
    for (size_t at = 0; at < 70; ++at) {
      Aligned<unsigned char> src(80, 'a');
      for (size_t i = 0; i < 80; ++i) src.p[i] = static_cast<unsigned char>(any_in(0x0E, 0x71));
      src.p[at] = stop;
      for (size_t room : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 64, 65, 80}) {
        const size_t expected = 16 * std::min(at / 16, room / 16);
        std::vector<wchar_t> dst(80, 0x5A5A);
        ASSERT_EQ(vevor_utf8::portable::widen_ascii(dst.data(), src.p, room), expected)
            << at << " " << room;
        ASSERT_EQ(vevor_utf8::portable::widen_ascii(nullptr, src.p, room), expected);
        for (size_t i = 0; i < dst.size(); ++i)
          ASSERT_EQ(dst[i], i < expected ? static_cast<wchar_t>(src.p[i]) : wchar_t{0x5A5A}) << i;
#if VEVOR_X86_SIMD
        std::vector<wchar_t> dst1(80, 0x5A5A);
        ASSERT_EQ(vevor_utf8::widen_ascii(dst1.data(), src.p, room), expected) << at << " " << room;
        ASSERT_EQ(vevor_utf8::widen_ascii(nullptr, src.p, room), expected);
        ASSERT_EQ(dst1, dst);
        if (!path_runs(Path::avx2)) continue;
        // The AVX2 one goes on to the stop, or to the end of room, exactly.
        const size_t upto = std::min(at, room);
        std::vector<wchar_t> dst2(80, 0x5A5A);
        ASSERT_EQ(vevor_utf8::widen_ascii_avx2(dst2.data(), src.p, room), upto)
            << at << " " << room;
        for (size_t i = 0; i < dst2.size(); ++i)
          ASSERT_EQ(dst2[i], i < upto ? static_cast<wchar_t>(src.p[i]) : wchar_t{0x5A5A})
              << at << " " << room << " at " << i;
#endif
      }
    }
  }
}

// ---- Kernels of the x86 paths

#if VEVOR_X86_SIMD

// The AVX-512 one from any place, sixty-four bytes a step: every byte up to
// the first other, or to the end of room, exactly; runs that cross a page
// boundary, with the stop on either side of it.
TEST(Utf8Kernels, Avx512AsciiTakesTheRunFromAnyPlace) {
  if (!path_runs(Path::avx512)) GTEST_SKIP() << "no AVX-512 (F, BW, VL, VBMI, VBMI2) or BMI2";
  const unsigned char kStops[] = {0, 0x0D, 0x80, 0xC3, 0xFF};
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> buf(3 * page);
  unsigned char* boundary = buf.data() + 2 * page - reinterpret_cast<uintptr_t>(buf.data()) % page;
  auto check = [](const unsigned char* src, size_t at, size_t room) {
    const size_t upto = std::min(at, room);
    std::vector<wchar_t> dst(room + 80, 0x5A5A);
    ASSERT_EQ(vevor_utf8::widen_ascii_avx512(dst.data(), src, room), upto) << at << " " << room;
    for (size_t i = 0; i < dst.size(); ++i)
      ASSERT_EQ(dst[i], i < upto ? static_cast<wchar_t>(src[i]) : wchar_t{0x5A5A})
          << at << " " << room << " at " << i;
  };
  for (unsigned char stop : kStops) {
    for (size_t off = 0; off < 64; ++off) {
      unsigned char* src = boundary - 1024 + off;
      for (size_t at : {0, 1, 15, 16, 17, 47, 48, 63, 64, 65, 100, 127, 128, 129, 191, 192, 200}) {
        for (size_t i = 0; i < 300; ++i) src[i] = static_cast<unsigned char>(any_in(0x0E, 0x71));
        src[at] = stop;
        for (size_t room : {0, 1, 15, 16, 63, 64, 65, 128, 130, 300}) check(src, at, room);
      }
    }
    // Starting up to 64 bytes before the boundary: the step that crosses it.
    for (size_t before = 1; before <= 64; ++before) {
      unsigned char* src = boundary - before;
      for (size_t at : {before - 1, before, before + 1, before + 70, before + 150}) {
        for (size_t i = 0; i < 300; ++i) src[i] = static_cast<unsigned char>(any_in(0x0E, 0x71));
        src[at] = stop;
        for (size_t room : {before, size_t{200}, size_t{300}}) check(src, at, room);
      }
    }
  }
}

TEST(Utf8Kernels, AsciiToBoundaryTakesTheRestOfTheChunkOnlyWhenAllOfItIsAscii) {
  const unsigned char kStops[] = {0, 0x0D, 0x80, 0xC3, 0xFF};
  for (unsigned char stop : kStops)
    for (size_t from = 0; from < 16; ++from)
      for (size_t at = 0; at <= 16; ++at) {  // 16: the stop in the next chunk
        Aligned<unsigned char> src(32, 'a');
        for (size_t i = 0; i < 32; ++i) src.p[i] = static_cast<unsigned char>(any_in(0x0E, 0x71));
        src.p[at] = stop;
        const size_t expected = at >= from && at < 16 ? 0 : 16 - from;
        ASSERT_EQ(vevor_utf8::ascii_to_boundary(src.p + from), expected) << from << " " << at;
      }
}

TEST(Utf8Kernels, TextKnownToLooksAtWholeChunksUpToTheTerminator) {
  const size_t kReach = 16 * (vevor_utf8::kLookaheadChunks + 1);
  for (size_t off = 0; off < 32; ++off) {
    for (size_t t = off; t < off + kReach + 40; t += (t < off + 40 ? 1 : 7)) {
      Aligned<unsigned char> buf(off + kReach + 64, 'a');
      buf.p[t] = 0;
      const unsigned char* p = buf.p + off;
      bool ended = false;
      const unsigned char* got = vevor_utf8::text_known_to(p, &ended);
      // The chunk of p, then whole chunks after it.
      const size_t c0 = off & ~size_t(15), tc = t & ~size_t(15);
      const bool expect_ended = tc < c0 + kReach;
      const size_t expected = tc == c0 ? off : expect_ended ? tc : c0 + kReach;
      ASSERT_EQ(ended, expect_ended) << off << " " << t;
      ASSERT_EQ(static_cast<size_t>(got - buf.p), expected) << off << " " << t;
    }
  }
}

// The bytes of whole characters at the start of a 64-byte block, by the
// decoder: what the block decoder must take.
unsigned whole_prefix(const unsigned char* p, std::vector<uint32_t>* chars, uint64_t* starts) {
  unsigned at = 0;
  *starts = 0;
  while (at < vevor_utf8::kBlock && p[at] != 0x0D) {
    uint32_t c;
    const unsigned len = vevor_utf8::decode(p + at, &c);
    if (!len || at + len > vevor_utf8::kBlock) break;
    *starts |= uint64_t(1) << at;
    chars->push_back(c);
    at += len;
  }
  return at;
}

TEST(Utf8Kernels, WidenBlockTakesTheWholeCharactersAtTheStart) {
  for (int t = 0; t < 20000; ++t) {
    const int kind = t % 8 - 1;
    std::string s = utf8_text(80, kind, t % 3 == 0, t % 4 == 0);
    // Bytes that lead nothing, and a stray continuation, now and then.
    if (t % 5 == 0) s[rng()() % 64] = static_cast<char>(any_in(0xF8, 8));
    if (t % 7 == 0) s[rng()() % 64] = static_cast<char>(any_in(0x80, 0x40));
    s.resize(80);
    for (char& b : s)
      if (b == 0) b = 'z';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    std::vector<uint32_t> chars;
    uint64_t expected_starts;
    const unsigned expected = whole_prefix(p, &chars, &expected_starts);
    alignas(16) uint32_t value[vevor_utf8::kBlock];
    uint64_t starts = 0;
    ASSERT_EQ(vevor_utf8::widen_block(value, p, &starts), expected) << t;
    ASSERT_EQ(starts, expected_starts) << t;
    size_t k = 0;
    for (unsigned i = 0; i < expected; ++i)
      if ((starts >> i) & 1) {
        ASSERT_EQ(value[i], chars[k++]) << t << " at " << i;
      }
    uint64_t starts_measured = 0;
    ASSERT_EQ(vevor_utf8::widen_block(nullptr, p, &starts_measured), expected);
    ASSERT_EQ(starts_measured, expected_starts);
    if (!path_runs(Path::avx2)) continue;
    uint64_t starts32 = 0;
    ASSERT_EQ(vevor_utf8::block_starts_avx2(p, &starts32), expected) << t;
    ASSERT_EQ(starts32, expected_starts) << t;
    // Storing its own characters: those, and the slots after them as they were.
    std::vector<wchar_t> dst(vevor_utf8::kBlock + vevor_utf8::kStoreSpare, 0x5A5A);
    unsigned count = 0;
    ASSERT_EQ(vevor_utf8::widen_block_store_avx2(dst.data(), p, &count), expected) << t;
    ASSERT_EQ(count, chars.size()) << t;
    for (size_t i = 0; i < dst.size(); ++i)
      ASSERT_EQ(dst[i], i < count ? static_cast<wchar_t>(chars[i]) : 0x5A5A) << t << " at " << i;
  }
}

TEST(Utf8Kernels, PickStartsStoresTheStartingValuesInOrder) {
  for (int t = 0; t < 5000; ++t) {
    alignas(16) uint32_t value[vevor_utf8::kBlock];
    for (uint32_t& v : value) v = static_cast<uint32_t>(rng()());
    const unsigned bytes = static_cast<unsigned>(rng()() % (vevor_utf8::kBlock + 1));
    const uint64_t within = bytes == 64 ? ~uint64_t(0) : (uint64_t(1) << bytes) - 1;
    const uint64_t starts = rng()() & rng()() & within;
    std::vector<wchar_t> expected;
    for (unsigned i = 0; i < 64; ++i)
      if ((starts >> i) & 1) expected.push_back(static_cast<wchar_t>(value[i]));
    std::vector<wchar_t> dst(72, 0x5A5A);
    ASSERT_EQ(vevor_utf8::pick_starts(dst.data(), value, starts), expected.size());
    ASSERT_EQ(vevor_utf8::pick_starts(nullptr, value, starts), expected.size());
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), dst.begin()));
    for (size_t i = expected.size(); i < dst.size(); ++i) ASSERT_EQ(dst[i], 0x5A5A);
    if (!path_runs(Path::ssse3)) continue;
    // Four at a time: the same characters, and at most four slots past them.
    std::vector<wchar_t> dst4(72, 0x5A5A);
    ASSERT_EQ(vevor_utf8::pick_starts4(dst4.data(), value, starts, bytes), expected.size());
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), dst4.begin()));
    for (size_t i = expected.size() + 4; i < dst4.size(); ++i) ASSERT_EQ(dst4[i], 0x5A5A);
  }
}

// Three-byte characters, then something else.
std::string three_byte_run(size_t chars, uint32_t then) {
  std::string s;
  for (size_t i = 0; i < chars; ++i) put_utf8(s, any_in(0x800, 0xF800));
  put_utf8(s, then);
  s += std::string(20, 'x');
  return s;
}

TEST(Utf8Kernels, ThreeByteLoopsTakeTheRunUpToItsEnd) {
  const uint32_t kThen[] = {0x41, 0xE9, 0x1F600, 0x0D};
  for (uint32_t then : kThen) {
    for (size_t run = 0; run < 30; ++run) {
      const std::string s = three_byte_run(run, then);
      const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
      std::vector<uint32_t> chars;
      for (size_t i = 0; i < run; ++i) vevor_utf8::decode(p + 3 * i, &chars.emplace_back());
      for (size_t most = 0; most < 34; most += 1 + most / 8) {
        for (size_t known = 0; known < s.size(); known += 1 + known / 16) {
          // One 4-byte read a character, each inside the known text.
          const size_t reads = known >= 4 ? (known - 4) / 3 + 1 : 0;
          const size_t expected = std::min({most, run, reads});
          std::vector<wchar_t> dst(40, 0x5A5A);
          ASSERT_EQ(vevor_utf8::widen_three(dst.data(), p, p + known, most), expected);
          for (size_t i = 0; i < dst.size(); ++i)
            ASSERT_EQ(dst[i], i < expected ? static_cast<wchar_t>(chars[i]) : 0x5A5A);
        }
        if (!path_runs(Path::ssse3)) continue;
        // Groups of four by shuffle.
        const size_t groups = std::min(most, run / 4);
        std::vector<wchar_t> dst(4 * 34, 0x5A5A);
        ASSERT_EQ(vevor_utf8::widen_three4(dst.data(), p, most), groups) << run << " " << most;
        for (size_t i = 0; i < dst.size(); ++i)
          ASSERT_EQ(dst[i], i < 4 * groups ? static_cast<wchar_t>(chars[i]) : 0x5A5A);
      }
    }
  }
}

#endif  // VEVOR_X86_SIMD

// ---- Encoder loops: what they take is encoded as the scalar encoder does;
// they stop only at the terminator or for want of their room.

std::string scalar_encoded(const wchar_t* s, size_t chars) {
  std::string out;
  for (size_t i = 0; i < chars; ++i) put_utf8(out, static_cast<uint32_t>(s[i]));
  return out;
}

template <class Kernel>
void check_encoder_loop(Kernel kernel, unsigned long margin, bool runs_of_two = false) {
  for (int t = 0; t < 3000; ++t) {
    // A run kernel starts aligned, on text that mostly suits it.
    const int kind = runs_of_two && t % 3 ? t % 2 : t % 8 - 1;
    const std::vector<wchar_t> text = as_wide(wide_text(rng()() % 300, kind));
    const Placed<wchar_t> src(text, runs_of_two ? 0 : t % 4);
    const unsigned long last = static_cast<unsigned long>(rng()() % (4 * text.size() + 60));
    // Room for an overrun to show: the loop must stay within [0, last].
    std::string dst(last + 1 + 64, '\x5A');
    const wchar_t* at = src.text();
    const unsigned long n = kernel(&dst[0], &at, last);
    ASSERT_LE(n, last) << t;
    const size_t taken = static_cast<size_t>(at - src.text());
    ASSERT_LE(taken, text.size());
    const std::string expected = scalar_encoded(src.text(), taken);
    ASSERT_EQ(n, expected.size()) << t;
    ASSERT_EQ(dst.substr(0, n), expected) << t;
    // A run kernel also stops before sixteen characters among which one it
    // does not take.
    bool other = false;
    for (size_t i = taken; i < taken + 16 && runs_of_two; ++i)
      other |= i >= text.size() || static_cast<uint32_t>(text[i]) - 1 >= 0x7FF;
    ASSERT_TRUE(taken == text.size() || last - n < margin || other)
        << t << " taken " << taken << " of " << text.size() << " n " << n << " last " << last;
    if (runs_of_two) {
      ASSERT_EQ(taken % 4, 0u) << t;
    }
    // Nothing past the encoder's one spare byte.
    for (size_t i = n + 1; i < dst.size(); ++i) ASSERT_EQ(dst[i], '\x5A') << t << " at " << i;
  }
}

TEST(Utf8Kernels, PortableStretchesEncodeAsTheScalarEncoder) {
  check_encoder_loop(vevor_utf8::portable::narrow_stretches, vevor_utf8::portable::kStretchRoom);
}

#if VEVOR_X86_SIMD
TEST(Utf8Kernels, NarrowWordsEncodesAsTheScalarEncoder) {
  check_encoder_loop(vevor_utf8::narrow_words, vevor_utf8::kWordsRoom);
}

TEST(Utf8Kernels, NarrowBlocksEncodesAsTheScalarEncoder) {
  if (!path_runs(Path::ssse3)) GTEST_SKIP() << "no SSSE3";
  check_encoder_loop(vevor_utf8::narrow_blocks, vevor_utf8::kNarrowRoom);
  if (!path_runs(Path::avx2)) return;
  check_encoder_loop(vevor_utf8::narrow_blocks_avx2, vevor_utf8::kNarrowRoom);
  check_encoder_loop(vevor_utf8::narrow_two_avx2, vevor_utf8::kNarrowRoom, true);
}

__attribute__((target("ssse3"))) unsigned encode_any4_of(char* dst, const uint32_t* c) {
  return vevor_utf8::encode_any4(dst, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
}

// Four characters of every mix of widths, at the widths' edges and past
// Unicode: the scalar encoder's bytes, and nothing written past them.
TEST(Utf8Kernels, EncodeAny4WritesFourCharactersOfAnyWidths) {
  if (!path_runs(Path::ssse3)) GTEST_SKIP() << "no SSSE3";
  static const uint32_t kOfWidth[4][3] = {{1, 0x41, 0x7F},
                                          {0x80, 0x3B1, 0x7FF},
                                          {0x800, 0xD800, 0xFFFF},
                                          {0x10000, 0x10FFFF, 0x7FFFFFFF}};
  for (unsigned widths = 0; widths < 256; ++widths)
    for (unsigned pick = 0; pick < 3; ++pick) {
      uint32_t c[4];
      for (unsigned lane = 0; lane < 4; ++lane)
        c[lane] = kOfWidth[(widths >> (2 * lane)) & 3][(pick + lane) % 3];
      std::string expected;
      for (uint32_t x : c) put_utf8(expected, x);
      std::string dst(24, '\x5A');
      const unsigned n = encode_any4_of(&dst[0], c);
      ASSERT_EQ(n, expected.size()) << widths << " " << pick;
      ASSERT_EQ(dst, expected + std::string(24 - n, '\x5A')) << widths << " " << pick;
    }
}

// The short-text try takes whole eights of characters from 1 to 0x7FF, at
// most two, and writes their encoding and nothing else; after sixteen it goes
// on as the run of two-byte text does. From 8 bytes past a 16-byte boundary (a
// BSTR's text) the same, but for two characters one by one to the boundary
// before the run, which need 8 bytes of room more.
TEST(Utf8Kernels, NarrowShortTakesWholeEightsOfOneAndTwoBytes) {
  if (!path_runs(Path::avx2)) GTEST_SKIP() << "no AVX2";
  struct Place {
    const char* name;
    unsigned long (*kernel)(char*, const wchar_t**, unsigned long);
    size_t offset;  // characters past the block's start, which is 16-byte aligned
  };
  const Place places[] = {{"aligned", vevor_utf8::narrow_short_avx2, 0},
                          {"8 past", vevor_utf8::narrow_short8_avx2, 2}};
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    const size_t singly = place.offset;  // characters taken one by one after sixteen
    for (int t = 0; t < 3000; ++t) {
      // Mostly ASCII or two-byte runs, at times any kind among them.
      const std::vector<uint32_t> chars = wide_text(rng()() % 60, t % 3 ? t % 2 : t % 8 - 1);
      const Placed<wchar_t> src(as_wide(chars), place.offset);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(src.text()) & 15, 4 * place.offset);
      // Whether count characters from from are there, each below top.
      auto takes = [&](size_t from, size_t count, uint32_t top = 0x800) {
        return from + count <= chars.size() &&
               std::all_of(chars.begin() + from, chars.begin() + from + count,
                           [top](uint32_t c) { return c - 1 < top - 1; });
      };
      size_t eights = 0;
      while (eights < 16 && takes(eights, 8)) eights += 8;
      const unsigned long room = vevor_utf8::kShortRoom + rng()() % (2 * chars.size() + 40);
      std::string dst(room + 1 + 64, '\x5A');
      const wchar_t* at = src.text();
      const unsigned long n = place.kernel(&dst[0], &at, room);
      const size_t taken = static_cast<size_t>(at - src.text());
      const bool goes_on =
          eights == 16 && takes(16, singly) &&
          room - scalar_encoded(src.text(), 16).size() >= vevor_utf8::kNarrowRoom + 4 * singly;
      if (!goes_on) {
        ASSERT_EQ(taken, eights) << t;
      } else {
        // Past ASCII the ASCII kernel goes on and stops before four that are not
        // all ASCII, else the two-byte run before sixteen among which one it does
        // not take; both by fours, and either for want of room or at the end.
        ASSERT_GE(taken, 16 + singly) << t;
        ASSERT_EQ((taken - singly) % 4, 0u) << t;
        const bool ascii = takes(0, 16, 0x80);
        ASSERT_TRUE(taken == chars.size() || room - n < vevor_utf8::kNarrowRoom + 16 ||
                    (ascii ? !takes(taken, 4, 0x80) : !takes(taken, 16)))
            << t << " taken " << taken << " of " << chars.size();
      }
      ASSERT_LE(n, room) << t;
      const std::string bytes = scalar_encoded(src.text(), taken);
      ASSERT_EQ(n, bytes.size()) << t;
      ASSERT_EQ(dst, bytes + std::string(dst.size() - bytes.size(), '\x5A')) << t;
    }
  }
}

// ---- Decoder loops of each x86 path

std::vector<uint32_t> scalar_decoded(const unsigned char* p, size_t bytes) {
  std::vector<uint32_t> out;
  for (size_t at = 0; at < bytes;) {
    const unsigned len = vevor_utf8::decode(p + at, &out.emplace_back());
    if (!len || p[at] == 0x0D) return {};  // the loops take neither
    at += len;
  }
  return out;
}

template <Path P>
void check_widen_blocks() {
  for (int t = 0; t < 3000; ++t) {
    const std::string text = utf8_text(rng()() % 700, t % 8 - 1, t % 3 == 0, t % 5 == 0);
    const Placed<unsigned char> src(as_bytes(text), t % 16);
    const unsigned long room = static_cast<unsigned long>(rng()() % (text.size() + 200));
    // Room for an overrun to show: the loop must stay within room.
    std::vector<wchar_t> dst(room + 2 * vevor_utf8::kBlock + 8, 0x5A5A);
    const unsigned char* known = src.text();
    bool ended = false;
    unsigned long chars = 0;
    const size_t k =
        vevor_utf8::widen_blocks<P>(dst.data(), src.text(), room, &chars, &known, &ended);
    ASSERT_LE(k, text.size());
    ASSERT_LE(chars, room) << t;
    const std::vector<uint32_t> expected = scalar_decoded(src.text(), k);
    ASSERT_EQ(chars, expected.size()) << t;
    ASSERT_TRUE(k == 0 || !expected.empty()) << t << ": took what the decoder does not";
    for (size_t i = 0; i < dst.size(); ++i)
      ASSERT_EQ(dst[i], i < chars ? static_cast<wchar_t>(expected[i]) : 0x5A5A) << t << " at " << i;
    // Measuring takes the same bytes.
    known = src.text();
    ended = false;
    unsigned long counted = 0;
    ASSERT_EQ(vevor_utf8::widen_blocks<P>(nullptr, src.text(), room, &counted, &known, &ended), k);
    ASSERT_EQ(counted, chars);
    // A long stretch of whole characters and room to spare: at least a block.
    uint64_t first;
    std::vector<uint32_t> ignored;
    if (room > 3 * vevor_utf8::kBlock && text.size() > 600 &&
        whole_prefix(src.text(), &ignored, &first) >= vevor_utf8::kBlockWhole) {
      ASSERT_GE(k, vevor_utf8::kBlockWhole) << t;
    }
  }
}

template <Path P>
void check_widen_run3() {
  for (int t = 0; t < 3000; ++t) {
    std::string text;
    for (size_t run = rng()() % 300; run; --run) put_utf8(text, any_in(0x800, 0xF800));
    if (t % 2) text += utf8_text(rng()() % 40, t % 8 - 1, true, t % 3 == 0);
    const Placed<unsigned char> src(as_bytes(text), t % 16);
    const unsigned long last = static_cast<unsigned long>(rng()() % (text.size() + 20));
    unsigned long n = last ? rng()() % last : 0;
    const unsigned long n0 = n;
    std::vector<wchar_t> dst(last + 8, 0x5A5A);
    const unsigned char* known = src.text();
    bool ended = false;
    const size_t k = vevor_utf8::widen_run3<P>(dst.data(), src.text(), &n, last, &known, &ended);
    ASSERT_EQ(k % 3, 0u);
    ASSERT_LE(n, std::max(last, n0));
    const std::vector<uint32_t> expected = scalar_decoded(src.text(), k);
    ASSERT_EQ(expected.size(), k / 3);
    ASSERT_EQ(n - n0, k / 3);
    for (size_t i = 0; i < dst.size(); ++i)
      ASSERT_EQ(dst[i], i >= n0 && i < n ? static_cast<wchar_t>(expected[i - n0]) : 0x5A5A)
          << t << " at " << i;
    // It stops for want of room, at the run's end, or near the text's end.
    const unsigned char* q = src.text() + k;
    const bool three =
        (q[0] & 0xF0) == 0xE0 && vevor_utf8::is_cont(q[1]) && vevor_utf8::is_cont(q[2]);
    ASSERT_TRUE(n >= last || !three || text.size() - k < vevor_utf8::kThreeReach + 16) << t;
  }
}

template <Path P>
void check_decoder_loops() {
  check_widen_blocks<P>();
  check_widen_run3<P>();
}

TEST(Utf8Kernels, DecoderLoopsDecodeAsTheScalarDecoder) {
  for (Path p : kPaths) {
    SCOPED_TRACE(path_name(p));
    if (!path_runs(p) || p == Path::avx512) continue;  // its blocks have tests of their own
    if (p == Path::avx2)
      check_decoder_loops<Path::avx2>();
    else if (p == Path::ssse3)
      check_decoder_loops<Path::ssse3>();
    else
      check_decoder_loops<Path::sse2>();
  }
}

// Whether the window decoder takes the sixteen bytes at q: one- and two-byte
// characters only, no CR, a lead in the last place left for the next window.
bool whole_window(const unsigned char* q) {
  for (unsigned i = 0; i < 16;) {
    if (q[i] == 0 || q[i] == 0x0D || q[i] >= 0xE0) return false;
    if (i == 15 && (q[i] & 0xE0) == 0xC0) return true;
    uint32_t c;
    const unsigned len = vevor_utf8::decode(q + i, &c);
    if (!len) return false;
    i += len;
  }
  return true;
}

TEST(Utf8Kernels, WindowDecoderTakesOneAndTwoByteTextAsTheScalarDecoder) {
  if (!path_runs(Path::avx2)) GTEST_SKIP() << "no AVX2";
  for (int t = 0; t < 6000; ++t) {
    // Mostly one- and two-byte text, now and then something else in it.
    const int kind = t % 4 == 0 ? -1 : t % 2;
    std::string text = utf8_text(rng()() % 500, kind, t % 3 == 0, t % 5 == 0);
    if (t % 7 == 0 && !text.empty()) text[rng()() % text.size()] = static_cast<char>(0xE4);
    if (t % 11 == 0) text.insert(0, "\x80");  // a window may not begin inside a character
    // A lead that ends a 32-byte window and has no continuation after it.
    if (t % 13 == 0)
      text.insert(0, std::string(31, 'a') +
                         "\xC3"
                         "a");
    const Placed<unsigned char> src(as_bytes(text), t % 16);
    const unsigned long room = static_cast<unsigned long>(rng()() % (text.size() + 80));
    std::vector<wchar_t> dst(room + 40, 0x5A5A);
    const unsigned char* known = src.text();
    bool ended = false;
    unsigned long chars = 0;
    const size_t k =
        vevor_utf8::widen_two_avx2(dst.data(), src.text(), room, &chars, &known, &ended);
    ASSERT_LE(k, text.size());
    ASSERT_LE(chars, room) << t;
    const std::vector<uint32_t> expected = scalar_decoded(src.text(), k);
    ASSERT_EQ(chars, expected.size()) << t;
    ASSERT_TRUE(k == 0 || !expected.empty()) << t << ": took what the decoder does not";
    for (size_t i = 0; i < dst.size(); ++i)
      ASSERT_EQ(dst[i], i < chars ? static_cast<wchar_t>(expected[i]) : 0x5A5A) << t << " at " << i;
    for (uint32_t c : expected) ASSERT_LT(c, 0x800u) << t;
    // It stops for want of room, near the text's end, or at a window it does not take.
    const unsigned char* q = src.text() + k;
    ASSERT_TRUE(room - chars <= vevor_utf8::kTwoRoom ||
                text.size() - k < static_cast<size_t>(vevor_utf8::kTwoReach) + 16 ||
                !whole_window(q))
        << t << " stopped at " << k;
    // Measuring takes the same bytes.
    known = src.text();
    ended = false;
    unsigned long counted = 0;
    ASSERT_EQ(vevor_utf8::widen_two_avx2(nullptr, src.text(), room, &counted, &known, &ended), k);
    ASSERT_EQ(counted, chars);
  }
}

// Whether the four-byte loop takes the character at q, near no end: a
// four-byte form, or ASCII other than CR with one after it.
bool four_or_lone_ascii(const unsigned char* q) {
  uint32_t c;
  if (q[0] >= 0xF0) return vevor_utf8::decode(q, &c) == 4;
  return q[0] != 0 && q[0] < 0x80 && q[0] != 0x0D && q[1] >= 0xF0 &&
         vevor_utf8::decode(q + 1, &c) == 4;
}

TEST(Utf8Kernels, FourByteLoopTakesTheRunAndLoneAsciiBetween) {
  if (!path_runs(Path::avx2)) GTEST_SKIP() << "no AVX2";
  for (int t = 0; t < 6000; ++t) {
    // Runs around the loop's step of four-byte characters up to 0x1FFFFF,
    // now and then one or two ASCII bytes (CR too) between them, then at
    // times text of any kind, broken or not.
    std::string text;
    put_utf8(text, any_in(0x10000, 0x1F0000));
    for (size_t runs = rng()() % 12; runs; --runs) {
      for (size_t run = rng()() % 20; run; --run) put_utf8(text, any_in(0x10000, 0x1F0000));
      static const char* const kBetween[] = {" ", "a", "\r", "  ", "\n", "\x7F"};
      text += kBetween[rng()() % 6];
    }
    if (t % 2) text += utf8_text(rng()() % 40, t % 8 - 1, t % 3 == 0, t % 5 == 0);
    if (t % 7 == 0) text.back() = static_cast<char>(0xF0);  // cut at the end
    const Placed<unsigned char> src(as_bytes(text), t % 16);
    const unsigned long last = static_cast<unsigned long>(rng()() % (text.size() + 20));
    unsigned long n = last ? rng()() % last : 0;
    const unsigned long n0 = n;
    std::vector<wchar_t> dst(last + 16, 0x5A5A);
    const unsigned char* known = src.text();
    bool ended = false;
    const size_t k = vevor_utf8::widen_run4_avx2(dst.data(), src.text(), &n, last, &known, &ended);
    ASSERT_LE(k, text.size());
    ASSERT_LE(n, std::max(last, n0));
    const std::vector<uint32_t> expected = scalar_decoded(src.text(), k);
    ASSERT_EQ(n - n0, expected.size()) << t;
    ASSERT_TRUE(k == 0 || !expected.empty()) << t << ": took what the decoder does not";
    for (size_t i = 0; i < dst.size(); ++i)
      ASSERT_EQ(dst[i], i >= n0 && i < n ? static_cast<wchar_t>(expected[i - n0]) : 0x5A5A)
          << t << " at " << i;
    // What it took is four-byte characters and lone ASCII before a lead of one.
    for (size_t at = 0; at < k;) {
      const unsigned char* q = src.text() + at;
      ASSERT_TRUE(q[0] >= 0xF0 || (q[0] != 0x0D && q[1] >= 0xF0)) << t << " at byte " << at;
      at += q[0] >= 0xF0 ? 4 : 1;
    }
    // It stops for want of room, at the run's end, or near the text's end.
    ASSERT_TRUE(n >= last || text.size() - k < 4 + 16 || !four_or_lone_ascii(src.text() + k))
        << t << " stopped at " << k;
  }
}

// ---- Kernels of the AVX-512 path

// The characters the rules give for the text at p, CRs dropped, up to room
// of them: the bytes they take and the characters, stopping at the
// terminator or at a broken sequence.
size_t rules_prefix(const unsigned char* p, unsigned long room, std::vector<uint32_t>* chars) {
  size_t at = 0;
  while (p[at] && chars->size() < room) {
    if (p[at] == 0x0D) {
      ++at;
      continue;
    }
    uint32_t c;
    const unsigned len = vevor_utf8::decode(p + at, &c);
    if (!len) break;
    chars->push_back(c);
    at += len;
  }
  return at;
}

// Three- and four-byte characters that begin in the 64 bytes at p.
unsigned long_forms_in_block(const unsigned char* p) {
  unsigned k = 0;
  for (size_t at = 0; at < 64 && p[at];) {
    uint32_t c;
    const unsigned len = p[at] == 0x0D ? 1 : vevor_utf8::decode(p + at, &c);
    if (!len) break;
    k += len >= 3;
    at += len;
  }
  return k;
}

TEST(Utf8Kernels, Avx512BlocksTakeEveryWidthAsTheRules) {
  if (!path_runs(Path::avx512)) GTEST_SKIP() << "no AVX-512 (F, BW, VL, VBMI, VBMI2) or BMI2";
  for (int t = 0; t < 6000; ++t) {
    // Runs of one width and of mixed widths, CRs, a broken sequence now and
    // then, and now and then a stray byte anywhere.
    std::string text = utf8_text(rng()() % 700, t % 8 - 1, t % 3 == 0, t % 5 == 0);
    if (t % 7 == 0 && !text.empty())
      text[rng()() % text.size()] = static_cast<char>(any_in(0x80, 0x80));
    const Placed<unsigned char> src(as_bytes(text), t % 64);
    const unsigned long room = static_cast<unsigned long>(rng()() % (text.size() + 40));
    std::vector<uint32_t> expected;
    const size_t most = rules_prefix(src.text(), room, &expected);
    // Room for an overrun to show: the stores must stay within the characters.
    std::vector<wchar_t> dst(room + 80, 0x5A5A);
    const unsigned char* known = src.text();
    bool ended = false;
    unsigned long chars = 0;
    const size_t k =
        vevor_utf8::widen_blocks_avx512(dst.data(), src.text(), room, &chars, &known, &ended);
    ASSERT_LE(chars, room) << t;
    // What it took is those characters, and perhaps CRs after the last.
    std::vector<uint32_t> taken;
    size_t upto = rules_prefix(src.text(), chars, &taken);
    while (upto < k && src.text()[upto] == 0x0D) ++upto;
    ASSERT_EQ(upto, k) << t << ": cut inside a character";
    ASSERT_EQ(taken.size(), chars) << t;
    for (size_t i = 0; i < dst.size(); ++i)
      ASSERT_EQ(dst[i], i < chars ? static_cast<wchar_t>(taken[i]) : 0x5A5A) << t << " at " << i;
    // It stops with room full, at the terminator, before a broken sequence,
    // or before a block that begins a run of long forms.
    const unsigned char* q = src.text() + k;
    uint32_t c;
    const bool stop_ok = chars == room || !*q || (*q != 0x0D && !vevor_utf8::decode(q, &c)) ||
                         (*q >= 0xE0 && long_forms_in_block(q) >= vevor_utf8::kLongFormsRun);
    ASSERT_TRUE(stop_ok) << t << " stopped at " << k << " of " << text.size();
    // Measuring leaves no run to other kernels: it takes all the rules allow.
    known = src.text();
    ended = false;
    unsigned long counted = 0;
    const size_t measured =
        vevor_utf8::widen_blocks_avx512(nullptr, src.text(), room, &counted, &known, &ended);
    size_t upto_cr = most;
    while (upto_cr < measured && src.text()[upto_cr] == 0x0D) ++upto_cr;
    ASSERT_EQ(upto_cr, measured) << t;
    ASSERT_EQ(counted, expected.size()) << t;
  }
}

TEST(Utf8Kernels, Avx512ThreeByteLoopTakesWholeStepsOfTheRun) {
  if (!path_runs(Path::avx512)) GTEST_SKIP() << "no AVX-512 (F, BW, VL, VBMI, VBMI2) or BMI2";
  const uint32_t kThen[] = {0x41, 0xE9, 0x1F600, 0x0D, 0xFFFF};
  for (int t = 0; t < 3000; ++t) {
    const std::string s = three_byte_run(rng()() % 120, kThen[t % 5]);
    const Placed<unsigned char> src(as_bytes(s), t % 64);
    const unsigned long last = static_cast<unsigned long>(rng()() % (s.size() / 3 + 20));
    unsigned long n = last ? rng()() % last : 0;
    const unsigned long n0 = n;
    std::vector<wchar_t> dst(last + 16, 0x5A5A);
    const unsigned char* known = src.text();
    bool ended = false;
    const size_t k =
        vevor_utf8::widen_run3_avx512(dst.data(), src.text(), &n, last, &known, &ended);
    ASSERT_EQ(k % 48, 0u) << t;
    ASSERT_LE(n, std::max(last, n0));
    const std::vector<uint32_t> expected = scalar_decoded(src.text(), k);
    ASSERT_EQ(expected.size(), k / 3) << t;
    ASSERT_EQ(n - n0, k / 3) << t;
    for (size_t i = 0; i < dst.size(); ++i)
      ASSERT_EQ(dst[i], i >= n0 && i < n ? static_cast<wchar_t>(expected[i - n0]) : 0x5A5A)
          << t << " at " << i;
    for (uint32_t c : expected) ASSERT_GE(c, 0x800u) << t;
    // It stops for want of room, near the text's end, or before sixteen
    // characters of which one is no three-byte form.
    const unsigned char* q = src.text() + k;
    bool sixteen = true;
    for (int i = 0; i < 16 && sixteen; ++i) {
      uint32_t c;
      sixteen = (q[3 * i] & 0xF0) == 0xE0 && vevor_utf8::decode(q + 3 * i, &c) == 3;
    }
    ASSERT_TRUE(last - n < 16 || s.size() - k < 64 + 16 || !sixteen) << t << " stopped at " << k;
  }
}

#endif  // VEVOR_X86_SIMD

// ---- The conversions of each path, against the rules as they read

std::string rules_narrow(const std::vector<wchar_t>& s, unsigned long size, unsigned long* result) {
  std::string out;
  unsigned long n = 0;
  size_t i = 0;
  for (; s[i] != 0 && n < size - 1; ++i) {
    const uint32_t x = static_cast<uint32_t>(s[i]);
    std::string b;
    if (x <= 0x7F) {
      b = {static_cast<char>(x)};
    } else if (x <= 0x7FF) {
      b = {static_cast<char>(0xC0 | (x >> 6)), static_cast<char>(0x80 | (x & 0x3F))};
    } else if (x <= 0xFFFF) {
      b = {static_cast<char>(0xE0 | (x >> 12)), static_cast<char>(0x80 | ((x >> 6) & 0x3F)),
           static_cast<char>(0x80 | (x & 0x3F))};
    } else {
      b = {static_cast<char>(0xF0 | (x >> 18)), static_cast<char>(0x80 | ((x >> 12) & 0x3F)),
           static_cast<char>(0x80 | ((x >> 6) & 0x3F)), static_cast<char>(0x80 | (x & 0x3F))};
    }
    if (size && n + b.size() > size - 1) {
      *result = size;
      return out + '\0';
    }
    if (size) out += b;
    n += b.size();
  }
  *result = n + 1;
  return size ? out + '\0' : out;
}

std::vector<wchar_t> rules_widen(const std::vector<unsigned char>& s, unsigned long size,
                                 unsigned long* result) {
  std::vector<wchar_t> out;
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  const unsigned char* p = s.data();
  unsigned long n = 0;
  while (*p && n < size - 1) {
    const unsigned b = *p;
    uint32_t c;
    if (b == 0x0D) {
      ++p;
      continue;
    } else if (b < 0x80) {
      c = b, p += 1;
    } else if ((b & 0xE0) == 0xC0 && cont(p[1])) {
      c = ((b & 0x1F) << 6) | (p[1] & 0x3F), p += 2;
    } else if ((b & 0xF0) == 0xE0 && cont(p[1]) && cont(p[2])) {
      c = ((b & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3F), p += 3;
    } else if ((b & 0xF8) == 0xF0 && cont(p[1]) && cont(p[2]) && cont(p[3])) {
      c = ((b & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3F);
      p += 4;
    } else {
      *result = 0;
      if (size) out.push_back(0);  // where the broken character would go
      return out;
    }
    if (size) out.push_back(static_cast<wchar_t>(c));
    ++n;
  }
  *result = n + 1;
  if (size) out.push_back(0);
  return out;
}

unsigned long narrow_on(Path p, char* dst, unsigned long size, const wchar_t* src) {
#if VEVOR_X86_SIMD
  if (p == Path::avx512) return vevor_utf8::narrow<Path::avx512>(dst, size, src);
  if (p == Path::avx2) return vevor_utf8::narrow<Path::avx2>(dst, size, src);
  if (p == Path::ssse3) return vevor_utf8::narrow<Path::ssse3>(dst, size, src);
  if (p == Path::sse2) return vevor_utf8::narrow<Path::sse2>(dst, size, src);
#endif
  (void)p;
  return vevor_utf8::portable::narrow(dst, size, src);
}

unsigned long widen_on(Path p, wchar_t* dst, unsigned long size, const char* src) {
#if VEVOR_X86_SIMD
  if (p == Path::avx512) return vevor_utf8::widen<Path::avx512>(dst, size, src);
  if (p == Path::avx2) return vevor_utf8::widen<Path::avx2>(dst, size, src);
  if (p == Path::ssse3) return vevor_utf8::widen<Path::ssse3>(dst, size, src);
  if (p == Path::sse2) return vevor_utf8::widen<Path::sse2>(dst, size, src);
#endif
  (void)p;
  return vevor_utf8::portable::widen(dst, size, src);
}

// Buffer sizes: every one for short text, else the small ones, those around
// the loops' margins and those around the whole text.
std::vector<unsigned long> sizes_for(unsigned long whole) {
  std::vector<unsigned long> sizes;
  for (unsigned long s = 0; s <= whole + 2; ++s)
    if (whole < 160 || s < 8 || s + 8 > whole || (s > 36 && s < 44) || (s > 124 && s < 134) ||
        s % 61 == 0)
      sizes.push_back(s);
  return sizes;
}

TEST(Utf8Paths, NarrowFollowsTheRulesOnEveryPath) {
  for (Path path : kPaths) {
    SCOPED_TRACE(path_name(path));
    if (!path_runs(path)) continue;
    for (int t = 0; t < 400; ++t) {
      const size_t len = t < 200 ? static_cast<size_t>(t) : 200 + rng()() % 600;
      std::vector<wchar_t> text = as_wide(wide_text(len, t % 8 - 1));
      const Placed<wchar_t> src(text, t % 4);
      text.push_back(0);
      unsigned long need;
      rules_narrow(text, 0, &need);
      ASSERT_EQ(narrow_on(path, nullptr, 0, src.text()), need) << t;
      for (unsigned long size : sizes_for(need)) {
        unsigned long expected;
        const std::string bytes = rules_narrow(text, size, &expected);
        std::string buf(size + 8, '\x5A');
        ASSERT_EQ(narrow_on(path, &buf[0], size, src.text()), expected) << t << " size " << size;
        ASSERT_EQ(buf, bytes + std::string(size + 8 - bytes.size(), '\x5A'))
            << t << " size " << size;
      }
    }
  }
}

TEST(Utf8Paths, WidenFollowsTheRulesOnEveryPath) {
  for (Path path : kPaths) {
    SCOPED_TRACE(path_name(path));
    if (!path_runs(path)) continue;
    for (int t = 0; t < 400; ++t) {
      const size_t len = t < 200 ? static_cast<size_t>(t) : 200 + rng()() % 1200;
      std::vector<unsigned char> text = as_bytes(utf8_text(len, t % 8 - 1, t % 3 == 0, t % 5 == 0));
      const Placed<unsigned char> src(text, t % 16);
      text.push_back(0);
      const char* s = reinterpret_cast<const char*>(src.text());
      unsigned long need;
      rules_widen(text, 0, &need);
      ASSERT_EQ(widen_on(path, nullptr, 0, s), need) << t;
      for (unsigned long size : sizes_for(need ? need : text.size())) {
        unsigned long expected;
        std::vector<wchar_t> chars = rules_widen(text, size, &expected);
        std::vector<wchar_t> buf(size + 4, 0x5A5A);
        ASSERT_EQ(widen_on(path, buf.data(), size, s), expected) << t << " size " << size;
        chars.resize(size + 4, 0x5A5A);
        ASSERT_EQ(buf, chars) << t << " size " << size;
      }
    }
  }
}

// ---- Text against an unmapped page

// A page followed by one that is not mapped. Every kernel that reads ahead
// relies on an aligned chunk never crossing a page, so text whose terminator
// lies in one of the last chunks before the guard must convert without any
// read reaching it.
class GuardedPage {
 public:
  GuardedPage() : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* m = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<unsigned char*>(m);
    if (mprotect(base_ + size_, size_, PROT_NONE) != 0) {
      munmap(base_, 2 * size_);
      base_ = nullptr;
    }
  }
  ~GuardedPage() {
    if (base_) munmap(base_, 2 * size_);
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;
  bool ok() const { return base_ != nullptr; }

  // The text and its terminator put so that gap elements of filler lie
  // between the terminator and the guard; the rest of the page is filler
  // too, ASCII, which any kernel that missed the terminator would read on.
  template <class Char>
  const Char* put(const std::vector<Char>& text, size_t gap) {
    Char* page = reinterpret_cast<Char*>(base_);
    const size_t n = size_ / sizeof(Char);
    std::fill(page, page + n, Char(0x41));
    Char* at = page + n - gap - 1 - text.size();
    std::copy(text.begin(), text.end(), at);
    at[text.size()] = 0;
    return at;
  }

 private:
  size_t size_;
  unsigned char* base_ = nullptr;
};

// Lengths of every place within the chunks and blocks, then a few long ones.
std::vector<size_t> guard_lengths() {
  std::vector<size_t> v;
  for (size_t len = 0; len <= 140; ++len) v.push_back(len);
  for (size_t len : {200, 333, 1000}) v.push_back(len);
  return v;
}

const size_t kGaps[] = {0, 1, 2, 3, 4, 5, 7, 8, 11, 15, 16, 17, 23, 31};

TEST(Utf8Guard, NarrowReadsNothingPastTheTerminatorsPage) {
  GuardedPage guard;
  ASSERT_TRUE(guard.ok());
  for (size_t len : guard_lengths())
    for (int kind = -1; kind < 4; ++kind) {
      std::vector<wchar_t> text = as_wide(wide_text(len, kind));
      std::vector<wchar_t> terminated = text;
      terminated.push_back(0);
      unsigned long need;
      rules_narrow(terminated, 0, &need);
      const unsigned long sizes[] = {need, need + 300, need / 2 + 1};
      std::string expected[3];
      unsigned long results[3];
      for (int k = 0; k < 3; ++k) expected[k] = rules_narrow(terminated, sizes[k], &results[k]);
      for (size_t gap : kGaps) {
        if (gap >= 8) continue;  // a wide chunk of 32 bytes holds eight characters
        const wchar_t* src = guard.put(text, gap);
        for (Path path : kPaths) {
          if (!path_runs(path)) continue;
          SCOPED_TRACE(testing::Message()
                       << path_name(path) << ", " << len << " characters of kind " << kind << ", "
                       << gap << " after the terminator");
          ASSERT_EQ(narrow_on(path, nullptr, 0, src), need);
          for (int k = 0; k < 3; ++k) {
            std::string buf(sizes[k], '\x5A');
            ASSERT_EQ(narrow_on(path, &buf[0], sizes[k], src), results[k]) << sizes[k];
            ASSERT_EQ(buf.substr(0, expected[k].size()), expected[k]) << sizes[k];
          }
        }
      }
    }
}

TEST(Utf8Guard, WidenReadsNothingPastTheTerminatorsPage) {
  GuardedPage guard;
  ASSERT_TRUE(guard.ok());
  for (size_t len : guard_lengths())
    for (int kind = -1; kind < 4; ++kind) {
      std::vector<unsigned char> text = as_bytes(utf8_text(len, kind, kind == -1, false));
      std::vector<unsigned char> terminated = text;
      terminated.push_back(0);
      unsigned long need;
      rules_widen(terminated, 0, &need);
      const unsigned long sizes[] = {need, need + 300, need / 2 + 1};
      std::vector<wchar_t> expected[3];
      unsigned long results[3];
      for (int k = 0; k < 3; ++k) expected[k] = rules_widen(terminated, sizes[k], &results[k]);
      for (size_t gap : kGaps) {
        const char* src = reinterpret_cast<const char*>(guard.put(text, gap));
        for (Path path : kPaths) {
          if (!path_runs(path)) continue;
          SCOPED_TRACE(testing::Message() << path_name(path) << ", " << len << " bytes of kind "
                                          << kind << ", " << gap << " after the terminator");
          ASSERT_EQ(widen_on(path, nullptr, 0, src), need);
          for (int k = 0; k < 3; ++k) {
            std::vector<wchar_t> buf(sizes[k], 0x5A5A);
            ASSERT_EQ(widen_on(path, buf.data(), sizes[k], src), results[k]) << sizes[k];
            buf.resize(expected[k].size());
            ASSERT_EQ(buf, expected[k]) << sizes[k];
          }
        }
      }
    }
}

}  // namespace
