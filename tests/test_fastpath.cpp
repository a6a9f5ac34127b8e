// The text forms and UTF-8 conversions checked against plain references over
// many values: integers and "%g" against swprintf, date text against
// double_tm + swprintf, numbers read from text against wcstod and wcstoll,
// and both UTF-8 directions against loops written
// straight from their rules, at every buffer size, with guard bytes. These
// are the paths the module takes shortcuts on, so every shortcut must give
// the same bytes as the long way round.
#include <dlfcn.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cfenv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "array_scan.h"
#include "decimal.h"
#include "fixture.h"
#include "host.h"
#include "support/fixture_modules.h"
#include "support/fp_state.h"
#include "support/registry_dir.h"
#include "support/stub_dispatch.h"

namespace {

// Collects the first few mismatches of a sweep so one failing value shows
// itself without burying the log under thousands of lines.
class Mismatches {
 public:
  template <class Describe>
  void add(Describe&& describe) {
    if (++count_ <= 8) {
      std::ostringstream os;
      describe(os);
      text_ += "\n  " + os.str();
    }
  }
  int count() const { return count_; }
  const std::string& text() const { return text_; }

 private:
  int count_ = 0;
  std::string text_;
};

std::string narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) {
    if (c > 0 && c < 0x80) {
      s += static_cast<char>(c);
    } else {
      char buf[16];
      snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(c));
      s += buf;
    }
  }
  return s;
}

// ---- Text forms of numbers

// The conversion of v to VT_BSTR, or "<failed hr>".
std::wstring bstr_of(const VARIANT& v) {
  VARIANT dst;
  VariantInit(&dst);
  HRESULT hr = VariantChangeType(&dst, &v, 0, VT_BSTR);
  if (FAILED(hr) || dst.vt != VT_BSTR) return L"<failed>";
  std::wstring s = host::text(dst);
  // The stored length must be the text's own length: no stray characters.
  if (s.size() != wcslen(dst.bstrVal)) s += L"<length>";
  VariantClear(&dst);
  return s;
}

template <class Value, class Make>
void expect_printf_form(const std::vector<Value>& values, const wchar_t* format, Make&& make) {
  Mismatches bad;
  for (Value x : values) {
    wchar_t expected[64];
    swprintf(expected, 64, format, x);
    std::wstring got = bstr_of(make(x));
    if (got != expected)
      bad.add([&](std::ostream& os) {
        os << "value " << x << ": got \"" << narrow(got) << "\", swprintf \"" << narrow(expected)
           << "\"";
      });
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

std::vector<long long> integer_values() {
  std::vector<long long> v = {0,
                              1,
                              -1,
                              9,
                              10,
                              -10,
                              99,
                              100,
                              LLONG_MAX,
                              LLONG_MIN,
                              LLONG_MAX - 1,
                              LLONG_MIN + 1,
                              INT_MAX,
                              INT_MIN,
                              UINT_MAX};
  // Every value the short writer takes, and its neighbours past both ends.
  for (long long x = -1001; x <= 1001; ++x) v.push_back(x);
  // Every power of ten and its neighbours, where digit counts change.
  for (long long p = 1; p <= LLONG_MAX / 10; p *= 10)
    for (long long q : {p * 10 - 1, p * 10, p * 10 + 1}) {
      v.push_back(q);
      v.push_back(-q);
    }
  std::mt19937_64 r(11);
  for (int i = 0; i < 20000; ++i) v.push_back(static_cast<long long>(r()));
  // Uniform bits are nearly all 19 digits long; these cover every length.
  for (int i = 0; i < 20000; ++i)
    v.push_back(static_cast<long long>(r() >> (r() % 64)) * (i % 2 ? 1 : -1));
  return v;
}

TEST(FastText, IntegersMatchSwprintf) {
  const std::vector<long long> values = integer_values();
  {
    SCOPED_TRACE("VT_I8");
    expect_printf_form(values, L"%lld", [](long long x) { return host::make_i8(x); });
  }
  {
    SCOPED_TRACE("VT_I4, all 8 bytes");
    expect_printf_form(values, L"%lld", [](long long x) { return host::make_i4(x); });
  }
  {
    SCOPED_TRACE("VT_UI8");
    std::vector<unsigned long long> u(values.begin(), values.end());
    u.push_back(ULLONG_MAX);
    expect_printf_form(u, L"%llu", [](unsigned long long x) { return host::make_ui8(x); });
  }
  {
    SCOPED_TRACE("VT_UI1, every value");
    std::vector<long long> bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(i);
    expect_printf_form(bytes, L"%lld", [](long long x) {
      VARIANT v = host::make_ui1(static_cast<unsigned char>(x));
      v.llVal |= 0x7F00;  // the bytes above the one byte are not part of the value
      return v;
    });
  }
  {
    SCOPED_TRACE("VT_BOOL, every value");
    std::vector<long long> shorts;
    for (int i = SHRT_MIN; i <= SHRT_MAX; ++i) shorts.push_back(i);
    expect_printf_form(shorts, L"%lld", [](long long x) {
      VARIANT v = host::make_bool(static_cast<short>(x));
      v.llVal |= 0x55550000ll;
      return v;
    });
  }
}

std::vector<double> double_values() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v = {0.0, -0.0, inf, -inf, nan, -nan, DBL_MAX, -DBL_MAX, DBL_MIN,
                           DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MIN - DBL_TRUE_MIN, DBL_EPSILON,
                           // Where the fixed and exponent forms meet, and where rounding
                           // to six digits carries into a new digit.
                           1e-4, 9.99999e-5, 9.999995e-5, 0.0001000005, 1e-5, 99999.95, 999999.0,
                           999999.4, 999999.5, 1e6, 9.999995, 9.9999949, 0.5, 0.1, 10.0, 1e20,
                           123456789.0, 1.5, 2.5, 0.25, 1e15, 1e16, 1e100, 1e-100, 1e308, 1e-308,
                           4.9406564584124654e-324};
  std::mt19937_64 r(12);
  // Random bit patterns: every exponent, subnormals, NaNs with payloads and signs.
  for (int i = 0; i < 40000; ++i) {
    uint64_t bits = r();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    v.push_back(x);
  }
  // Six- and seven-digit decimals at every scale, many exactly on a half.
  for (int i = 0; i < 30000; ++i) {
    long long m = static_cast<long long>(r() % 9000000) + 1000000;
    if (i % 3 == 0) m = m / 10 * 10 + 5;
    int e = static_cast<int>(r() % 60) - 30;
    double x = static_cast<double>(m) * std::pow(10.0, e - 6);
    v.push_back(i % 2 ? x : -x);
  }
  // Every mantissa at the magnitudes most text has, 1e-20 to 1e27, across
  // both edges of the exact six-digit writer's range.
  for (int i = 0; i < 60000; ++i) {
    uint64_t bits = (r() >> 12) | (static_cast<uint64_t>(1023 - 66 + r() % 157) << 52);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    v.push_back(i % 2 ? x : -x);
  }
  // Short binary fractions and large integers: exact values, so the seventh
  // digit is often a 5 with nothing after it, a tie.
  for (int i = 0; i < 40000; ++i) {
    double m = static_cast<double>(r() % (1u << 24));
    if (i % 2) m = static_cast<double>((r() % 9000000 + 1000000) / 10 * 10 + 5);
    v.push_back(std::ldexp(m, static_cast<int>(r() % 61) - 30));
  }
  // Subnormals of every width, and small integers.
  for (int i = 0; i < 2000; ++i) {
    uint64_t bits = r() >> (12 + r() % 52);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    v.push_back(x);
    v.push_back(static_cast<double>(static_cast<int>(r() % 2000001) - 1000000));
  }
  return v;
}

TEST(FastText, DoublesMatchSwprintfG) {
  expect_printf_form(double_values(), L"%g", [](double x) { return host::make_r8(x); });
}

const int kDirectedModes[] = {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
#if defined(__x86_64__)
const host::Units kAllUnits[] = {host::Units::both, host::Units::x87, host::Units::sse};
#else
const host::Units kAllUnits[] = {host::Units::both};
#endif

// swprintf rounds the digits in the current mode (the x87 unit's): 0.1
// becomes "0.100001" rounding upward. The reference is taken in the same
// state as the text.
TEST(FastText, DoublesMatchSwprintfGInEveryRoundingMode) {
  std::vector<double> values = double_values();
  values.resize(40000);
  for (int mode : kDirectedModes)
    for (host::Units units : kAllUnits) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << host::units_name(units));
      host::ScopedRounding rounding(mode, units);
      ASSERT_TRUE(rounding.ok());
      expect_printf_form(values, L"%g", [](double x) { return host::make_r8(x); });
    }
}

// swprintf writes the locale's decimal point, and wcstod reads it: a value's
// text read back gives the value, whichever locale the host chose.
TEST(FastText, DoublesFollowTheLocalesDecimalPoint) {
  host::CommaLocale comma;
  ASSERT_FALSE(comma.name().empty()) << comma.why();
  std::vector<double> values = double_values();
  values.resize(20000);
  {
    SCOPED_TRACE("uselocale");
    locale_t old = uselocale(comma.locale());
    expect_printf_form(values, L"%g", [](double x) { return host::make_r8(x); });
    uselocale(old);
  }
  // As a host does it: the process's locale, with the exact texts.
  ASSERT_NE(setlocale(LC_NUMERIC, comma.name().c_str()), nullptr);
  struct Case {
    double x;
    const wchar_t* text;
  } cases[] = {
      {1.5, L"1,5"},    {-0.25, L"-0,25"},    {123456.0, L"123456"}, {1234560.0, L"1,23456e+06"},
      {1e-5, L"1e-05"}, {2.5e-5, L"2,5e-05"}, {0.0001, L"0,0001"}};
  for (const Case& c : cases) {
    VARIANT text;
    VariantInit(&text);
    VARIANT r8 = host::make_r8(c.x);
    ASSERT_EQ(VariantChangeType(&text, &r8, 0, VT_BSTR), S_OK);
    EXPECT_EQ(host::text(text), c.text) << c.x;
    VARIANT back;
    VariantInit(&back);
    EXPECT_EQ(VariantChangeType(&back, &text, 0, VT_R8), S_OK);
    EXPECT_EQ(back.dblVal, c.x) << "read back from \"" << narrow(host::text(text)) << "\"";
    VariantClear(&text);
  }
  setlocale(LC_NUMERIC, "C");
}

