// wchar_utf8 and utf8_wchar against a plain conversion written from their
// rules, one character or byte at a time: the same result and the same bytes
// at every buffer size from 0 (measuring, null destination or not) to the
// needed size plus 8, with guard elements after the buffer that must stay.
#include <algorithm>
#include <vector>

#include "common.h"
#include "reference.h"

namespace {

const size_t kGuard = 8;
const char kGuardC = 0x5A;
const wchar_t kGuardW = static_cast<wchar_t>(0x5A5A5A5A);

using fuzz::encode;
using fuzz::ref_wchar_utf8;

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// A broken sequence ends the conversion with result 0 and, when converting,
// a 0 character where it stopped, so the partial text is at least ended.
unsigned long ref_utf8_wchar(wchar_t* dst, unsigned long size, const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  unsigned long count = 0;
  auto broken = [&] {
    if (size > 0) dst[count] = 0;
    return 0ul;
  };
  while (*p != 0 && count < size - 1) {
    const unsigned char b = *p;
    if (b == 0x0D) {
      ++p;
      continue;
    }
    size_t more;
    uint32_t c;
    if (b < 0x80) {
      more = 0;
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      more = 1;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      more = 2;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      more = 3;
      c = b & 0x07;
    } else {
      return broken();
    }
    for (size_t i = 1; i <= more; ++i) {
      if (!continuation(p[i])) return broken();  // stops at the terminator too
      c = (c << 6) | (p[i] & 0x3F);
    }
    if (size > 0) dst[count] = static_cast<wchar_t>(c);
    ++count;
    p += 1 + more;
  }
  if (size > 0) dst[count] = 0;
  return count + 1;
}

template <class C, class Conv, class Ref, class S>
void compare(const S* src, unsigned long bound, C guard, Conv conv, Ref ref) {
  // Measuring writes nothing, with or without a destination.
  const unsigned long need = ref(nullptr, 0, src);
  FUZZ_CHECK(conv(nullptr, 0, src) == need);
  std::vector<C> got(kGuard, guard);
  FUZZ_CHECK(conv(got.data(), 0, src) == need);
  for (C c : got) FUZZ_CHECK(c == guard);
  // A malformed text (result 0) has no needed size: the bound on any output then.
  const unsigned long top = need ? need : bound;
  // Every size up to the needed one and a little past it, then a few large
  // ones: short text into a roomy buffer takes paths of its own.
  std::vector<unsigned long> sizes;
  for (unsigned long size = 1; size <= top + kGuard; ++size) sizes.push_back(size);
  for (unsigned long size : {64ul, 300ul, 4096ul})
    if (size > top + kGuard) sizes.push_back(size);
  for (unsigned long size : sizes) {
    got.assign(size + kGuard, guard);
    std::vector<C> want(size + kGuard, guard);
    const unsigned long r = conv(got.data(), size, src);
    FUZZ_CHECK(r == ref(want.data(), size, src));
    // Every element the same, those past the buffer still the guards.
    FUZZ_CHECK(std::memcmp(got.data(), want.data(), got.size() * sizeof(C)) == 0);
  }
}

// The text placed at any offset from a 16-byte boundary (the heap's blocks
// are aligned to 16), since the block paths start at aligned positions.
void check_wide(const std::wstring& w, size_t shift) {
  std::vector<wchar_t> at(shift % 4 + w.size() + 1, 0);
  std::copy(w.begin(), w.end(), at.begin() + shift % 4);
  compare(at.data() + shift % 4, 4 * w.size() + 1, kGuardC, wchar_utf8, ref_wchar_utf8);
}

void check_utf8(const std::string& s, size_t shift) {
  std::vector<char> at(shift % 16 + s.size() + 1, 0);
  std::copy(s.begin(), s.end(), at.begin() + shift % 16);
  compare(at.data() + shift % 16, s.size() + 1, kGuardW, utf8_wchar, ref_utf8_wchar);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every buffer size: the work grows with the square of the length.
  if (size > 600) size = 600;
  // The bytes as UTF-8, up to their first 0 byte.
  const size_t shift = size ? data[size - 1] : 0;
  check_utf8(std::string(reinterpret_cast<const char*>(data), size).c_str(), shift);
  // The bytes as 4-byte characters, up to the first 0 character.
  std::wstring w(size / 4, L'\0');
  if (size >= 4) std::memcpy(&w[0], data, 4 * (size / 4));
  check_wide(w.c_str(), shift);
  // Characters spread over the four encoded lengths, CR, the edges of each
  // length and negative values; and their UTF-8, cut and spliced, decoded.
  std::wstring spread;
  for (size_t i = 0; i + 1 < size; i += 2) {
    static const int32_t kBase[] = {0x01,     0x0D,   0x7F,      0x80,      0x7FF,    0x800,
                                    0xD800,   0xFFFF, 0x10000,   0x10FFFF,  0x110000, 0x1FFFFF,
                                    0x200000, -1,     INT32_MIN, 0x7FFFFFFF};
    // Around the edge, in wrapping arithmetic.
    uint32_t x = static_cast<uint32_t>(kBase[data[i] % 16]) + (data[i] >> 4) - 8u +
                 (data[i + 1] - 128u) * ((data[i] & 1) ? 1u : 0x101u);
    spread.push_back(static_cast<wchar_t>(x == 0 ? 1 : x));
  }
  check_wide(spread, shift >> 2);
  std::string bytes;
  for (wchar_t c : spread) {
    unsigned char b[4];
    size_t n = encode(c, b);
    bytes.append(reinterpret_cast<char*>(b), n);
  }
  if (size > 0 && data[0] & 1 && !bytes.empty()) bytes.erase(data[size - 1] % bytes.size(), 1);
  check_utf8(bytes.c_str(), shift >> 4);
  return 0;
}
