// The text forms of VT_I8, VT_UI8, VT_R8, VT_BOOL and VT_DATE and the way
// back from text, against the C library and a date calendar written from the
// rules: swprintf with "%lld", "%llu" and "%g", wcstoll, wcstod, wcscasecmp,
// strptime with the date forms, and the date text at the nearest whole second
// (a time at exactly half a second going to the later one), which must also
// be the time of day that double_tm gives.
#include <cmath>
#include <ctime>
#include <cwchar>
#include <string>

#include "common.h"
#include "reference.h"

namespace {

using fuzz::Reader;

const long long kDay0 = 693899;      // day number of 30 December 1899
const long long kLastDay = 3652364;  // day number of 31 December 9999

struct Text {
  HRESULT hr;
  std::wstring text;
};

// What the runtime gives for value -> VT_BSTR. The source must not change.
Text to_text(const VARIANT& v) {
  VARIANT src = v, dst;
  VariantInit(&dst);
  HRESULT hr = VariantChangeType(&dst, &src, 0, VT_BSTR);
  FUZZ_CHECK(std::memcmp(&src, &v, sizeof v) == 0);
  Text t{hr, L""};
  if (SUCCEEDED(hr)) {
    FUZZ_CHECK(dst.vt == VT_BSTR && dst.bstrVal);
    t.text.assign(dst.bstrVal, SysStringLen(dst.bstrVal));
    VariantClear(&dst);
  } else {
    FUZZ_CHECK(dst.vt == VT_EMPTY);  // untouched
  }
  return t;
}

// What the runtime gives for text -> vt; on failure the destination is untouched.
HRESULT from_text(const std::wstring& text, VARTYPE vt, VARIANT* out) {
  VARIANT src;
  VariantInit(&src);
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocStringLen(text.data(), static_cast<unsigned>(text.size()));
  FUZZ_CHECK(src.bstrVal);
  VariantInit(out);
  HRESULT hr = VariantChangeType(out, &src, 0, vt);
  if (SUCCEEDED(hr))
    FUZZ_CHECK(out->vt == vt);
  else
    FUZZ_CHECK(out->vt == VT_EMPTY);
  VariantClear(&src);
  return hr;
}

void check_text(const Text& got, const wchar_t* want) {
  FUZZ_CHECK(got.hr == S_OK);
  FUZZ_CHECK(got.text == want);
}

// ---- The reference date calendar

// Day number of 1 March of the March-based year y (y >= 0).
long long march_first(long long y) { return 365 * y + y / 4 - y / 100 + y / 400; }

struct Civil {
  int year, month, day, hour, minute, second;
};

// The inverse of march_first, by search, then the months of the March-based
// year from March to the February after it.
Civil civil(long long n, long long secs) {
  long long y = n * 400 / 146097;
  while (march_first(y + 1) <= n) ++y;
  while (march_first(y) > n) --y;
  long long d = n - march_first(y);
  const long long feb = 28 + (march_first(y + 1) - march_first(y) - 365);
  const long long lengths[] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, feb};
  int m = 0;
  while (d >= lengths[m]) d -= lengths[m++];
  Civil c;
  c.month = m + 3;
  c.year = static_cast<int>(y);
  if (c.month > 12) {
    c.month -= 12;
    c.year += 1;
  }
  c.day = static_cast<int>(d + 1);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

// The serial date of a broken-down time, summed as the rules give it.
double ref_tm_double(const tm& t) {
  long long y = t.tm_year + 1900LL, m = t.tm_mon + 1LL;
  if (m < 3) {
    y -= 1;
    m += 12;
  }
  long long day = 365 * y + (y / 4 - y / 100 + y / 400) + (153 * m - 457) / 5 + t.tm_mday - 1;
  long long secs = 3600LL * t.tm_hour + 60LL * t.tm_min + t.tm_sec;
  return (static_cast<double>(day) + static_cast<double>(secs) / 86400.0) - 693899.0;
}

// The serial date at the nearest whole second: the fraction is that of
// date + 693899.0, and exactly half a second goes to the later second. False
// for dates that are not finite or fall outside 1 March of year 0 to
// 31 December 9999 once rounded.
bool nearest_second(double date, long long* day, long long* secs) {
  if (!std::isfinite(date)) return false;
  const double x = date + static_cast<double>(kDay0);
  if (!(x > -2.0 && x < static_cast<double>(kLastDay + 2))) return false;
  long long n = static_cast<long long>(std::floor(x));
  const double p = (x - static_cast<double>(n)) * 86400.0;
  long long s = static_cast<long long>(std::floor(p));
  if (p - static_cast<double>(s) >= 0.5) ++s;
  if (s >= 86400) {
    s -= 86400;
    ++n;
  }
  if (n < 0 || n > kLastDay) return false;
  *day = n;
  *secs = s;
  return true;
}

#ifdef TEXT_DIFF_SKIP_TIES
// For a runtime from before the tie rule, whose date text rounded the serial
// date itself (half a second away from zero) where double_tm rounds the time
// of day of date + 693899.0: left out are dates of negative days within a
// thousandth of a second of a half second, and non-exact near-ties of the
// other days. Exact half seconds of days from 0 on are still checked.
bool skipped_tie(double date) {
  const double x = date + static_cast<double>(kDay0);
  const double p = (x - std::floor(x)) * 86400.0;
  const double off = p - std::floor(p) - 0.5;
  if (!(std::fabs(off) < 1e-3)) return false;
  // Exact half seconds are the odd multiples of 1/256 of a day.
  const bool exact = date * 256.0 == std::floor(date * 256.0);
  return date < 0.0 || !exact;
}
#else
bool skipped_tie(double) { return false; }
#endif

void check_date_text(double date) {
  if (skipped_tie(date)) return;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DATE;
  v.date = date;
  Text got = to_text(v);
  long long n, s;
  if (!nearest_second(date, &n, &s)) {
    FUZZ_CHECK(got.hr == E_INVALIDARG);
    return;
  }
  const Civil c = civil(n, s);
  wchar_t want[20];
  if (n == kDay0)
    swprintf(want, 20, L"%02d:%02d:%02d", c.hour, c.minute, c.second);
  else if (s != 0)
    swprintf(want, 20, L"%04d/%02d/%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
             c.second);
  else
    swprintf(want, 20, L"%04d/%02d/%02d", c.year, c.month, c.day);
  check_text(got, want);
  // One rule for both: double_tm gives the same day and time, for dates from
  // 1 March of year 0 on (it gives zeros for those up to half a second before).
  if (date + static_cast<double>(kDay0) >= 0.0) {
    const tm t = double_tm(date);
    FUZZ_CHECK(t.tm_year + 1900 == c.year && t.tm_mon + 1 == c.month && t.tm_mday == c.day);
    FUZZ_CHECK(t.tm_hour == c.hour && t.tm_min == c.minute && t.tm_sec == c.second);
  }
  // And back: the text is read as the date at that whole second, whose text is the same.
  tm back;
  std::memset(&back, 0, sizeof back);
  back.tm_year = c.year - 1900;
  back.tm_mon = c.month - 1;
  back.tm_mday = c.day;
  back.tm_hour = c.hour;
  back.tm_min = c.minute;
  back.tm_sec = c.second;
  VARIANT out;
  FUZZ_CHECK(from_text(got.text, VT_DATE, &out) == S_OK);
  FUZZ_CHECK(out.date == ref_tm_double(back));
  FUZZ_CHECK(to_text(out).text == got.text);
}

// ---- Text to values, against the C library

void check_from_text(const std::wstring& text) {
  const wchar_t* t = text.c_str();  // the conversions read up to the first 0
  VARIANT out;
  wchar_t* end;
  // VT_I8: wcstoll in base 10, and nothing read is an error.
  long long ll = wcstoll(t, &end, 10);
  HRESULT hr = from_text(text, VT_I8, &out);
  if (end == t) {
    FUZZ_CHECK(hr == E_INVALIDARG);
  } else {
    FUZZ_CHECK(hr == S_OK && out.llVal == ll);
  }
  // VT_R8: wcstod, the very bits.
  double d = wcstod(t, &end);
  hr = from_text(text, VT_R8, &out);
  if (end == t) {
    FUZZ_CHECK(hr == E_INVALIDARG);
  } else {
    FUZZ_CHECK(hr == S_OK && std::memcmp(&out.dblVal, &d, sizeof d) == 0);
  }
  // VT_BOOL: the whole text, "true" or "false" in any case.
  hr = from_text(text, VT_BOOL, &out);
  if (wcscasecmp(t, L"true") == 0)
    FUZZ_CHECK(hr == S_OK && out.boolVal == VARIANT_TRUE);
  else if (wcscasecmp(t, L"false") == 0)
    FUZZ_CHECK(hr == S_OK && out.boolVal == VARIANT_FALSE);
  else
    FUZZ_CHECK(hr == E_INVALIDARG);
  // VT_DATE: the UTF-8 form cut to 256 bytes, the date forms in order (the
  // ISO T form before the bare date), each tried on a cleared record, then the
  // time alone on 30 December 1899. The first match decides; one that ends
  // between two digits has cut a number short, and the text is refused.
  static const char* const kForms[] = {"%Y/%m/%d %H:%M:%S", "%Y/%m/%d %H:%M", "%Y/%m/%d",
                                       "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M:%S",
                                       "%Y-%m-%dT%H:%M",    "%Y-%m-%d",       "%H:%M:%S"};
  const size_t kTimeAlone = sizeof kForms / sizeof kForms[0] - 1;
  char narrow[256];
  fuzz::ref_wchar_utf8(narrow, sizeof narrow, t);
  bool parsed = false;
  tm rec;
  for (size_t i = 0; i <= kTimeAlone; ++i) {
    std::memset(&rec, 0, sizeof rec);
    const char* stop = strptime(narrow, kForms[i], &rec);
    if (!stop) continue;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    parsed = !(stop > narrow && digit(stop[-1]) && digit(stop[0]));
    if (parsed && i == kTimeAlone) {
      rec.tm_year = -1;
      rec.tm_mon = 11;
      rec.tm_mday = 30;
    }
    break;
  }
  hr = from_text(text, VT_DATE, &out);
  if (parsed) {
    const double want = ref_tm_double(rec);
    FUZZ_CHECK(hr == S_OK && std::memcmp(&out.date, &want, sizeof want) == 0);
  } else {
    FUZZ_CHECK(hr == E_INVALIDARG);
  }
}

// ---- Values to text and back

void check_i8(long long x) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I8;
  v.llVal = x;
  wchar_t want[21];
  swprintf(want, 21, L"%lld", x);
  Text got = to_text(v);
  check_text(got, want);
  VARIANT out;
  FUZZ_CHECK(from_text(got.text, VT_I8, &out) == S_OK && out.llVal == x);
  check_from_text(got.text);
}