// ---- Numbers read from text

// Text to VT_R8 or VT_I8 against wcstod or wcstoll of the same text, the
// definition: what they read is stored bit for bit; text they cannot read
// gives the profile's no-number code with the destination untouched.
template <class Value, class Read>
void expect_reads_as(const std::vector<std::wstring>& texts, VARTYPE vt, Read&& read) {
  Mismatches bad;
  for (const std::wstring& t : texts) {
    VARIANT src = host::make(VT_BSTR);
    src.bstrVal = SysAllocStringLen(t.data(), static_cast<unsigned int>(t.size()));
    VARIANT dst;
    std::memset(&dst, 0xA5, sizeof dst);
    const VARIANT before = dst;
    HRESULT hr = VariantChangeType(&dst, &src, 0, vt);
    wchar_t* end = nullptr;
    Value want = read(src.bstrVal, &end);
    bool ok;
    // Text the definition cannot read: refused, or in the porting profile
    // read by the home platform's rules, which its own tests check.
    if (end == src.bstrVal)
      ok = (hr == host::kNoNumber && host::same_bytes(dst, before)) ||
           (QUIRE_PORTING_PROFILE && hr == S_OK && dst.vt == vt);
    else
      ok = hr == S_OK && dst.vt == vt && std::memcmp(&dst.llVal, &want, sizeof want) == 0;
    if (!ok)
      bad.add([&](std::ostream& os) {
        os.precision(17);
        os << "\"" << narrow(t) << "\": hr " << std::hex << hr << std::dec << ", got ";
        if (vt == VT_R8)
          os << dst.dblVal;
        else
          os << dst.llVal;
        os << ", reference " << want << (end == src.bstrVal ? " (reads nothing)" : "");
      });
    VariantClear(&src);
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

double read_wcstod(const wchar_t* t, wchar_t** end) { return wcstod(t, end); }
long long read_wcstoll(const wchar_t* t, wchar_t** end) { return wcstoll(t, end, 10); }

std::wstring widen_ascii(const char* s) { return std::wstring(s, s + strlen(s)); }

// Spellings the fast readers leave to the library, and malformed neighbours
// of the common spelling.
const char* const kOddNumberTexts[] = {
    "", "-", "+", ".", "-.", "e5", ".e5", "1e", "1e+", "1e-", "1E", "1.5e+x", " 1.5", "\t2", "+1.5",
    "+.5", "--1", "-+1", "0x1p3", "0X1A", "0x", "inf", "-inf", "INF", "infinity", "-Infinity",
    "nan", "-nan", "NAN(123)", "1.5abc", "1.5 ", "12.5e3x", "1..2", "1.2.3", "1,5", ".5", "5.",
    "-.5", "-5.", "5.e3", "0", "-0", "0.0", "-0.0e0", "00000000000000000000000001",
    "0.000000000000000000000000000000000000001", "1e99999999999", "1e-99999999999", "-1e400",
    "1e-400", "0e99999999", "4.9406564584124654e-324", "2.4703282292062327e-324",
    "2.4703282292062328e-324", "2.2250738585072011e-308", "2.2250738585072014e-308",
    "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
    // The ends of the table of powers, in short texts.
    "1e308", "-1e308", "9e307", "2e308", "17976931348623157e292", "17976931348623159e292", "1e-342",
    "1e-343", "2470328229206232721e-342", "4000000000000000000e-342", "9999999999999999999e-342",
    "9999999999999999999e-343", "1e-323", "3e-324", "2e-324", "9007199254740993",
    "9007199254740995", "9007199254740993e-5", "18014398509481985", "9223372036854775807",
    "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
    "18446744073709551616", "99999999999999999999", "7 days", "12.7",
    // Past 19 digits, of which leading zeros on either side of the point
    // leave 19 or 20 significant; a second point.
    "0000000000000000000012345.5", "0.0000000000000000000001234567890123456789",
    "-0.00000000000000000000012345678901234567891", "000000000000000000001234567890123456789",
    "0000000000000000000012345678901234567891", "1234567890123456789.0", "123456789012345678.9e-3",
    "00000000000000000000.5e3", "00000000000000000000.0.5", "0.00000000000000000000"};

std::vector<std::wstring> real_texts() {
  std::vector<std::wstring> texts;
  for (const char* s : kOddNumberTexts) texts.push_back(widen_ascii(s));
  // Non-ASCII characters where digits, points, signs and exponents stand.
  for (const wchar_t* s : {L"\xFF11", L"1\xFF10", L"1\x0660", L"1.5\x00E9",
                           L"\x2212"
                           L"1",
                           L"1e\xFF15",
                           L"1\x3002"
                           L"5",
                           L"\x10031"})
    texts.push_back(s);
  std::mt19937_64 r(21);
  char buf[64];
  // Doubles of every bit pattern, printed the ways hosts print them: the
  // shortest round trip, 15 to 17 digits, the %g default, and hexadecimal.
  static const char* const kFormats[] = {"%.17g", "%.16g", "%.15g", "%g", "%.6e", "%.20g", "%a"};
  for (int i = 0; i < 60000; ++i) {
    uint64_t bits = r();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (i % 3 == 0)
      x = std::ldexp(static_cast<double>(r() >> 11), static_cast<int>(r() % 120) - 60);
    snprintf(buf, sizeof buf, kFormats[i % 7], x);
    texts.push_back(widen_ascii(buf));
  }
  // Random digits: 1 to 25 of them, a point anywhere or none, an exponent
  // of any size in either letter case, leading zeros.
  for (int i = 0; i < 150000; ++i) {
    std::string s;
    if (r() % 2) s += '-';
    int digits = 1 + static_cast<int>(r() % 25);
    int point = static_cast<int>(r() % (digits + 2)) - 1;  // -1: none
    int zeros = r() % 5 == 0 ? static_cast<int>(r() % 6) : 0;
    for (int k = 0; k < zeros; ++k) s += '0';
    for (int k = 0; k < digits; ++k) {
      if (k == point) s += '.';
      s += static_cast<char>('0' + r() % 10);
    }
    if (point == digits) s += '.';
    if (r() % 3) {
      s += r() % 2 ? 'e' : 'E';
      unsigned sign = r() % 3;
      if (sign) s += sign == 1 ? '-' : '+';
      s += std::to_string(r() % 2 ? r() % 30 : r() % 400);
    }
    texts.push_back(widen_ascii(s.c_str()));
  }
  // 16 to 19 digits at every power of the table.
  for (int q = vevor_decimal::kMinPow5 - 1; q <= vevor_decimal::kMaxPow5 + 1; ++q)
    for (int k = 0; k < 8; ++k) {
      snprintf(buf, sizeof buf, "%llue%d",
               static_cast<unsigned long long>(r() % 9000000000000000000ull + 1000000000000000ull),
               q);
      texts.push_back(widen_ascii(buf));
    }
  // Near the ends of the range: DBL_MAX, the smallest normal, subnormals
  // down to the smallest, each with its neighbours in the last digits.
  for (double edge : {DBL_MAX, DBL_MIN, DBL_MIN / 3, 4.9406564584124654e-324, 1e-320, 1e308}) {
    double x = edge;
    for (int k = 0; k < 200; ++k) {
      snprintf(buf, sizeof buf, "%.*e", 14 + k % 6, x);
      texts.push_back(widen_ascii(buf));
      x = k % 2 ? std::nextafter(x, 0.0) : std::nextafter(x, DBL_MAX);
    }
  }
  // Exactly halfway between two doubles, where ties go to even: odd
  // multiples of the spacing's half beyond 2^53, and n.5, n.25, n.75 just
  // below it.
  for (int i = 0; i < 20000; ++i) {
    uint64_t m = (uint64_t{1} << 53) | (r() & ((uint64_t{1} << 53) - 1)) | 1;
    snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(m << (r() % 11)));
    texts.push_back(widen_ascii(buf));
    uint64_t n = (uint64_t{1} << 52) | (r() & ((uint64_t{1} << 52) - 1));
    snprintf(buf, sizeof buf, "%llu.5", static_cast<unsigned long long>(n));
    texts.push_back(widen_ascii(buf));
    uint64_t h = (uint64_t{1} << 51) | (r() & ((uint64_t{1} << 51) - 1));
    snprintf(buf, sizeof buf, "%llu.%s", static_cast<unsigned long long>(h), r() % 2 ? "25" : "75");
    texts.push_back(widen_ascii(buf));
  }
  return texts;
}

TEST(FastRead, TextToDoubleMatchesWcstod) {
  std::vector<std::wstring> texts = real_texts();
  ASSERT_GT(texts.size(), 200000u);
  expect_reads_as<double>(texts, VT_R8, read_wcstod);
}

// wcstod rounds in the current mode, the x87 unit's; so must every
// shortcut, whose own arithmetic rounds in the SSE unit's.
TEST(FastRead, TextToDoubleMatchesWcstodInEveryRoundingMode) {
  std::vector<std::wstring> texts = real_texts();
  texts.resize(40000);
  for (const wchar_t* t : {L"0.3", L"0.1", L"1e23", L"2.5", L"123456789012345678e-30"})
    texts.push_back(t);
  // Integers are exact below 2^53 whatever the mode; one past it rounds.
  for (const wchar_t* t : {L"42", L"-7", L"-0", L"0.000", L"9007199254740992", L"9007199254740993",
                           L"-9007199254740995", L"18446744073709551615"})
    texts.push_back(t);
  for (int mode : kDirectedModes)
    for (host::Units units : kAllUnits) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << host::units_name(units));
      host::ScopedRounding rounding(mode, units);
      ASSERT_TRUE(rounding.ok());
      expect_reads_as<double>(texts, VT_R8, read_wcstod);
    }
}

