// Length-prefixed strings and the two UTF-8 conversions, read the way a host
// reads them: the BSTR block through raw memory, conversion output through
// buffers with guard bytes behind them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host.h"

namespace {

// The 8-byte character count that sits in front of the first character.
uint64_t prefix_of(BSTR b) {
  uint64_t n;
  std::memcpy(&n, reinterpret_cast<const char*>(b) - 8, sizeof n);
  return n;
}

std::wstring chars_of(BSTR b, size_t n) { return std::wstring(b, n); }

// ---- BSTR

TEST(Bstr, AllocStringCopiesUpToTheFirstZero) {
  const std::wstring cases[] = {L"", L"abc", L"\u00e9\u20ac\U0001F600",
                                std::wstring(1, static_cast<wchar_t>(-5)) + L"x"};
  for (const std::wstring& text : cases) {
    SCOPED_TRACE(testing::Message() << "length " << text.size());
    BSTR b = SysAllocString(text.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, text.c_str());
    EXPECT_EQ(prefix_of(b), text.size());
    EXPECT_EQ(SysStringLen(b), text.size());
    EXPECT_EQ(chars_of(b, text.size()), text);
    EXPECT_EQ(b[text.size()], L'\0');
    SysFreeString(b);
  }
}

TEST(Bstr, AllocStringLenTakesExactlyTheGivenCount) {
  struct Case {
    const wchar_t* text;
    unsigned int len;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"a\0b", 3, std::wstring(L"a\0b", 3)},  // zeros inside are characters
      {L"abcdef", 3, L"abc"},                  // the text is not scanned to its end
      {L"\0\0", 2, std::wstring(2, L'\0')},
      {L"", 0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "len " << c.len);
    BSTR b = SysAllocStringLen(c.text, c.len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(prefix_of(b), c.len);
    EXPECT_EQ(SysStringLen(b), c.len);
    EXPECT_EQ(chars_of(b, c.len), c.expected);
    EXPECT_EQ(b[c.len], L'\0');
    SysFreeString(b);
  }
}

TEST(Bstr, AllocStringLenWithoutTextLeavesRoomForTheCaller) {
  BSTR empty = SysAllocStringLen(nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(prefix_of(empty), 0u);
  EXPECT_EQ(empty[0], L'\0');
  SysFreeString(empty);

  // The caller fills every character; the sanitizer sees any short block.
  BSTR b = SysAllocStringLen(nullptr, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(prefix_of(b), 5u);
  EXPECT_EQ(b[5], L'\0');
  for (int i = 0; i < 5; ++i) b[i] = L'v' + i;
  EXPECT_EQ(chars_of(b, SysStringLen(b)), L"vwxyz");
  SysFreeString(b);
}

TEST(Bstr, NullStandsForNoString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

// ---- Reference model of the conversion rules
//
// Both conversions keep the longest run of whole characters that fits in
// size - 1 units and terminate it. They are modelled here from that rule
// rather than step by step, so the sweeps below compare two formulations.

std::string encode(wchar_t wc) {
  const int32_t x = wc;
  const uint32_t u = static_cast<uint32_t>(x);
  auto cont = [](int32_t v) { return static_cast<char>(0x80 | (v & 0x3F)); };
  if (u <= 0x7F) return std::string(1, static_cast<char>(x));
  if (u <= 0x7FF) return {static_cast<char>(0xC0 | (x >> 6)), cont(x)};
  if (u <= 0xFFFF) return {static_cast<char>(0xE0 | (x >> 12)), cont(x >> 6), cont(x)};
  return {static_cast<char>((0xF0 | (x >> 18)) & 0xFF), cont(x >> 12), cont(x >> 6), cont(x)};
}

// Expected buffer content and result of wchar_utf8(buf, size, text), given the
// buffer's prior content.
unsigned long model_wchar_utf8(std::vector<char>& buf, unsigned long size,
                               const std::wstring& text) {
  std::string all;
  std::string fits;
  for (wchar_t wc : text) {
    all += encode(wc);
    if (all.size() <= size - 1) fits = all;
  }
  if (size == 0) return all.size() + 1;
  std::memcpy(buf.data(), fits.data(), fits.size());
  buf[fits.size()] = 0;
  return fits.size() == all.size() ? all.size() + 1 : size;
}

struct Decoded {
  std::vector<wchar_t> chars;  // carriage returns dropped
  bool malformed = false;      // a sequence matched no pattern after chars
};

Decoded decode(const std::string& s) {
  Decoded d;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == 0x0D) {
      ++i;
      continue;
    }
    const int extra = b < 0x80             ? 0
                      : (b & 0xE0) == 0xC0 ? 1
                      : (b & 0xF0) == 0xE0 ? 2
                      : (b & 0xF8) == 0xF0 ? 3
                                           : -1;
    if (extra < 0) {
      d.malformed = true;
      return d;
    }
    uint32_t c = extra == 0 ? b : (b & (0x3Fu >> extra));
    for (int k = 1; k <= extra; ++k) {
      const unsigned char n = i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
      if ((n & 0xC0) != 0x80) {
        d.malformed = true;
        return d;
      }
      c = (c << 6) | (n & 0x3F);
    }
    d.chars.push_back(static_cast<wchar_t>(c));
    i += 1 + extra;
  }
  return d;
}

unsigned long model_utf8_wchar(std::vector<wchar_t>& buf, unsigned long size,
                               const std::string& text) {
  const Decoded d = decode(text);
  const size_t k = d.chars.size();
  if (size == 0) return d.malformed ? 0 : k + 1;
  // Once size - 1 characters are out, the loop stops before looking further.
  const size_t kept = k < size - 1 ? k : size - 1;
  std::copy(d.chars.begin(), d.chars.begin() + kept, buf.begin());
  buf[kept] = 0;
  if (kept == size - 1) return size;
  return d.malformed ? 0 : k + 1;
}

constexpr size_t kGuard = 6;
constexpr char kFillByte = static_cast<char>(0xAA);
constexpr wchar_t kFillChar = static_cast<wchar_t>(0x5A5A5A5A);

std::string hex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// ---- wchar_utf8

struct Encoding {
  std::wstring text;
  std::string bytes;
};

const Encoding kEncodings[] = {
    {L"", ""},
    {L"A", "A"},
    {std::wstring(1, 0x7F), "\x7F"},
    {std::wstring(1, 0x80), "\xC2\x80"},
    {std::wstring(1, 0xE9), "\xC3\xA9"},
    {std::wstring(1, 0x7FF), "\xDF\xBF"},
    {std::wstring(1, 0x800), "\xE0\xA0\x80"},
    {std::wstring(1, 0x20AC), "\xE2\x82\xAC"},
    {std::wstring(1, 0xD800), "\xED\xA0\x80"},  // surrogates take the three-byte form
    {std::wstring(1, 0xDFFF), "\xED\xBF\xBF"},
    {std::wstring(1, 0xFFFF), "\xEF\xBF\xBF"},
    {std::wstring(1, 0x10000), "\xF0\x90\x80\x80"},
    {std::wstring(1, 0x1F600), "\xF0\x9F\x98\x80"},
    {std::wstring(1, 0x10FFFF), "\xF4\x8F\xBF\xBF"},
    {std::wstring(1, 0x110000), "\xF4\x90\x80\x80"},
    {std::wstring(1, 0x1FFFFF), "\xF7\xBF\xBF\xBF"},
    {std::wstring(1, 0x200000), "\xF8\x80\x80\x80"},
    {std::wstring(1, 0x7FFFFFFF), "\xFF\xBF\xBF\xBF"},
    {std::wstring(1, static_cast<wchar_t>(-1)), "\xFF\xBF\xBF\xBF"},
    {std::wstring(1, static_cast<wchar_t>(-0x10000)), "\xFF\xB0\x80\x80"},
    {std::wstring(1, static_cast<wchar_t>(INT32_MIN)), "\xF0\x80\x80\x80"},
    {L"\r\n", "\r\n"},  // only the reverse direction drops carriage returns
    {L"a\u00e9\u20ac\U0001F600", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
};

TEST(WcharUtf8, MeasuringWritesNothing) {
  for (const Encoding& e : kEncodings) {
    SCOPED_TRACE(hex(e.bytes));
    EXPECT_EQ(wchar_utf8(nullptr, 0, e.text.c_str()), e.bytes.size() + 1);
    std::vector<char> buf(kGuard, kFillByte);
    EXPECT_EQ(wchar_utf8(buf.data(), 0, e.text.c_str()), e.bytes.size() + 1);
    EXPECT_EQ(buf, std::vector<char>(kGuard, kFillByte));
  }
}

TEST(WcharUtf8, ConvertsByteExactInsideTheBuffer) {
  for (const Encoding& e : kEncodings) {
    SCOPED_TRACE(hex(e.bytes));
    // Exactly the size needed, and a roomy buffer: same bytes, same result.
    for (size_t room : {size_t{0}, size_t{5}}) {
      const size_t size = e.bytes.size() + 1 + room;
      std::vector<char> buf(size + kGuard, kFillByte);
      EXPECT_EQ(wchar_utf8(buf.data(), size, e.text.c_str()), e.bytes.size() + 1);
      std::vector<char> expected(size + kGuard, kFillByte);
      std::copy(e.bytes.begin(), e.bytes.end(), expected.begin());
      expected[e.bytes.size()] = 0;
      EXPECT_EQ(buf, expected);
    }
  }
}

TEST(WcharUtf8, CutsAtAWholeCharacter) {
  struct Case {
    std::wstring text;
    unsigned long size;
    std::string written;  // terminator included
    unsigned long result;
  };
  const Case cases[] = {
      {L"abcde", 4, std::string("abc\0", 4), 4},
      {L"A\u20ac", 4, std::string("A\0", 2), 4},  // the three bytes of U+20AC do not fit
      {L"abc", 4, std::string("abc\0", 4), 4},    // filled exactly: also the size
      {L"abc", 1, std::string("\0", 1), 1},
      {L"", 1, std::string("\0", 1), 1},
      {L"\U0001F600", 4, std::string("\0", 1), 4},
      {L"\U0001F600", 5, std::string("\xF0\x9F\x98\x80\0", 5), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << hex(c.written) << " size " << c.size);
    std::vector<char> buf(c.size + kGuard, kFillByte);
    EXPECT_EQ(wchar_utf8(buf.data(), c.size, c.text.c_str()), c.result);
    std::vector<char> expected(c.size + kGuard, kFillByte);
    std::copy(c.written.begin(), c.written.end(), expected.begin());
    EXPECT_EQ(buf, expected);
  }
}

TEST(WcharUtf8, EveryBufferSizeMatchesTheModel) {
  const std::wstring texts[] = {
      L"a\u00e9\u20ac\U0001F600b",
      std::wstring(L"\U0010FFFF\u07FFx") + static_cast<wchar_t>(-7) + L"\u0800z",
      L"plain ascii",
  };
  for (const std::wstring& text : texts) {
    const unsigned long full = wchar_utf8(nullptr, 0, text.c_str());
    for (unsigned long size = 1; size <= full + 2; ++size) {
      SCOPED_TRACE(testing::Message() << "full " << full << " size " << size);
      std::vector<char> got(size + kGuard, kFillByte);
      std::vector<char> want(got);
      const unsigned long r = wchar_utf8(got.data(), size, text.c_str());
      EXPECT_EQ(r, model_wchar_utf8(want, size, text));
      EXPECT_LE(r, size);
      EXPECT_EQ(got, want);
    }
  }
}

// ---- utf8_wchar

struct Decoding {
  std::string bytes;
  std::wstring chars;  // what a full conversion stores before its terminator
};

const Decoding kDecodings[] = {
    {"", L""},
    {"abc", L"abc"},
    {"a\r\nb", L"a\nb"},  // carriage returns are dropped and not counted
    {"\r", L""},
    {"\r\r\rx\r", L"x"},
    {"\xC3\xA9", L"\u00e9"},
    {"\xE2\x82\xAC", L"\u20ac"},
    {"\xF0\x9F\x98\x80", L"\U0001F600"},
    {"a\xC0\x80"
     "b",
     std::wstring(L"a\0b", 3)},  // overlong zero is a character and goes on
    {"\xE0\x80\x80", std::wstring(1, L'\0')},
    {"\xED\xA0\x80", std::wstring(1, 0xD800)},
    {"\xF4\x90\x80\x80", std::wstring(1, 0x110000)},
    {"\xF7\xBF\xBF\xBF", std::wstring(1, 0x1FFFFF)},
};

TEST(Utf8Wchar, MeasuresAndConvertsExactly) {
  for (const Decoding& d : kDecodings) {
    SCOPED_TRACE(hex(d.bytes));
    EXPECT_EQ(utf8_wchar(nullptr, 0, d.bytes.c_str()), d.chars.size() + 1);
    std::vector<wchar_t> untouched(kGuard, kFillChar);
    EXPECT_EQ(utf8_wchar(untouched.data(), 0, d.bytes.c_str()), d.chars.size() + 1);
    EXPECT_EQ(untouched, std::vector<wchar_t>(kGuard, kFillChar));

    for (size_t room : {size_t{0}, size_t{3}}) {
      const size_t size = d.chars.size() + 1 + room;
      std::vector<wchar_t> buf(size + kGuard, kFillChar);
      EXPECT_EQ(utf8_wchar(buf.data(), size, d.bytes.c_str()), d.chars.size() + 1);
      std::vector<wchar_t> expected(size + kGuard, kFillChar);
      std::copy(d.chars.begin(), d.chars.end(), expected.begin());
      expected[d.chars.size()] = 0;
      EXPECT_EQ(buf, expected);
    }
  }
}

TEST(Utf8Wchar, MalformedGivesZeroAndEndsTheOutputThere) {
  struct Case {
    std::string bytes;
    std::wstring before;  // characters stored ahead of the failure point
  };
  const Case cases[] = {
      {"\x80", L""},  // lone continuation byte
      {"a\x80", L"a"},
      {"\xE2\x82", L""},  // cut short by the terminator
      {"ab\xC3", L"ab"},
      {"\xF0\x9F\x98", L""},
      {"\xF0"
       "A\x80\x80",
       L""},  // a four-byte lead whose second byte is no continuation byte
      {"y\xF7", L"y"},
      {"\xF0\x9F"
       "A\x80",
       L""},  // ... or whose third is not
      {"z\xF0\x9F\x98"
       "A",
       L"z"},  // ... or whose fourth is not
      {"\xC3"
       "A",
       L""},                  // lead byte without its continuation
      {"x\xE2\r\xAC", L"x"},  // a carriage return is no continuation byte
      {"\xF8\x80\x80\x80\x80", L""},
      {"\xFE", L""},
      {"\xFF", L""},
      {"\xC3\xA9\xE2\x82\xAC\xBF", L"\u00e9\u20ac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    EXPECT_EQ(utf8_wchar(nullptr, 0, c.bytes.c_str()), 0u);
    const size_t size = c.bytes.size() + 2;
    std::vector<wchar_t> buf(size + kGuard, kFillChar);
    EXPECT_EQ(utf8_wchar(buf.data(), size, c.bytes.c_str()), 0u);
    std::vector<wchar_t> expected(size + kGuard, kFillChar);
    std::copy(c.before.begin(), c.before.end(), expected.begin());
    expected[c.before.size()] = 0;
    EXPECT_EQ(buf, expected);
  }
}

TEST(Utf8Wchar, EveryBufferSizeMatchesTheModel) {
  const std::string texts[] = {
      "a\xC3\xA9\r\n\xE2\x82\xAC\xF0\x9F\x98\x80z",
      "\r\ra\r\rb\r",
      "ab\xE2\x82\xAC"
      "c\x80"
      "d",  // malformed only once four characters are out
      "\xC0\x80\xC0\x80x",
  };
  for (const std::string& text : texts) {
    for (unsigned long size = 1; size <= text.size() + 2; ++size) {
      SCOPED_TRACE(testing::Message() << hex(text) << "size " << size);
      std::vector<wchar_t> got(size + kGuard, kFillChar);
      std::vector<wchar_t> want(got);
      const unsigned long r = utf8_wchar(got.data(), size, text.c_str());
      EXPECT_EQ(r, model_utf8_wchar(want, size, text));
      EXPECT_LE(r, size);
      EXPECT_EQ(got, want);
    }
    std::vector<wchar_t> none;
    EXPECT_EQ(utf8_wchar(nullptr, 0, text.c_str()), model_utf8_wchar(none, 0, text));
  }
}

// The block paths judge many characters at once: a broken sequence inside a
// long run of one width must still end the conversion, wherever it falls.
TEST(Utf8Wchar, BrokenSequenceInsideLongRunsEndsTheConversion) {
  const std::string runs[] = {"a", "\xC3\xA9", "\xE4\xB8\x80", "\xF0\x9F\x98\x80"};
  const std::string broken[] = {
      "\xBF\x80",      // stray continuation bytes
      "\xF0\x80\x80",  // a four-byte lead followed by a new lead
      "\xE4\xB8\xC0",  // a three-byte form whose last byte is no continuation
      "\xC3"
      "a",  // a two-byte lead followed by ASCII
  };
  for (const std::string& unit : runs) {
    for (const std::string& bad : broken) {
      for (size_t at = 0; at < 70; ++at) {
        std::string text;
        while (text.size() < at) text += unit;
        text += bad;
        while (text.size() < at + 200) text += unit;
        SCOPED_TRACE(testing::Message() << hex(unit) << " run, " << hex(bad) << " at " << at);
        std::vector<wchar_t> none;
        ASSERT_EQ(model_utf8_wchar(none, 0, text), 0u);  // the model sees it broken too
        EXPECT_EQ(utf8_wchar(nullptr, 0, text.c_str()), 0u);
        const unsigned long size = text.size() + 8;
        std::vector<wchar_t> got(size + kGuard, kFillChar);
        std::vector<wchar_t> want(got);
        EXPECT_EQ(utf8_wchar(got.data(), size, text.c_str()), model_utf8_wchar(want, size, text));
        EXPECT_EQ(got, want);
      }
    }
  }
}

TEST(Utf8Wchar, RoundTripsWhatWcharUtf8Writes) {
  const std::wstring text =
      std::wstring(L"k\u00e9\u20ac\U0001F600") + wchar_t(0xD800) + wchar_t(0x1FFFFF);
  char narrow[64];
  ASSERT_EQ(wchar_utf8(narrow, sizeof narrow, text.c_str()), 18u);
  wchar_t wide[16];
  ASSERT_EQ(utf8_wchar(wide, 16, narrow), text.size() + 1);
  EXPECT_EQ(std::wstring(wide), text);
}

}  // namespace