void check_ui8(unsigned long long x) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI8;
  v.ullVal = x;
  wchar_t want[21];
  swprintf(want, 21, L"%llu", x);
  Text got = to_text(v);
  check_text(got, want);
  check_from_text(got.text);
}

void check_bool(short b) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = b;
  wchar_t want[21];
  swprintf(want, 21, L"%lld", static_cast<long long>(b));
  Text got = to_text(v);
  check_text(got, want);
  VARIANT out;
  FUZZ_CHECK(from_text(got.text, VT_I8, &out) == S_OK && out.llVal == b);
  check_from_text(got.text);  // "-1" and "0" are no boolean text
}

void check_r8(double x) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = x;
  wchar_t want[32];
  swprintf(want, 32, L"%g", x);
  Text got = to_text(v);
  check_text(got, want);
  VARIANT out;
  FUZZ_CHECK(from_text(got.text, VT_R8, &out) == S_OK);
  // Six significant digits: back within half a unit of the sixth.
  if (std::isfinite(x) && std::fabs(x) >= 1e-300)
    FUZZ_CHECK(std::fabs(out.dblVal - x) <= std::fabs(x) * 5.0000001e-6);
  check_from_text(got.text);
}

// Serial dates worth trying: anything, any time of a day in the calendar,
// exact half seconds (odd multiples of 1/256 of a day) and their neighbours,
// whole seconds as tm_double encodes them, and the edges of the range.
double pick_date(Reader& in) {
  const uint8_t how = in.byte();
  const long long span = kLastDay + 4;
  const long long day = static_cast<long long>(in.raw<uint32_t>() % span) - kDay0 - 2;
  switch (how % 6) {
    case 0: return in.raw<double>();
    case 1: return static_cast<double>(day) + in.raw<uint32_t>() / 4294967296.0;
    case 2:
    case 3: {
      double tie = static_cast<double>(day) + (2 * (in.byte() % 128) + 1) / 256.0;
      const int step = static_cast<int8_t>(in.byte()) % 4;  // neighbours, a few ulps off
      for (int i = 0; i < step; ++i) tie = std::nextafter(tie, INFINITY);
      for (int i = 0; i > step; --i) tie = std::nextafter(tie, -INFINITY);
      return tie;
    }
    case 4: {
      tm t;
      std::memset(&t, 0, sizeof t);
      const long long n = day + kDay0;
      const Civil c = civil(n < 0 ? 0 : n, in.raw<uint32_t>() % 86400);
      t.tm_year = c.year - 1900;
      t.tm_mon = c.month - 1;
      t.tm_mday = c.day;
      t.tm_hour = c.hour;
      t.tm_min = c.minute;
      t.tm_sec = c.second;
      return ref_tm_double(t);
    }
    default: {
      static const double kEdges[] = {-693899.0, -693900.0, 2958465.0, 2958466.0, 0.0, 1.0, -1.0};
      double e = kEdges[in.byte() % 7];
      const int step = static_cast<int8_t>(in.byte());
      return e + step / 86400.0 + (in.byte() % 3 - 1) * (0.5 / 86400.0);
    }
  }
}