// wcstod reads the decimal point of the thread's locale; so must every
// shortcut, whether the host set the thread's locale or the process's.
TEST(FastRead, TextToDoubleFollowsTheLocalesDecimalPoint) {
  host::CommaLocale comma;
  ASSERT_FALSE(comma.name().empty()) << comma.why();
  std::vector<std::wstring> texts = {L"1.5", L"1,5", L"-0,25e3", L"12",     L"3.25e2",
                                     L"7",   L"1,",  L",5",      L"1,5e-3", L"1.234,5"};
  {
    SCOPED_TRACE("uselocale");
    locale_t old = uselocale(comma.locale());
    expect_reads_as<double>(texts, VT_R8, read_wcstod);
    uselocale(old);
  }
  SCOPED_TRACE("setlocale");
  ASSERT_NE(setlocale(LC_NUMERIC, comma.name().c_str()), nullptr);
  expect_reads_as<double>(texts, VT_R8, read_wcstod);
  setlocale(LC_NUMERIC, "C");
}

// The decimal point is the locale's at each call: switched between single
// conversions, back and forth, by setlocale and by uselocale, every text and
// value follows at once, so nothing remembered of an earlier call can serve.
TEST(FastRead, DecimalPointFollowsEachSwitchOfTheLocale) {
  host::CommaLocale comma;
  ASSERT_FALSE(comma.name().empty()) << comma.why();
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  ASSERT_NE(c, static_cast<locale_t>(0));
  enum class Point { dot, comma };
  struct Step {
    const char* what;
    const char* global;  // LC_NUMERIC of the process
    locale_t thread;     // the thread's own, or LC_GLOBAL_LOCALE
    Point point;
  } steps[] = {
      {"C", "C", LC_GLOBAL_LOCALE, Point::dot},
      {"comma process", comma.name().c_str(), LC_GLOBAL_LOCALE, Point::comma},
      {"C again", "C", LC_GLOBAL_LOCALE, Point::dot},
      {"comma thread", "C", comma.locale(), Point::comma},
      {"C thread over a comma process", comma.name().c_str(), c, Point::dot},
      {"comma process", comma.name().c_str(), LC_GLOBAL_LOCALE, Point::comma},
      {"C thread again", "C", c, Point::dot},
      {"C", "C", LC_GLOBAL_LOCALE, Point::dot},
  };
  // NaN when the text is refused, so that a refusal never equals a value.
  auto r8_of = [](const wchar_t* t) {
    VARIANT src = host::make(VT_BSTR), dst;
    src.bstrVal = SysAllocString(t);
    VariantInit(&dst);
    const bool ok = VariantChangeType(&dst, &src, 0, VT_R8) == S_OK && dst.vt == VT_R8;
    VariantClear(&src);
    return ok ? dst.dblVal : std::nan("");
  };
  const locale_t old = uselocale(static_cast<locale_t>(0));
  for (int pass = 0; pass < 2; ++pass)
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      ASSERT_NE(setlocale(LC_NUMERIC, s.global), nullptr);
      uselocale(s.thread);
      const bool dot = s.point == Point::dot;
      // The point the locale does not use ends the number.
      EXPECT_EQ(r8_of(L"2.5"), dot ? 2.5 : 2.0);
      EXPECT_EQ(r8_of(L"2,5"), dot ? 2.0 : 2.5);
      EXPECT_EQ(r8_of(L"-12.75"), dot ? -12.75 : -12.0);
      EXPECT_EQ(r8_of(L"42"), 42.0);
      VARIANT r8 = host::make_r8(-0.125), text;
      VariantInit(&text);
      ASSERT_EQ(VariantChangeType(&text, &r8, 0, VT_BSTR), S_OK);
      EXPECT_EQ(host::text(text), dot ? L"-0.125" : L"-0,125");
      VariantClear(&text);
    }
  uselocale(old);
  setlocale(LC_NUMERIC, "C");
  freelocale(c);
}
// A run of leading zeros in the fraction may be as long as the text, and an
// exponent as long as it takes to make up for them: the value is that of the
// digits after the run, whatever the lengths.
TEST(FastRead, LongZeroRunsMeetLongExponents) {
  auto text = [](const char* sign, size_t zeros, const char* rest) {
    std::string s = std::string(sign) + "0." + std::string(zeros, '0') + rest;
    return std::wstring(s.begin(), s.end());
  };
  struct Case {
    std::wstring text;
    double value;
  } cases[] = {
      {text("", 99999, "1e100000"), 1.0},  // a six-digit exponent
      {text("", 999998, "1e999999"), 1.0},
      {text("", 999999, "1e1000000"), 1.0},  // seven digits
      {text("-", 999999, "1e1000000"), -1.0},
      {text("", 999999, "15e1000001"), 15.0},
      {text("", 999999, "1e+01000308"), 1e308},
      {text("", 999999, "1e1000309"), HUGE_VAL},
      {text("", 999999, "1e1000000000"), HUGE_VAL},
      {text("", 999999, "1e999700"), 1e-300},
      {text("", 99999, "1e-1"), 0.0},
      {L"1e-1000000", 0.0},
      {L"1e1000000", HUGE_VAL},
      {L"1e0000000000000000000000001", 10.0},
      {L"25e-0000000000000000000000001", 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.text.size() << " characters, ending "
                 << narrow(c.text.substr(c.text.size() > 14 ? c.text.size() - 14 : 0)));
    VARIANT src = host::make(VT_BSTR);
    src.bstrVal = SysAllocStringLen(c.text.data(), static_cast<unsigned int>(c.text.size()));
    VARIANT dst;
    VariantInit(&dst);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_R8), S_OK);
    EXPECT_EQ(dst.dblVal, c.value);
    EXPECT_EQ(dst.dblVal, wcstod(src.bstrVal, nullptr));
    VariantClear(&src);
  }
}

// ---- The table of powers of five, against an exact computation of its rule

// Unsigned integers of any size, 32-bit limbs from the least significant:
// only what the rule needs.
using Big = std::vector<uint32_t>;

void trim(Big& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

Big times(const Big& a, uint32_t m) {
  Big r;
  uint64_t carry = 0;
  for (uint32_t limb : a) {
    carry += static_cast<uint64_t>(limb) * m;
    r.push_back(static_cast<uint32_t>(carry));
    carry >>= 32;
  }
  if (carry) r.push_back(static_cast<uint32_t>(carry));
  return r;
}

unsigned bit_length(const Big& a) {
  if (a.empty()) return 0;
  return static_cast<unsigned>(32 * (a.size() - 1) + 32 - __builtin_clz(a.back()));
}

bool bit(const Big& a, unsigned i) { return i / 32 < a.size() && (a[i / 32] >> (i % 32) & 1); }

// floor(a / 2^n), or a * 2^n for negative n.
Big shifted(const Big& a, long n) {
  Big r;
  const long len = static_cast<long>(bit_length(a)) - n;
  for (long i = 0; i < len; ++i) {
    if (i % 32 == 0) r.push_back(0);
    const long from = i + n;
    if (from >= 0 && bit(a, static_cast<unsigned>(from))) r.back() |= 1u << (i % 32);
  }
  trim(r);
  return r;
}

bool at_least(const Big& a, const Big& b) {
  if (a.size() != b.size()) return a.size() > b.size();
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] > b[i];
  return true;
}

void subtract(Big& a, const Big& b) {
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int64_t d = static_cast<int64_t>(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
    borrow = d < 0;
    a[i] = static_cast<uint32_t>(d + (borrow << 32));
  }
  trim(a);
}

Big plus_one(Big a) {
  for (uint32_t& limb : a)
    if (++limb != 0) return a;
  a.push_back(1);
  return a;
}

// floor(2^b / d), by long division one bit at a time: the remainder takes
// the dividend's bits from the top, of which only bit b is set.
Big pow2_over(unsigned b, const Big& d) {
  Big q(b / 32 + 1, 0), r;
  for (long i = b; i >= 0; --i) {
    r = i == static_cast<long>(b) ? Big{1} : times(r, 2);
    if (at_least(r, d)) {
      subtract(r, d);
      q[static_cast<size_t>(i) / 32] |= 1u << (i % 32);
    }
  }
  trim(q);
  return q;
}

