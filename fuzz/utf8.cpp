// utf8_wchar and wchar_utf8 on any input, at every buffer size: nothing is
// written past the buffer, measuring and converting agree, a cut result is a
// prefix of the whole one, and valid text survives the way there and back.
#include <vector>

#include "common.h"

namespace {

const wchar_t kGuardW = static_cast<wchar_t>(0x5A5A5A5A);
const char kGuardC = 0x5A;
const size_t kGuard = 8;

// Sizes worth trying: all of them for short text, else the small ones and
// those around the needed size.
template <class Fn>
void each_size(unsigned long need, Fn fn) {
  for (unsigned long size = 1; size <= need + 1; ++size) {
    if (need > 300 && size > 16 && size + 16 < need) continue;
    fn(size);
  }
}

void from_utf8(const std::string& src) {
  const unsigned long need = utf8_wchar(nullptr, 0, src.c_str());
  // Every byte yields at most one character, so this size always suffices.
  const unsigned long big = src.size() + 1;
  std::vector<wchar_t> whole(big + kGuard, kGuardW);
  const unsigned long got = utf8_wchar(whole.data(), big, src.c_str());
  FUZZ_CHECK(got == need);
  for (size_t i = big; i < whole.size(); ++i) FUZZ_CHECK(whole[i] == kGuardW);
  if (need) {
    FUZZ_CHECK(need <= big && whole[need - 1] == 0);
  } else {
    // Malformed: a 0 character marks where the conversion stopped.
    bool terminated = false;
    for (unsigned long i = 0; i < big && !terminated; ++i) terminated = whole[i] == 0;
    FUZZ_CHECK(terminated);
  }
  each_size(need ? need : big, [&](unsigned long size) {
    std::vector<wchar_t> buf(size + kGuard, kGuardW);
    unsigned long r = utf8_wchar(buf.data(), size, src.c_str());
    for (size_t i = size; i < buf.size(); ++i) FUZZ_CHECK(buf[i] == kGuardW);
    FUZZ_CHECK(r <= size);
    if (r == 0) {
      FUZZ_CHECK(need == 0);
      return;
    }
    FUZZ_CHECK(buf[r - 1] == 0);
    if (need && size >= need) FUZZ_CHECK(r == need);
    if (r < size) FUZZ_CHECK(r == need);
    for (unsigned long i = 0; i + 1 < r; ++i) FUZZ_CHECK(buf[i] == whole[i]);
  });
  if (!need) return;
  // There and back: the characters (cut at an embedded 0) encode to UTF-8
  // that decodes to them again, less every CR. A decoded CR came from an
  // overlong form (C0 8D and longer), since the byte 0D itself is dropped;
  // it encodes as the byte 0D, which the way back drops in turn.
  const wchar_t* w = whole.data();
  unsigned long bytes = wchar_utf8(nullptr, 0, w);
  std::vector<char> u(bytes);
  FUZZ_CHECK(wchar_utf8(u.data(), bytes, w) == bytes);
  std::wstring expect;
  for (const wchar_t* p = w; *p; ++p)
    if (*p != 0x0D) expect.push_back(*p);
  std::vector<wchar_t> back(wcslen(w) + 1 + kGuard, kGuardW);
  FUZZ_CHECK(utf8_wchar(back.data(), back.size(), u.data()) == expect.size() + 1);
  FUZZ_CHECK(std::wmemcmp(back.data(), expect.c_str(), expect.size() + 1) == 0);
}

void from_wide(const std::wstring& src) {
  const unsigned long need = wchar_utf8(nullptr, 0, src.c_str());
  FUZZ_CHECK(need >= 1 && need <= 4 * src.size() + 1);
  std::vector<char> whole(need + kGuard, kGuardC);
  FUZZ_CHECK(wchar_utf8(whole.data(), need + 1, src.c_str()) == need);
  FUZZ_CHECK(whole[need - 1] == 0);
  for (size_t i = need + 1; i < whole.size(); ++i) FUZZ_CHECK(whole[i] == kGuardC);
  each_size(need, [&](unsigned long size) {
    std::vector<char> buf(size + kGuard, kGuardC);
    unsigned long r = wchar_utf8(buf.data(), size, src.c_str());
    for (size_t i = size; i < buf.size(); ++i) FUZZ_CHECK(buf[i] == kGuardC);
    FUZZ_CHECK(r >= 1 && r <= size);
    if (size >= need) FUZZ_CHECK(r == need);
    if (r < size) FUZZ_CHECK(r == need);
    // The output is the whole output cut at a character boundary.
    size_t len = strlen(buf.data());
    FUZZ_CHECK(len < size);
    FUZZ_CHECK(std::memcmp(buf.data(), whole.data(), len) == 0);
    FUZZ_CHECK(whole[len] == 0 || (static_cast<unsigned char>(whole[len]) & 0xC0) != 0x80);
  });
  // Values the 4-byte form can carry come back, except the skipped CR.
  for (wchar_t c : src)
    if (c < 1 || c > 0x1FFFFF || c == 0x0D) return;
  std::vector<wchar_t> back(src.size() + 1);
  FUZZ_CHECK(utf8_wchar(back.data(), back.size(), whole.data()) == src.size() + 1);
  FUZZ_CHECK(std::wmemcmp(back.data(), src.c_str(), src.size() + 1) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes as UTF-8 text, up to their first 0 byte.
  from_utf8(std::string(reinterpret_cast<const char*>(data), size).c_str());
  // The bytes as 4-byte characters, up to the first 0 character.
  std::wstring w(size / 4, L'\0');
  std::memcpy(&w[0], data, 4 * (size / 4));
  from_wide(w.c_str());
  // The same characters spread over the ranges of the four encodings.
  std::wstring spread;
  for (size_t i = 0; i < size; ++i) {
    static const uint32_t kBase[] = {0x20, 0x80, 0x800, 0x10000, 0x110000};
    uint32_t x = kBase[data[i] % 5] + (data[i] >> 3) * 0x133u;
    spread.push_back(static_cast<wchar_t>(x));
  }
  from_wide(spread);
  return 0;
}