double pick_real(Reader& in) {
  const uint8_t how = in.byte();
  if (how % 3 == 0) return in.raw<double>();
  // A number near a power of ten, where "%g" changes form or rounds up.
  const int exp10 = static_cast<int8_t>(in.byte()) % 40;
  const double x = (in.raw<int32_t>() / 2147483648.0) * 10.0 * std::pow(10.0, exp10);
  return how % 3 == 1 ? x : std::nearbyint(x * 1e6) / 1e6;
}

// Text shaped for the readers: digits, signs, separators, the letters of
// "inf", "nan", "true", "false" and hexadecimal, blanks, now and then any value.
std::wstring pick_text(Reader& in) {
  static const wchar_t kAlphabet[] = L"0123456789/-:+. eExXpPaAnNiIfFtTrRuUlLsSyY\t\n";
  const size_t n = in.byte() % 40;
  std::wstring s;
  for (size_t i = 0; i < n && !in.empty(); ++i) {
    const uint8_t b = in.byte();
    if (b < 240)
      s.push_back(kAlphabet[b % (sizeof kAlphabet / sizeof kAlphabet[0] - 1)]);
    else
      s.push_back(static_cast<wchar_t>(in.raw<int32_t>()));
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (fuzz::quiet_stdout(), true);
  (void)quiet;
  Reader in(data, size);
  while (!in.empty()) {
    switch (in.byte() % 6) {
      case 0: check_i8(in.raw<long long>()); break;
      case 1: check_ui8(in.raw<unsigned long long>()); break;
      case 2: check_r8(pick_real(in)); break;
      case 3: check_bool(in.raw<short>()); break;
      case 4: check_date_text(pick_date(in)); break;
      default: check_from_text(pick_text(in)); break;
    }
  }
  return 0;
}