TEST(FastRead, EveryPowerOfFiveIsItsRulesTopBits) {
  Mismatches bad;
  Big five{1};  // 5^k
  for (int k = 0; k <= -vevor_decimal::kMinPow5; ++k, five = times(five, 5)) {
    for (int sign : {1, -1}) {
      const int q = sign * k;
      if (q > vevor_decimal::kMaxPow5 || (sign < 0 && k == 0)) continue;
      const unsigned len = bit_length(five);
      Big top;
      if (q >= 0) {
        top = shifted(five, static_cast<long>(len) - 128);  // truncated
      } else {
        const unsigned b = q >= -27 ? len + 127 : 2 * len + 128;
        top = plus_one(pow2_over(b, five));
        top = shifted(top, static_cast<long>(bit_length(top)) - 128);  // below 2^128
      }
      top.resize(4, 0);
      const uint64_t hi = static_cast<uint64_t>(top[3]) << 32 | top[2];
      const uint64_t lo = static_cast<uint64_t>(top[1]) << 32 | top[0];
      const uint64_t* entry = vevor_decimal::kPow5[q - vevor_decimal::kMinPow5];
      if (entry[0] != hi || entry[1] != lo)
        bad.add([&](std::ostream& os) {
          os << "5^" << q << ": table " << std::hex << entry[0] << " " << entry[1] << ", rule "
             << hi << " " << lo;
        });
    }
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

TEST(FastRead, TextToIntegerMatchesWcstoll) {
  std::vector<std::wstring> texts;
  for (const char* s : kOddNumberTexts) texts.push_back(widen_ascii(s));
  for (const wchar_t* s : {L"\xFF11", L"1\xFF10", L"\x0661",
                           L"\x2212"
                           L"1",
                           L"-\x0661"})
    texts.push_back(s);
  for (const char* s :
       {"9223372036854775806", "9223372036854775807", "9223372036854775808", "9223372036854775809",
        "-9223372036854775807", "-9223372036854775808", "-9223372036854775809",
        "+9223372036854775808", "18446744073709551615", "18446744073709551616",
        "184467440737095516150", "-18446744073709551616", "99999999999999999999",
        "1000000000000000000", "999999999999999999", "0000000000000000000000000000009",
        "-00000000000000000000000000000000000000000000000000000000000000000000000000000001"})
    texts.push_back(widen_ascii(s));
  std::mt19937_64 r(22);
  for (int i = 0; i < 200000; ++i) {
    std::string s;
    unsigned sign = r() % 4;
    if (sign) s += sign == 1 ? "+" : "-";
    int digits = 1 + static_cast<int>(r() % (r() % 4 ? 20 : 25));
    for (int k = 0; k < digits; ++k) s += static_cast<char>('0' + r() % 10);
    static const char* const kTails[] = {"", "", "", ".7", " days", "e5", "x", "-3"};
    s += kTails[r() % 8];
    texts.push_back(widen_ascii(s.c_str()));
  }
  expect_reads_as<long long>(texts, VT_I8, read_wcstoll);
}

// Converting a string in place takes the long way and still releases the
// text once the number exists (the sanitizer build sees a leak otherwise).
TEST(FastRead, InPlaceConversionsReplaceTheValue) {
  VARIANT v = host::make_bstr(L"-42");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I8), S_OK);
  EXPECT_EQ(v.vt, VT_I8);
  EXPECT_EQ(v.llVal, -42);
  VARIANT w = host::make_bstr(L"2.5e-3");
  ASSERT_EQ(VariantChangeType(&w, &w, 0, VT_R8), S_OK);
  EXPECT_EQ(w.vt, VT_R8);
  EXPECT_EQ(w.dblVal, 2.5e-3);
  // And back: a number owns nothing, so its text simply takes its place.
  ASSERT_EQ(VariantChangeType(&w, &w, 0, VT_BSTR), S_OK);
  EXPECT_TRUE(w.vt == VT_BSTR && host::text(w) == L"0.0025");
  VariantClear(&w);
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_TRUE(v.vt == VT_BSTR && host::text(v) == L"-42");
  VariantClear(&v);
}

// ---- Concatenation of two strings

// Both lengths whole, 0 characters included, null strings as empty ones, and
// references to strings read through.
TEST(FastCat, TwoStringsJoinWholly) {
  const std::wstring texts[] = {std::wstring(), std::wstring(L"ab"), std::wstring(L"a\0b", 3),
                                std::wstring(L"\0", 1), std::wstring(70, L'x')};
  for (const std::wstring& a : texts) {
    for (const std::wstring& b : texts) {
      for (bool null_left : {false, true}) {
        VARIANT l = host::make(VT_BSTR), r = host::make(VT_BSTR);
        if (!(null_left && a.empty()))
          l.bstrVal = SysAllocStringLen(a.data(), static_cast<unsigned int>(a.size()));
        r.bstrVal = SysAllocStringLen(b.data(), static_cast<unsigned int>(b.size()));
        VARIANT ref = host::make_ref(&r);
        VARIANT out = host::make_i8(99);
        ASSERT_EQ(VarCat(&l, &ref, &out), S_OK);
        EXPECT_EQ(out.vt, VT_BSTR);
        EXPECT_TRUE(host::text(out) == a + b) << narrow(a) << " + " << narrow(b);
        EXPECT_EQ(out.bstrVal[a.size() + b.size()], L'\0');
        VariantClear(&out);
        VariantClear(&l);
        VariantClear(&r);
      }
    }
  }
}

// ---- Copies of arrays

// An array of plain values with owning elements at given places. The scan
// that skips plain values takes 16 elements at a time, so the places cover
// every offset in a block and the ends of blocks.
TEST(FastArrays, CopyGivesOwnCopiesOnlyToOwningElements) {
  host::StubDispatch obj;
  SAFEARRAYBOUND ib = {1, 0};
  SAFEARRAY* shared = SafeArrayCreate(VT_VARIANT, 1, &ib);
  for (unsigned int n : {0u, 1u, 15u, 16u, 17u, 33u, 48u, 100u}) {
    for (unsigned int owner = 0; owner <= n; ++owner) {
      SCOPED_TRACE("n " + std::to_string(n) + ", owner at " + std::to_string(owner));
      SAFEARRAYBOUND b = {n, 0};
      SAFEARRAY* src = SafeArrayCreate(VT_VARIANT, 1, &b);
      VARIANT* el = static_cast<VARIANT*>(src->pvData);
      // Plain values whose codes share bits with the owning ones: VT_BOOL
      // (bit 3), VT_VARIANT|VT_BYREF and a referenced array (not owned).
      for (unsigned int i = 0; i < n; ++i) {
        switch (i % 5) {
          case 0: el[i] = host::make_i8(static_cast<long long>(i)); break;
          case 1: el[i] = host::make_bool(VARIANT_TRUE); break;
          case 2: el[i] = host::make_ref(&el[0]); break;
          case 3:
            el[i] = host::make(VT_BYREF | VT_ARRAY | VT_VARIANT);
            el[i].parray = shared;
            break;
          default: el[i] = host::make_r8(0.5 * i); break;
        }
      }
      // The owners: a string here, an object and a nested array after it.
      unsigned int owners[3] = {owner, owner + 7, owner + 16};
      for (int k = 0; k < 3; ++k) {
        unsigned int i = owners[k];
        if (i >= n) continue;
        if (k == 0) el[i] = host::make_bstr(L"owned");
        if (k == 1) {
          el[i] = host::make(VT_DISPATCH);
          el[i].pdispVal = &obj;
          obj.AddRef();
        }
        if (k == 2) {
          el[i] = host::make(VT_ARRAY | VT_VARIANT);
          el[i].parray = SafeArrayCreate(VT_VARIANT, 1, &ib);
        }
      }
      const unsigned int refs = obj.refs;
      SAFEARRAY* copy = nullptr;
      ASSERT_EQ(SafeArrayCopy(src, &copy), S_OK);
      VARIANT* cp = static_cast<VARIANT*>(copy->pvData);
      ASSERT_EQ(copy->cbElements, src->cbElements);
      int new_refs = 0;
      for (unsigned int i = 0; i < n; ++i) {
        if (el[i].vt == VT_BSTR) {
          EXPECT_NE(cp[i].bstrVal, el[i].bstrVal) << i;
          EXPECT_TRUE(host::text(cp[i]) == L"owned") << i;
        } else if (el[i].vt == (VT_ARRAY | VT_VARIANT)) {
          EXPECT_NE(cp[i].parray, el[i].parray) << i;
        } else {
          EXPECT_TRUE(host::same_bytes(cp[i], el[i])) << i;
          new_refs += el[i].vt == VT_DISPATCH;
        }
      }
      EXPECT_EQ(obj.refs, refs + new_refs);
      ASSERT_EQ(SafeArrayDestroy(copy), S_OK);
      EXPECT_EQ(obj.refs, refs);
      ASSERT_EQ(SafeArrayDestroy(src), S_OK);
    }
  }
  // Referenced, never owned: still alive after every copy and destroy.
  EXPECT_EQ(static_cast<VARIANT*>(shared->pvData)[0].vt, VT_EMPTY);
  SafeArrayDestroy(shared);
  EXPECT_EQ(obj.refs, 1u);
}

// The only owner of an array at each place of every block, among plain
// values whose type codes share no bit with an owner's, so nothing else sends
// its block to the exact test: each path's scans stop at the owner's block,
// and the module's copy and destroy reach the owner (run on CPUs without
// AVX2 too, by the emulated runs of the suite).
TEST(FastArrays, TheOnlyOwnerIsReachedAtEveryPlace) {
  struct Path {
    const char* name;
    unsigned int (*skip)(const VARIANT*, unsigned int, unsigned int);
    unsigned int (*copy)(VARIANT*, const VARIANT*, unsigned int, unsigned int);
  };
  std::vector<Path> paths = {
      {"portable", vevor_scan::skip_plain_portable, vevor_scan::copy_plain_portable}};
#if VEVOR_X86_SIMD
  paths.push_back({"sse2", vevor_scan::skip_plain_sse2, vevor_scan::copy_plain_sse2});
  if (vevor_scan::has_avx2())
    paths.push_back({"avx2", vevor_scan::skip_plain_avx2, vevor_scan::copy_plain_avx2});
#endif
  static const VARTYPE kQuiet[] = {VT_EMPTY, VT_I4, VT_R8, VT_DATE, VT_I8, VT_UI8};
  host::StubDispatch obj;
  SAFEARRAYBOUND one = {1, 0};
  std::mt19937_64 r(24);
  Mismatches bad;
  for (unsigned int n : {16u, 17u, 31u, 32u, 33u, 47u, 48u, 64u}) {
    for (unsigned int pos = 0; pos < n; ++pos) {
      for (int kind = 0; kind < 3; ++kind) {
        SAFEARRAYBOUND b = {n, 0};
        SAFEARRAY* src = SafeArrayCreate(VT_VARIANT, 1, &b);
        ASSERT_NE(src, nullptr);
        VARIANT* el = static_cast<VARIANT*>(src->pvData);
        for (unsigned int i = 0; i < n; ++i) {
          el[i] = host::make(kQuiet[r() % 6]);
          el[i].llVal = static_cast<long long>(r());
        }
        if (kind == 0) el[pos] = host::make_bstr(L"owned");
        if (kind == 1) {
          el[pos] = host::make(VT_DISPATCH);
          el[pos].pdispVal = &obj;
          obj.AddRef();
        }
        if (kind == 2) {
          el[pos] = host::make(VT_ARRAY | VT_VARIANT);
          el[pos].parray = SafeArrayCreate(VT_VARIANT, 1, &one);
        }
        auto where = [&] { return "n " + std::to_string(n) + ", owner " + std::to_string(kind); };
        // A whole block is returned by the scans; the tail, whole or not, by its start.
        const unsigned int whole = n / 16 * 16;
        const unsigned int want = pos < whole ? pos / 16 * 16 : whole;
        for (const Path& path : paths) {
          std::vector<VARIANT> dst(n);
          const unsigned int skipped = path.skip(el, 0, n);
          const unsigned int copied = path.copy(dst.data(), el, 0, n);
          if (skipped != want || copied != want)
            bad.add([&](std::ostream& os) {
              os << path.name << ", " << where() << " at " << pos << ": skip " << skipped
                 << ", copy " << copied << ", want " << want;
            });
        }
        const unsigned int refs = obj.refs;
        SAFEARRAY* copy = nullptr;
        ASSERT_EQ(SafeArrayCopy(src, &copy), S_OK);
        const VARIANT& c = static_cast<VARIANT*>(copy->pvData)[pos];
        bool deep = kind == 0   ? c.bstrVal != el[pos].bstrVal && host::text(c) == L"owned"
                    : kind == 1 ? obj.refs == refs + 1
                                : c.parray != el[pos].parray;
        ASSERT_EQ(SafeArrayDestroy(copy), S_OK);
        const bool released = obj.refs == refs;
        ASSERT_EQ(SafeArrayDestroy(src), S_OK);
        if (!deep || !released || obj.refs != 1)
          bad.add([&](std::ostream& os) {
            os << "module, " << where() << " at " << pos << ": copy " << (deep ? "deep" : "shallow")
               << ", destroy of the copy " << (released ? "released it" : "did not release it")
               << ", count " << obj.refs;
          });
      }
    }
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// The block scans on every path the processor offers, against their rule:
// the block returned is the first from i whose codes carry 0x2000 or 0x0008
// (the tail when none does), no skipped block holds an owner, and the
// copying scan copies exactly the blocks it passes and the one it returns,
// nothing of the partial tail.
TEST(FastArrays, BlockScansMatchTheExactTest) {
  struct Path {
    const char* name;
    unsigned int (*skip)(const VARIANT*, unsigned int, unsigned int);
    unsigned int (*copy)(VARIANT*, const VARIANT*, unsigned int, unsigned int);
  };
  std::vector<Path> paths = {
      {"portable", vevor_scan::skip_plain_portable, vevor_scan::copy_plain_portable}};
#if VEVOR_X86_SIMD
  paths.push_back({"sse2", vevor_scan::skip_plain_sse2, vevor_scan::copy_plain_sse2});
  if (vevor_scan::has_avx2())
    paths.push_back({"avx2", vevor_scan::skip_plain_avx2, vevor_scan::copy_plain_avx2});
#endif
  // Codes that own, and codes that share their bits without owning.
  static const VARTYPE kOwning[] = {VT_BSTR, VT_DISPATCH, VT_ARRAY | VT_VARIANT, VT_ARRAY | VT_I8};
  static const VARTYPE kPlain[] = {
      VT_EMPTY, VT_I8, VT_R8, VT_BOOL, VT_VARIANT | VT_BYREF, VT_BYREF | VT_ARRAY | VT_VARIANT,
      VT_UI8,   0x0F0F};
  std::mt19937_64 r(23);
  Mismatches bad;
  for (const Path& path : paths) {
    for (int round = 0; round < 3000; ++round) {
      unsigned int n = static_cast<unsigned int>(r() % 80);
      std::vector<VARIANT> v(n);
      for (VARIANT& x : v) {
        std::memset(&x, 0, sizeof x);
        x.vt = kPlain[r() % 8];
        x.llVal = static_cast<long long>(r());  // values and reserved words with every bit
        x.wReserved1 = static_cast<unsigned short>(r());
      }
      for (unsigned int k = r() % 3; k > 0 && n; --k) v[r() % n].vt = kOwning[r() % 4];
      unsigned int from = n ? static_cast<unsigned int>(r() % n) : 0;
      auto owner_in = [&](unsigned int a, unsigned int b) {
        for (unsigned int i = a; i < b; ++i)
          if (vevor_scan::owns_something(v[i].vt)) return true;
        return false;
      };
      // The first block from `from` whose codes carry 0x2000 or 0x0008, or
      // the start of the partial tail.
      unsigned int want = from;
      for (; want + 16 <= n; want += 16) {
        unsigned int codes = 0;
        for (unsigned int i = want; i < want + 16; ++i) codes |= v[i].vt;
        if (codes & 0x2008) break;
      }
      unsigned int got = path.skip(v.data(), from, n);
      bool ok = got == want && !owner_in(from, got);
      std::vector<VARIANT> dst(n + 1);
      std::memset(dst.data(), 0x5A, dst.size() * sizeof(VARIANT));
      unsigned int copied = path.copy(dst.data(), v.data(), from, n);
      ok = ok && copied == got;
      unsigned int end = got + 16 <= n ? got + 16 : got;  // the returned block, when whole
      for (unsigned int i = 0; i <= n && ok; ++i) {
        bool should = i >= from && i < end;
        VARIANT untouched;
        std::memset(&untouched, 0x5A, sizeof untouched);
        ok = should ? host::same_bytes(dst[i], v[i]) : host::same_bytes(dst[i], untouched);
      }
      if (!ok)
        bad.add([&](std::ostream& os) {
          os << path.name << ": n " << n << ", from " << from << ": skip " << got << ", copy "
             << copied;
        });
    }
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// ---- Activation remembered

// CoCreateInstance remembers per thread the entry point a (REGISTRY, CLSID)
// pair led to. Every way of changing the variable must still be seen at the
// next call, a failure must not be remembered, and the factory must still be
// called once and released once per call.
using host::fixture_log_of;
using host::SavedEnvironment;

TEST(FastActivation, EveryChangeOfRegistryIsSeen) {
  SavedEnvironment saved;
  const GUID clsid = {0x5EED0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  host::TempDir a, b, empty;
  ASSERT_TRUE(a.link(host::brace(clsid) + ".so", QUIRE_FIXTURE_S_FALSE));
  ASSERT_TRUE(b.link(host::brace(clsid) + ".so", QUIRE_FIXTURE_CREATE_FAILS));
  ASSERT_EQ(a.prefix().size(), b.prefix().size());
  FixtureLog* log_a = fixture_log_of(QUIRE_FIXTURE_S_FALSE);
  FixtureLog* log_b = fixture_log_of(QUIRE_FIXTURE_CREATE_FAILS);
  ASSERT_TRUE(log_a && log_b);
  // The result tells whose module answered; the logs that the factory was
  // asked once, created once and released once per call.
  auto create = [&](const char* step, HRESULT want) {
    SCOPED_TRACE(step);
    FixtureLog* log = want == kFixtureCreated        ? log_a
                      : want == kFixtureCreateFailed ? log_b
                                                     : nullptr;
    int calls = log ? log->get_class_object_calls : 0, releases = log ? log->releases : 0;
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, 0, IID_IDispatch, &out), want);
    if (log) {
      EXPECT_EQ(log->get_class_object_calls, calls + 1);
      EXPECT_EQ(log->releases, releases + 1);
    }
  };
  setenv("REGISTRY", a.prefix().c_str(), 1);
  create("first call", kFixtureCreated);
  create("remembered", kFixtureCreated);
  setenv("REGISTRY", b.prefix().c_str(), 1);
  create("setenv", kFixtureCreateFailed);
  setenv("REGISTRY", a.prefix().c_str(), 1);
  create("setenv back", kFixtureCreated);
  // REGISTRY after another variable, which then goes: the slot moves down.
  unsetenv("REGISTRY");
  setenv("QUIRE_BEFORE", "x", 1);
  setenv("REGISTRY", b.prefix().c_str(), 1);
  create("after another variable", kFixtureCreateFailed);
  unsetenv("QUIRE_BEFORE");
  create("slot moved", kFixtureCreateFailed);
  // putenv hands over the string itself: editing it changes the variable.
  std::string entry = "REGISTRY=" + a.prefix();
  putenv(&entry[0]);
  create("putenv", kFixtureCreated);
  const std::string other = b.prefix();
  std::copy(other.begin(), other.end(), entry.begin() + 9);
  create("putenv string edited", kFixtureCreateFailed);
  unsetenv("REGISTRY");
  create("unset", E_FAIL);
  // The name of a putenv string edited in place: the variable is gone.
  putenv(&entry[0]);
  create("putenv again", kFixtureCreateFailed);
  entry[7] = 'X';
  create("putenv name edited", E_FAIL);
  clearenv();
  create("clearenv", E_FAIL);
  setenv("REGISTRY", a.prefix().c_str(), 1);
  create("clearenv, set anew", kFixtureCreated);
  // A failure is not remembered: the module appears, the next call finds it.
  setenv("REGISTRY", empty.prefix().c_str(), 1);
  create("no module yet", E_FAIL);
  ASSERT_TRUE(empty.link(host::brace(clsid) + ".so", QUIRE_FIXTURE_S_FALSE));
  create("module added", kFixtureCreated);
}

// Classes whose CLSIDs differ in one field only, created in turn from one
// registry: each call must reach its own class's module, never one that an
// earlier call remembered for a near twin.
TEST(FastActivation, EveryFieldOfTheClassIdTellsClassesApart) {
  SavedEnvironment saved;
  const GUID base = {0x5EED0002, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  GUID twins[5] = {base, base, base, base, base};
  twins[1].Data1 ^= 0x80000000;
  twins[2].Data2 ^= 1;
  twins[3].Data3 ^= 1;
  twins[4].Data4[7] ^= 1;
  host::TempDir dir;
  ASSERT_TRUE(dir.link(host::brace(base) + ".so", QUIRE_FIXTURE_S_FALSE));
  for (int i = 1; i < 5; ++i)
    ASSERT_TRUE(dir.link(host::brace(twins[i]) + ".so", QUIRE_FIXTURE_CREATE_FAILS));
  setenv("REGISTRY", dir.prefix().c_str(), 1);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", twin " << i);
      void* out = nullptr;
      EXPECT_EQ(CoCreateInstance(base, nullptr, 0, IID_IDispatch, &out), kFixtureCreated);
      EXPECT_EQ(CoCreateInstance(twins[i], nullptr, 0, IID_IDispatch, &out),
                i == 0 ? kFixtureCreated : kFixtureCreateFailed);
    }
  }
}

// ---- Order of strings

// The order of text by its rule: the first code unit that differs, or the
// end of the shorter text, decides, units compared as signed 32-bit numbers.
int signed_unit_order(const wchar_t* a, const wchar_t* b) {
  for (;; ++a, ++b) {
    int32_t x = static_cast<int32_t>(*a), y = static_cast<int32_t>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

// VarCmp of two strings orders them by that rule (wcscmp's on x86-64),
// whatever shortcut it takes on short keys: common prefixes of every length,
// values with the top bit set, and long texts.
TEST(FastOrder, StringsOrderAsSignedUnits) {
  std::mt19937_64 r(18);
  auto random_text = [&r](size_t len) {
    std::wstring s;
    for (size_t i = 0; i < len; ++i) {
      switch (r() % 8) {
        case 0:
          s += static_cast<wchar_t>(static_cast<uint32_t>(r()) | 1);
          break;  // may be negative
        case 1: s += static_cast<wchar_t>(0x80 + r() % 0x10000); break;
        default: s += static_cast<wchar_t>('a' + r() % 3); break;
      }
    }
    return s;
  };
  Mismatches bad;
  for (int t = 0; t < 20000; ++t) {
    std::wstring a = random_text(r() % 24);
    std::wstring b =
        r() % 2 ? a.substr(0, r() % (a.size() + 1)) + random_text(r() % 4) : random_text(r() % 24);
    VARIANT l = host::make_bstr(a.c_str()), rv = host::make_bstr(b.c_str());
    int c = signed_unit_order(a.c_str(), b.c_str());
    HRESULT expected = c < 0 ? VARCMP_LT : c > 0 ? VARCMP_GT : VARCMP_EQ;
    HRESULT got = VarCmp(&l, &rv, 0, 0);
    if (got != expected)
      bad.add([&](std::ostream& os) {
        os << "\"" << narrow(a) << "\" vs \"" << narrow(b) << "\": " << got << ", the rule gives "
           << expected;
      });
    VariantClear(&l);
    VariantClear(&rv);
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// ---- Date text

// f = m * 2^e exactly, m a whole number below 2^53; f finite and above 0.
uint64_t mantissa(double f, int* e) {
  int exp2;
  double fr = std::frexp(f, &exp2);  // fr in [0.5, 1)
  *e = exp2 - 53;
  return static_cast<uint64_t>(std::ldexp(fr, 53));
}

// f * 86400 to the nearest whole number, a half going up, for f in [0, 1):
// from f's exact binary value, 86400 = 675 * 2^7, in integers.
uint64_t nearest_second(double f) {
  if (f == 0.0) return 0;
  int e;
  const uint64_t p = mantissa(f, &e) * 675;  // below 2^63
  const int shift = -(e + 7);                // f < 1, so at least 46
  if (shift > 63) return 0;                  // p / 2^shift is below one half
  const uint64_t half = uint64_t{1} << (shift - 1);
  return (p >> shift) + ((p & (2 * half - 1)) >= half ? 1 : 0);
}

// y * 86400 <= 0.5 for y in (0, 1), exactly: m * 675 * 2^(e+8) <= 1.
bool within_half_second(double y) {
  int e;
  const uint64_t p = mantissa(y, &e) * 675;
  const int shift = -(e + 8);
  return shift > 62 || p <= uint64_t{1} << shift;
}

// The date text by its rules, the long way: x = date + 693899 as double_tm
// forms it; its time of day to the nearest whole second computed exactly (a
// half going to the later second, and up to half a second before the first
// day counting as its midnight); the calendar from the day number; then
// swprintf of the one shape that applies. Empty for a date that has no text.
std::wstring reference_date_text(double d) {
  if (!std::isfinite(d)) return L"";
  const double x = d + 693899.0;
  const uint64_t kEnd = 3652365;  // day number of 1 January 10000
  uint64_t n = 0, secs = 0;
  if (x < 0.0) {
    if (!(x > -1.0 && within_half_second(-x))) return L"";
  } else {
    if (!(x < static_cast<double>(kEnd))) return L"";
    const double whole = std::floor(x);
    n = static_cast<uint64_t>(whole);
    secs = nearest_second(x - whole);  // x - whole is exact
    if (secs == 86400) ++n, secs = 0;
  }
  if (n >= kEnd) return L"";
  uint64_t q = n / 146097, r = n % 146097;
  const uint64_t h = std::min<uint64_t>(r / 36524, 3);
  r -= 36524 * h;
  const uint64_t f = r / 1461;
  r %= 1461;
  const uint64_t y = std::min<uint64_t>(r / 365, 3);
  const uint64_t day_of_year = r - 365 * y;
  int year = static_cast<int>(400 * q + 100 * h + 4 * f + y);
  int month = static_cast<int>((5 * day_of_year + 2) / 153 + 3);
  const int mday = static_cast<int>(day_of_year) - (153 * month - 457) / 5 + 1;
  if (month > 12) month -= 12, ++year;
  const int hh = static_cast<int>(secs / 3600), mm = static_cast<int>(secs % 3600 / 60),
            ss = static_cast<int>(secs % 60);
  wchar_t buf[20];
  if (n == 693899)  // day 0: the time alone
    swprintf(buf, 20, L"%02d:%02d:%02d", hh, mm, ss);
  else if (secs != 0)
    swprintf(buf, 20, L"%04d/%02d/%02d %02d:%02d:%02d", year, month, mday, hh, mm, ss);
  else
    swprintf(buf, 20, L"%04d/%02d/%02d", year, month, mday);
  return buf;
}

void expect_date_texts(const std::vector<double>& dates) {
  Mismatches bad;
  for (double d : dates) {
    std::wstring expected = reference_date_text(d);
    VARIANT src = host::make_date(d);
    VARIANT dst = host::make_i8(0x1234);
    const VARIANT before = dst;
    HRESULT hr = VariantChangeType(&dst, &src, 0, VT_BSTR);
    std::wstring got;
    if (expected.empty()) {
      // No text: the conversion fails and leaves the destination alone.
      if (hr != E_INVALIDARG || !host::same_bytes(dst, before)) got = L"<converted>";
    } else if (SUCCEEDED(hr) && dst.vt == VT_BSTR) {
      got = host::text(dst);
      if (got.size() != wcslen(dst.bstrVal)) got += L"<length>";
      VariantClear(&dst);
    } else {
      got = L"<failed>";
    }
    if (got != expected)
      bad.add([&](std::ostream& os) {
        char num[40];
        snprintf(num, sizeof num, "%.17g", d);
        os << "date " << num << ": got \"" << narrow(got) << "\", expected \"" << narrow(expected)
           << "\"";
      });
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

TEST(FastText, DatesOfAYearMatchTheLongWay) {
  std::vector<double> dates;
  std::mt19937_64 r(13);
  // Every day of 2000 (a leap year) and the days either side, at midnight, at
  // a whole second and at a time that is not a whole second.
  for (int day = 36524; day <= 36892; ++day) {
    dates.push_back(day);
    dates.push_back(day + static_cast<double>(r() % 86400) / 86400.0);
    dates.push_back(day + std::ldexp(static_cast<double>(r() >> 11), -53));
  }
  // Every second of the first day: the time-alone shape, and the carry into
  // the next day at its end.
  for (int s = 0; s < 86400; ++s) dates.push_back(s / 86400.0);
  for (double x : {0.99999999, 0.999994, 0.999995, 1.0 - 1e-12, -1e-12, -0.5, -1.0, 1.0})
    dates.push_back(x);
  expect_date_texts(dates);
}

TEST(FastText, DatesAcrossTheRangeMatchTheLongWay) {
  std::vector<double> dates = {-693899.0, -693899.0 - 1.0 / 86400, -693899.0 - 0.4 / 86400,
                               2958465.0, 2958465.99998, 2958465.99999, 2958466.0, -693900.0, 1e300,
                               -1e300, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               // 19458.4999882 s into its day: 05:24:18, not :19
                               1991279.2252141202};
  std::mt19937_64 r(14);
  std::uniform_real_distribution<double> any(-693905.0, 2958470.0);
  for (int i = 0; i < 60000; ++i) {
    double d = any(r);
    dates.push_back(i % 2 ? d : std::floor(d));
  }
  expect_date_texts(dates);
}

// ---- UTF-8: references written from the rules

struct Narrowed {
  std::string bytes;  // the buffer, guard bytes included
  unsigned long result;
};

// wchar_utf8 as its rules read, into a buffer of size bytes followed by guard
// bytes.
Narrowed reference_wchar_utf8(const std::vector<wchar_t>& src, unsigned long size, char guard) {
  Narrowed out{std::string(size + 8, guard), 0};
  unsigned long n = 0;
  size_t i = 0;
  for (; src[i] != 0 && n < size - 1; ++i) {
    uint32_t x = static_cast<uint32_t>(src[i]);
    unsigned char b[4];
    unsigned long len;
    if (x <= 0x7F) {
      b[0] = static_cast<unsigned char>(x);
      len = 1;
    } else if (x <= 0x7FF) {
      b[0] = static_cast<unsigned char>(0xC0 | (x >> 6));
      b[1] = static_cast<unsigned char>(0x80 | (x & 0x3F));
      len = 2;
    } else if (x <= 0xFFFF) {
      b[0] = static_cast<unsigned char>(0xE0 | (x >> 12));
      b[1] = static_cast<unsigned char>(0x80 | ((x >> 6) & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | (x & 0x3F));
      len = 3;
    } else {
      b[0] = static_cast<unsigned char>((0xF0 | (static_cast<int32_t>(x) >> 18)) & 0xFF);
      b[1] = static_cast<unsigned char>(0x80 | ((x >> 12) & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | ((x >> 6) & 0x3F));
      b[3] = static_cast<unsigned char>(0x80 | (x & 0x3F));
      len = 4;
    }
    if (size) {
      if (n + len > size - 1) {
        out.bytes[n] = 0;
        out.result = size;
        return out;
      }
      for (unsigned long k = 0; k < len; ++k) out.bytes[n + k] = static_cast<char>(b[k]);
    }
    n += len;
  }
  if (size) out.bytes[n] = 0;
  out.result = n + 1;
  return out;
}

struct Widened {
  std::vector<wchar_t> chars;  // the buffer, guard characters included
  unsigned long result;
};

Widened reference_utf8_wchar(const std::string& src, unsigned long size, wchar_t guard) {
  Widened out{std::vector<wchar_t>(size + 4, guard), 0};
  const unsigned char* p = reinterpret_cast<const unsigned char*>(src.c_str());
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  unsigned long n = 0;
  while (*p && n < size - 1) {
    unsigned b = *p;
    if (b == 0x0D) {
      ++p;
      continue;
    }
    uint32_t c;
    int k;
    if (b < 0x80) {
      c = b;
      k = 1;
    } else if ((b & 0xE0) == 0xC0 && cont(p[1])) {
      c = ((b & 0x1F) << 6) | (p[1] & 0x3F);
      k = 2;
    } else if ((b & 0xF0) == 0xE0 && cont(p[1]) && cont(p[2])) {
      c = ((b & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3F);
      k = 3;
    } else if ((b & 0xF8) == 0xF0 && cont(p[1]) && cont(p[2]) && cont(p[3])) {
      c = ((b & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3F);
      k = 4;
    } else {
      // Malformed: result 0, a 0 character where the failing character would go.
      if (size) out.chars[n] = 0;
      out.result = 0;
      return out;
    }
    if (size) out.chars[n] = static_cast<wchar_t>(c);
    ++n;
    p += k;
  }
  if (size) out.chars[n] = 0;
  out.result = n + 1;
  return out;
}

// Wide texts made of runs: ASCII runs long and short (the word-at-a-time
// paths), every encoded width, and the values outside Unicode that take the
// four-byte form anyway.
std::vector<wchar_t> random_wide(std::mt19937_64& r) {
  std::vector<wchar_t> s;
  size_t runs = 1 + r() % 8;
  for (size_t i = 0; i < runs; ++i) {
    size_t len = r() % 4 == 0 ? 16 + r() % 70 : r() % 6;
    for (size_t k = 0; k < len; ++k) {
      uint32_t c;
      switch (i % 2 ? r() % 7 : 0) {
        case 0: c = 1 + r() % 0x7F; break;
        case 1: c = 0x80 + r() % 0x780; break;
        case 2: c = 0x800 + r() % 0xF800; break;  // surrogates included
        case 3: c = 0x10000 + r() % 0x100000; break;
        case 4: c = static_cast<uint32_t>(r()); break;  // beyond Unicode, negative
        case 5: c = (r() % 2) ? 0x7F : 0x80; break;
        default: c = (r() % 2) ? 0xFFFF : 0x10000; break;
      }
      if (c == 0) c = 1;
      s.push_back(static_cast<wchar_t>(c));
    }
  }
  return s;
}

// UTF-8 texts: mostly well formed with ASCII runs, line ends with and without
// carriage returns, and every kind of malformed sequence, often at the end.
std::string random_utf8(std::mt19937_64& r) {
  std::string s;
  size_t runs = 1 + r() % 8;
  bool broken = r() % 3 == 0;
  for (size_t i = 0; i < runs; ++i) {
    size_t len = r() % 3 == 0 ? 16 + r() % 70 : r() % 6;
    for (size_t k = 0; k < len; ++k) {
      switch (i % 2 ? r() % 8 : 0) {
        case 0: s += static_cast<char>(1 + r() % 0x7F); break;
        case 1: s += "\r\n"; break;
        case 2: s += "\xC3\xA9"; break;
        case 6:
        case 7:  // any two-byte character, as Greek or Cyrillic text has them
          s += static_cast<char>(0xC2 + r() % 30);
          s += static_cast<char>(0x80 + r() % 64);
          break;
        case 3: s += "\xE2\x82\xAC"; break;
        case 4: s += "\xF0\x9F\x98\x80"; break;
        default: s += "\xC0\x80"; break;  // overlong zero: a character like any other
      }
    }
  }
  if (broken) {
    static const char* const kBad[] = {"\x80",         "\xBF",
                                       "\xC3",         "\xE2\x82",
                                       "\xF0\x9F\x98", "\xF8\x88\x80\x80\x80",
                                       "\xFF",         "\xC3\x41",
                                       "\xE2\x82\x41", "\xF0\x9F\x41\x80"};
    std::string bad = kBad[r() % 10];
    size_t at = r() % 2 ? s.size() : (s.empty() ? 0 : r() % s.size());
    s.insert(at, bad);
  }
  return s;
}

// The source at the very end of its own heap block, so that a read past the
// terminator is caught by the sanitizer build, shifted by offset characters
// so that every alignment is met.
template <class Char>
std::vector<Char> placed(const Char* text, size_t len, size_t offset) {
  std::vector<Char> v(offset + len + 1, Char(0x41));
  if (len) std::memcpy(v.data() + offset, text, len * sizeof(Char));
  v[offset + len] = 0;
  return v;
}

TEST(FastUtf8, WcharUtf8MatchesTheReferenceAtEverySize) {
  std::mt19937_64 r(15);
  Mismatches bad;
  for (int t = 0; t < 300; ++t) {
    std::vector<wchar_t> text = random_wide(r);
    size_t offset = static_cast<size_t>(t % 8);
    std::vector<wchar_t> block = placed(text.data(), text.size(), offset);
    const wchar_t* src = block.data() + offset;
    std::vector<wchar_t> src_copy(src, src + text.size() + 1);
    unsigned long need = reference_wchar_utf8(src_copy, 0, 0).result;
    if (wchar_utf8(nullptr, 0, src) != need)
      bad.add([&](std::ostream& os) { os << "text " << t << ": measuring with a null buffer"; });
    for (unsigned long size = 0; size <= need + 2; ++size) {
      char guard = static_cast<char>(0xA5 ^ size);
      Narrowed expected = reference_wchar_utf8(src_copy, size, guard);
      std::string buf(size + 8, guard);
      unsigned long got = wchar_utf8(&buf[0], size, src);
      if (got != expected.result || buf != expected.bytes)
        bad.add([&](std::ostream& os) {
          os << "text " << t << " (" << text.size() << " chars, offset " << offset << ") size "
             << size << ": result " << got << ", reference " << expected.result
             << (buf != expected.bytes ? ", bytes differ" : "");
        });
    }
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

TEST(FastUtf8, Utf8WcharMatchesTheReferenceAtEverySize) {
  std::mt19937_64 r(16);
  Mismatches bad;
  for (int t = 0; t < 400; ++t) {
    std::string text = random_utf8(r);
    size_t offset = static_cast<size_t>(t % 16);
    std::vector<char> block = placed(text.data(), text.size(), offset);
    const char* src = block.data() + offset;
    unsigned long need = reference_utf8_wchar(text, 0, 0).result;
    if (utf8_wchar(nullptr, 0, src) != need)
      bad.add([&](std::ostream& os) { os << "text " << t << ": measuring with a null buffer"; });
    // Malformed text measures as 0; sizes then run over the whole text.
    unsigned long top = need ? need + 2 : text.size() + 2;
    for (unsigned long size = 0; size <= top; ++size) {
      wchar_t guard = static_cast<wchar_t>(0x5A5A0000 + size);
      Widened expected = reference_utf8_wchar(text, size, guard);
      std::vector<wchar_t> buf(size + 4, guard);
      unsigned long got = utf8_wchar(buf.data(), size, src);
      if (got != expected.result || buf != expected.chars)
        bad.add([&](std::ostream& os) {
          os << "text " << t << " (" << text.size() << " bytes, offset " << offset << ") size "
             << size << ": result " << got << ", reference " << expected.result
             << (buf != expected.chars ? ", characters differ" : "");
        });
    }
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// Long texts, where word-at-a-time loops run for a while before the first
// character that stops them; the whole text and a cut near its end.
TEST(FastUtf8, LongTextsMatchTheReference) {
  std::mt19937_64 r(17);
  Mismatches bad;
  for (int t = 0; t < 24; ++t) {
    std::vector<wchar_t> text(4096 + r() % 64);
    for (auto& c : text) c = static_cast<wchar_t>(0x20 + r() % 0x5F);
    if (t % 3) text[r() % text.size()] = static_cast<wchar_t>(0x80 + r() % 0x10000);
    if (t % 4 == 0) text[r() % text.size()] = 0x0D;
    std::vector<wchar_t> block = placed(text.data(), text.size(), t % 4);
    const wchar_t* src = block.data() + t % 4;
    std::vector<wchar_t> src_copy(src, src + text.size() + 1);
    unsigned long need = reference_wchar_utf8(src_copy, 0, 0).result;
    for (unsigned long size : {need, need - 1, need - 7, need / 2 + 3, 33ul}) {
      Narrowed expected = reference_wchar_utf8(src_copy, size, 0x11);
      std::string buf(size + 8, 0x11);
      unsigned long got = wchar_utf8(&buf[0], size, src);
      if (got != expected.result || buf != expected.bytes)
        bad.add([&](std::ostream& os) {
          os << "wide text " << t << " size " << size << ": result " << got;
        });
      // The same text back through utf8_wchar.
      std::string narrowed(expected.bytes.c_str());
      Widened wexp = reference_utf8_wchar(narrowed, size, 0x22);
      std::vector<wchar_t> wbuf(size + 4, 0x22);
      std::vector<char> nblock = placed(narrowed.data(), narrowed.size(), t % 16);
      unsigned long wgot = utf8_wchar(wbuf.data(), size, nblock.data() + t % 16);
      if (wgot != wexp.result || wbuf != wexp.chars)
        bad.add([&](std::ostream& os) {
          os << "narrow text " << t << " size " << size << ": result " << wgot;
        });
    }
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// Long wide texts of words in every width (Latin with accents, Greek, CJK
// runs, emoji, values outside Unicode) at every alignment: the block encoders
// take eight one- or two-byte characters or four three-byte ones at once, and
// must cut where the rules do without touching a byte past the terminator.
TEST(FastUtf8, LongMixedWideMatchesTheReference) {
  std::mt19937_64 r(19);
  Mismatches bad;
  for (int t = 0; t < 120; ++t) {
    std::vector<wchar_t> text;
    size_t target = 200 + r() % 2500;
    while (text.size() < target) {
      size_t len = 1 + r() % 9;
      auto add = [&](uint32_t lo, uint32_t span) {
        text.push_back(static_cast<wchar_t>(lo + r() % span));
      };
      switch (r() % 7) {
        case 0:
        case 1:
          for (size_t i = 0; i < len; ++i) r() % 5 ? add('a', 26) : add(0xE0, 0x20);
          break;
        case 2:  // Greek, and two-byte values up to the last
          for (size_t i = 0; i < len; ++i) r() % 8 ? add(0x3B1, 0x19) : add(0x7F0, 0x10);
          break;
        case 3:  // emoji
          for (size_t i = 0; i < 1 + len % 2; ++i) add(0x1F600, 0x50);
          break;
        case 4:  // CJK, long runs, with the edges of the three-byte range
          for (size_t i = 0; i < len * 4; ++i) r() % 16 ? add(0x4E00, 0x5200) : add(0xFFF0, 0x10);
          break;
        case 5:  // the widths' edges
          for (size_t i = 0; i < len; ++i) {
            static const uint32_t kEdge[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF};
            text.push_back(static_cast<wchar_t>(kEdge[r() % 7]));
          }
          break;
        default:  // beyond Unicode and negative
          text.push_back(static_cast<wchar_t>(r() % 2 ? 0x110000 + r() % 0x1000 : -1 - r() % 99));
          break;
      }
      text.push_back(L' ');
    }
    std::vector<wchar_t> block = placed(text.data(), text.size(), t % 4);
    const wchar_t* src = block.data() + t % 4;
    std::vector<wchar_t> src_copy(src, src + text.size() + 1);
    unsigned long need = reference_wchar_utf8(src_copy, 0, 0).result;
    if (wchar_utf8(nullptr, 0, src) != need)
      bad.add([&](std::ostream& os) { os << "text " << t << ": measured wrongly"; });
    for (unsigned long size : {need, need - 1, need - 2, need - 3, need - 5, need - 17, need / 2,
                               need / 2 + 1, need / 2 + 2, need / 2 + 3, 41ul, 64ul}) {
      Narrowed expected = reference_wchar_utf8(src_copy, size, 0x11);
      std::string buf(size + 8, 0x11);
      unsigned long got = wchar_utf8(&buf[0], size, src);
      if (got != expected.result || buf != expected.bytes)
        bad.add([&](std::ostream& os) {
          os << "text " << t << " size " << size << ": result " << got;
        });
    }
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// Long UTF-8 texts of words in every width (Latin with accents, Greek,
// emoji, CJK runs), line ends with and without CR, and sometimes one broken
// sequence anywhere: the block decoders take such text many characters at a
// time and must stop, cut and fail exactly where the byte-wise rules do,
// without touching a slot past the result.
TEST(FastUtf8, LongMixedUtf8MatchesTheReference) {
  std::mt19937_64 r(18);
  static const char* const kBad[] = {
      "\x80",     "\xC3",         "\xE2\x82",        "\xF0\x9F\x98", "\xF8\x88\x80\x80",
      "\xC3\x41", "\xE4\xB8\x41", "\xF0\x9F\x41\x80"};
  Mismatches bad;
  for (int t = 0; t < 120; ++t) {
    std::string text;
    size_t target = 200 + r() % 2500;
    while (text.size() < target) {
      size_t len = 1 + r() % 9;
      switch (r() % 6) {
        case 0:
        case 1:
          for (size_t i = 0; i < len; ++i)
            text += r() % 5 ? std::string(1, static_cast<char>('a' + r() % 26)) : "\xC3\xA9";
          break;
        case 2:  // Greek
          for (size_t i = 0; i < len; ++i) {
            text += static_cast<char>(0xCE + r() % 2);
            text += static_cast<char>(0x80 + r() % 64);
          }
          break;
        case 3:  // emoji
          for (size_t i = 0; i < 1 + len % 2; ++i) {
            text += "\xF0\x9F";
            text += static_cast<char>(0x98 + r() % 2);
            text += static_cast<char>(0x80 + r() % 64);
          }
          break;
        case 4:  // CJK, long runs
          for (size_t i = 0; i < len * 4; ++i) {
            unsigned c = 0x4E00 + static_cast<unsigned>(r() % 0x5200);
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
          }
          break;
        default: text += r() % 2 ? "\r\n" : "\n"; break;
      }
      text += ' ';
    }
    if (t % 3 == 0) text.insert(r() % text.size(), kBad[r() % 8]);
    size_t offset = static_cast<size_t>(t % 16);
    std::vector<char> block = placed(text.data(), text.size(), offset);
    const char* src = block.data() + offset;
    unsigned long need = reference_utf8_wchar(text, 0, 0).result;
    if (utf8_wchar(nullptr, 0, src) != need)
      bad.add([&](std::ostream& os) { os << "text " << t << ": measuring with a null buffer"; });
    unsigned long whole = need ? need : text.size() + 1;
    std::vector<unsigned long> sizes = {1,         2,     65,        130,       131,
                                        whole - 1, whole, whole + 1, whole + 70};
    for (int i = 0; i < 12; ++i) sizes.push_back(1 + r() % (whole + 8));
    for (unsigned long size : sizes) {
      wchar_t guard = static_cast<wchar_t>(0x5A5A0000 + size);
      Widened expected = reference_utf8_wchar(text, size, guard);
      std::vector<wchar_t> buf(size + 4, guard);
      unsigned long got = utf8_wchar(buf.data(), size, src);
      if (got != expected.result || buf != expected.chars)
        bad.add([&](std::ostream& os) {
          os << "text " << t << " (" << text.size() << " bytes, offset " << offset << ") size "
             << size << ": result " << got << ", reference " << expected.result
             << (buf != expected.chars ? ", characters differ" : "");
        });
    }
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

}  // namespace
