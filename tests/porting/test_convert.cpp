// The porting profile's conversions, seen from a host: the home platform's
// documented rules where the exact runtime has none, refuses a text or does
// not read a flag. Expected values are worked out from those rules: integer
// targets hold their own range (VT_I4 32 bits, though stored in 8 bytes) and
// give DISP_E_OVERFLOW outside it; reals become integers rounded half to
// even; VARIANT_TRUE is -1 and any nonzero value is true; a date is its day
// count; VT_NULL, text that is no number and anything but an object to
// VT_DISPATCH give DISP_E_TYPEMISMATCH.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host.h"
#include "support/report_line.h"
#include "support/stub_dispatch.h"
#include "vevor_compat.h"

namespace {

using host::make;
using host::make_bool;
using host::make_bstr;
using host::make_date;
using host::make_i4;
using host::make_i8;
using host::make_r8;
using host::make_ref;
using host::make_ui1;
using host::make_ui8;
using host::StubDispatch;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

VARIANT of(VARTYPE vt, unsigned long long bits) {
  VARIANT v = make(vt);
  v.ullVal = bits;
  return v;
}
VARIANT make_i2(short x) { return of(VT_I2, static_cast<unsigned short>(x)); }
VARIANT make_r4(float x) {
  VARIANT v = make(VT_R4);
  v.fltVal = x;
  return v;
}

// A destination with a different byte everywhere, so that a rule writing
// more than its width shows.
VARIANT pattern() {
  VARIANT v = make(VT_I8);
  v.wReserved1 = 0xA1A1;
  v.wReserved2 = 0xB2B2;
  v.wReserved3 = 0xC3C3;
  v.ullVal = 0x8877665544332211ull;
  return v;
}

// What each target writes: its member's width, VT_I4 all 8 bytes.
size_t width_of(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_UI4: return 4;
  }
  return 8;
}

struct Outcome {
  HRESULT hr;
  std::string out;
};

Outcome change(VARIANT* dst, const VARIANT* src, VARTYPE vt, unsigned short flags = 0) {
  Outcome o{};
  o.out =
      host::mask_line(host::capture_stdout([&] { o.hr = VariantChangeType(dst, src, flags, vt); }));
  return o;
}

std::string pair_report(int from, int to) {
  return host::report_line("VariantChangeType", from, to) + "\n";
}

// The value a destination of type vt holds, as the signed or unsigned
// integer, or the double, it is.
struct Value {
  long long i;
  unsigned long long u;
  double d;
};
Value value_of(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return {v.cVal, 0, 0};
    case VT_I2: return {v.iVal, 0, 0};
    case VT_I4: return {v.lVal, 0, 0};
    case VT_INT: return {v.intVal, 0, 0};
    case VT_I8: return {v.llVal, 0, 0};
    case VT_BOOL: return {v.boolVal, 0, 0};
    case VT_UI1: return {0, v.bVal, 0};
    case VT_UI2: return {0, v.uiVal, 0};
    case VT_UI4: return {0, v.ulVal, 0};
    case VT_UINT: return {0, v.uintVal, 0};
    case VT_UI8: return {0, v.ullVal, 0};
    case VT_R4: return {0, 0, v.fltVal};
    case VT_R8: return {0, 0, v.dblVal};
    case VT_DATE: return {0, 0, v.date};
  }
  return {0, 0, 0};
}

struct Row {
  const char* rule;
  VARIANT src;
  VARTYPE to;
  HRESULT hr;
  Value want;  // on success: the member of the target type
};

// Each row: the result code, no report, and on success the value with the
// bytes past the target's width kept; on failure the destination untouched.
void check_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rule);
    VARIANT src = r.src;
    VARIANT dst = pattern();
    Outcome o = change(&dst, &src, r.to);
    EXPECT_EQ(o.hr, r.hr);
    EXPECT_EQ(o.out, "");
    VariantClear(&src);
    if (FAILED(r.hr)) {
      EXPECT_TRUE(host::same_bytes(dst, pattern()));
      continue;
    }
    ASSERT_EQ(dst.vt, r.to);
    Value got = value_of(dst);
    EXPECT_EQ(got.i, r.want.i);
    EXPECT_EQ(got.u, r.want.u);
    if (std::isnan(r.want.d))
      EXPECT_TRUE(std::isnan(got.d));
    else
      EXPECT_EQ(got.d, r.want.d);
    VARIANT kept = pattern();
    const size_t w = width_of(r.to);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&dst.llVal) + w,
                          reinterpret_cast<const char*>(&kept.llVal) + w, 8 - w),
              0)
        << "wrote past the width";
    EXPECT_EQ(dst.wReserved1, kept.wReserved1);
    EXPECT_EQ(dst.wReserved3, kept.wReserved3);
  }
}

Value i(long long x) { return {x, 0, 0}; }
Value u(unsigned long long x) { return {0, x, 0}; }
Value d(double x) { return {0, 0, x}; }
const Value kNone = {0, 0, 0};

TEST(PortingConvert, NumbersToIntegers) {
  const long kTwo32 = 4294967296l;
  check_rows({
      // A real rounds to the nearest integer, a half to the even one.
      {"2.5 -> 2", make_r8(2.5), VT_I4, S_OK, i(2)},
      {"3.5 -> 4", make_r8(3.5), VT_I4, S_OK, i(4)},
      {"-2.5 -> -2", make_r8(-2.5), VT_I4, S_OK, i(-2)},
      {"-3.5 -> -4", make_r8(-3.5), VT_I4, S_OK, i(-4)},
      {"2.6 -> 3", make_r8(2.6), VT_I4, S_OK, i(3)},
      {"-2.4 -> -2", make_r8(-2.4), VT_I4, S_OK, i(-2)},
      {"0.5 -> 0", make_r8(0.5), VT_I2, S_OK, i(0)},
      {"r4 1.5 -> 2", make_r4(1.5f), VT_I2, S_OK, i(2)},
      {"date rounds as its double", make_date(36585.5), VT_I4, S_OK, i(36586)},
      {"date half to even", make_date(36586.5), VT_I4, S_OK, i(36586)},
      // Rounded first, then held against the range.
      {"i4 top rounds in", make_r8(2147483647.4), VT_I4, S_OK, i(INT_MAX)},
      {"i4 top rounds out", make_r8(2147483647.5), VT_I4, DISP_E_OVERFLOW, kNone},
      {"i4 bottom half goes to even", make_r8(-2147483648.5), VT_I4, S_OK, i(INT_MIN)},
      {"i4 below bottom", make_r8(-2147483649.0), VT_I4, DISP_E_OVERFLOW, kNone},
      {"ui1 255.5 rounds to 256", make_r8(255.5), VT_UI1, DISP_E_OVERFLOW, kNone},
      {"ui1 254.5 rounds to 254", make_r8(254.5), VT_UI1, S_OK, u(254)},
      {"ui1 -0.4 rounds to 0", make_r8(-0.4), VT_UI1, S_OK, u(0)},
      {"ui8 from 1e19", make_r8(1e19), VT_UI8, S_OK, u(10000000000000000000ull)},
      {"ui8 2^64 out", make_r8(18446744073709551616.0), VT_UI8, DISP_E_OVERFLOW, kNone},
      {"i8 from r4", make_r4(-7.5f), VT_I8, S_OK, i(-8)},
      {"nan fits nothing", make_r8(kNaN), VT_I4, DISP_E_OVERFLOW, kNone},
      {"inf fits nothing", make_r8(kInf), VT_I2, DISP_E_OVERFLOW, kNone},
      {"5e9 is beyond 32 bits", make_r8(5e9), VT_I4, DISP_E_OVERFLOW, kNone},
      // Integers keep their value when it fits, and overflow when it does not.
      {"i4 holding 2^32 to i2", make_i4(kTwo32), VT_I2, DISP_E_OVERFLOW, kNone},
      {"i4 holding 2^32 to int", make_i4(kTwo32), VT_INT, DISP_E_OVERFLOW, kNone},
      {"i4 holding 2^32 to ui4", make_i4(kTwo32), VT_UI4, DISP_E_OVERFLOW, kNone},
      {"i4 2^32-1 to ui4", make_i4(kTwo32 - 1), VT_UI4, S_OK, u(4294967295u)},
      {"i4 to ui1", make_i4(200), VT_UI1, S_OK, u(200)},
      {"i4 to ui1 out", make_i4(256), VT_UI1, DISP_E_OVERFLOW, kNone},
      {"i4 -1 to ui1 out", make_i4(-1), VT_UI1, DISP_E_OVERFLOW, kNone},
      {"i4 -128 to i1", make_i4(-128), VT_I1, S_OK, i(-128)},
      {"i4 128 to i1 out", make_i4(128), VT_I1, DISP_E_OVERFLOW, kNone},
      {"i2 -1 to ui2 out", make_i2(-1), VT_UI2, DISP_E_OVERFLOW, kNone},
      {"i2 to i4, all 8 bytes", make_i2(-300), VT_I4, S_OK, i(-300)},
      {"ui1 255 to i1 out", make_ui1(255), VT_I1, DISP_E_OVERFLOW, kNone},
      {"ui8 2^63-1 to i8", make_ui8(LLONG_MAX), VT_I8, S_OK, i(LLONG_MAX)},
      {"ui8 2^63 to i8 out", make_ui8(1ull << 63), VT_I8, DISP_E_OVERFLOW, kNone},
      {"i8 -1 to ui8 out", make_i8(-1), VT_UI8, DISP_E_OVERFLOW, kNone},
      {"i8 to int", make_i8(-2147483648ll), VT_INT, S_OK, i(INT_MIN)},
      {"i8 to uint", make_i8(4294967295ll), VT_UINT, S_OK, u(4294967295u)},
      // VARIANT_TRUE is -1; as -1 it fits no unsigned type.
      {"true to i4", make_bool(VARIANT_TRUE), VT_I4, S_OK, i(-1)},
      {"true to i2", make_bool(VARIANT_TRUE), VT_I2, S_OK, i(-1)},
      {"false to ui1", make_bool(VARIANT_FALSE), VT_UI1, S_OK, u(0)},
      {"true to ui1 out", make_bool(VARIANT_TRUE), VT_UI1, DISP_E_OVERFLOW, kNone},
      // VT_EMPTY is zero.
      {"empty to i2", make(VT_EMPTY), VT_I2, S_OK, i(0)},
      {"empty to ui8", make(VT_EMPTY), VT_UI8, S_OK, u(0)},
  });
}

TEST(PortingConvert, NumbersToRealsDatesAndBooleans) {
  check_rows({
      // Integers become the nearest real.
      {"i4 to r8", make_i4(7), VT_R8, S_OK, d(7.0)},
      {"i4 holding 2^32 to r8", make_i4(4294967296l), VT_R8, S_OK, d(4294967296.0)},
      {"ui8 max to r8", make_ui8(ULLONG_MAX), VT_R8, S_OK, d(18446744073709551616.0)},
      {"i4 2^24+1 to r4", make_i4(16777217), VT_R4, S_OK, d(16777216.0)},
      {"true to r8", make_bool(VARIANT_TRUE), VT_R8, S_OK, d(-1.0)},
      {"r4 to r8 exactly", make_r4(0.1f), VT_R8, S_OK, d(static_cast<double>(0.1f))},
      // To VT_R4: the nearest float; beyond the float range an overflow.
      {"r8 0.1 to r4", make_r8(0.1), VT_R4, S_OK, d(static_cast<double>(0.1f))},
      {"r8 1e39 to r4 out", make_r8(1e39), VT_R4, DISP_E_OVERFLOW, kNone},
      {"r8 -1e39 to r4 out", make_r8(-1e39), VT_R4, DISP_E_OVERFLOW, kNone},
      {"r8 FLT_MAX to r4", make_r8(FLT_MAX), VT_R4, S_OK, d(FLT_MAX)},
      {"r8 inf to r4", make_r8(kInf), VT_R4, S_OK, d(kInf)},
      {"r8 nan to r4", make_r8(kNaN), VT_R4, S_OK, d(kNaN)},
      // A date is its day count, both ways, from 1 January 100 to 31 December 9999.
      {"date to r8", make_date(36585.5), VT_R8, S_OK, d(36585.5)},
      {"r8 to date", make_r8(36585.25), VT_DATE, S_OK, d(36585.25)},
      {"i4 to date", make_i4(2), VT_DATE, S_OK, d(2.0)},
      {"true to date", make_bool(VARIANT_TRUE), VT_DATE, S_OK, d(-1.0)},
      {"noon of the first day", make_r8(-657434.5), VT_DATE, S_OK, d(-657434.5)},
      {"before the first day", make_r8(-657435.0), VT_DATE, DISP_E_OVERFLOW, kNone},
      {"last second of 9999", make_r8(2958465.99998), VT_DATE, S_OK, d(2958465.99998)},
      {"after 9999", make_r8(2958466.0), VT_DATE, DISP_E_OVERFLOW, kNone},
      {"i4 after 9999", make_i4(3000000), VT_DATE, DISP_E_OVERFLOW, kNone},
      {"nan date", make_r8(kNaN), VT_DATE, DISP_E_OVERFLOW, kNone},
      {"date to r4", make_date(1.5), VT_R4, S_OK, d(1.5)},
      // Zero is false, any other value true.
      {"i4 0 false", make_i4(0), VT_BOOL, S_OK, i(VARIANT_FALSE)},
      {"i4 2 true", make_i4(2), VT_BOOL, S_OK, i(VARIANT_TRUE)},
      {"i4 2^32 true (all 8 bytes read)", make_i4(4294967296l), VT_BOOL, S_OK, i(VARIANT_TRUE)},
      {"ui1 true", make_ui1(1), VT_BOOL, S_OK, i(VARIANT_TRUE)},
      {"r8 0.1 true", make_r8(0.1), VT_BOOL, S_OK, i(VARIANT_TRUE)},
      {"r8 -0.0 false", make_r8(-0.0), VT_BOOL, S_OK, i(VARIANT_FALSE)},
      {"date 0 false", make_date(0.0), VT_BOOL, S_OK, i(VARIANT_FALSE)},
      {"ui8 true", make_ui8(1ull << 40), VT_BOOL, S_OK, i(VARIANT_TRUE)},
  });
}

TEST(PortingConvert, TextToNumbers) {
  check_rows({
      // Number text in the US English form: blanks around it, a sign,
      // thousands separators, a fraction, an exponent.
      {"plain", make_bstr(L"42"), VT_I4, S_OK, i(42)},
      {"blanks and sign", make_bstr(L"  -17 "), VT_I2, S_OK, i(-17)},
      {"thousands", make_bstr(L"1,234,567"), VT_I4, S_OK, i(1234567)},
      {"exponent", make_bstr(L"1.5e3"), VT_I2, S_OK, i(1500)},
      {"fraction rounds half to even", make_bstr(L"2.5"), VT_I4, S_OK, i(2)},
      {"fraction rounds", make_bstr(L"12345.67"), VT_I4, S_OK, i(12346)},
      {"r4", make_bstr(L"0.1"), VT_R4, S_OK, d(static_cast<double>(0.1f))},
      {"ui8 max exactly", make_bstr(L"18446744073709551615"), VT_UI8, S_OK, u(ULLONG_MAX)},
      {"negative text to ui8", make_bstr(L"-9223372036854775808"), VT_UI8, DISP_E_OVERFLOW, kNone},
      {"ui8 above max", make_bstr(L"18446744073709551616"), VT_UI8, DISP_E_OVERFLOW, kNone},
      {"i4 beyond 32 bits", make_bstr(L"5000000000"), VT_I4, DISP_E_OVERFLOW, kNone},
      {"i2 out", make_bstr(L"40000"), VT_I2, DISP_E_OVERFLOW, kNone},
      {"ui1 negative", make_bstr(L"-1"), VT_UI1, DISP_E_OVERFLOW, kNone},
      {"beyond any double", make_bstr(L"1e999"), VT_R4, DISP_E_OVERFLOW, kNone},
      {"below any double", make_bstr(L"1e-999"), VT_I4, S_OK, i(0)},
      // Text that is no number.
      {"letters", make_bstr(L"abc"), VT_I4, DISP_E_TYPEMISMATCH, kNone},
      {"empty text", make_bstr(L""), VT_I4, DISP_E_TYPEMISMATCH, kNone},
      {"trailing letters", make_bstr(L"12abc"), VT_I2, DISP_E_TYPEMISMATCH, kNone},
      {"two signs", make_bstr(L"--1"), VT_I4, DISP_E_TYPEMISMATCH, kNone},
      {"exponent without digits", make_bstr(L"1e"), VT_I4, DISP_E_TYPEMISMATCH, kNone},
      {"leading separator", make_bstr(L",5"), VT_I4, DISP_E_TYPEMISMATCH, kNone},
      {"a word is no number", make_bstr(L"True"), VT_I4, DISP_E_TYPEMISMATCH, kNone},
      {"text is no object", make_bstr(L"1"), VT_DISPATCH, DISP_E_TYPEMISMATCH, kNone},
      // Where the exact reader refuses the text.
      {"r8 letters", make_bstr(L"abc"), VT_R8, DISP_E_TYPEMISMATCH, kNone},
      {"r8 empty", make_bstr(L""), VT_R8, DISP_E_TYPEMISMATCH, kNone},
      {"i8 from a fraction alone", make_bstr(L"+.5"), VT_I8, S_OK, i(0)},
      {"i8 from .7", make_bstr(L".7"), VT_I8, S_OK, i(1)},
      {"no date", make_bstr(L"no date"), VT_DATE, DISP_E_TYPEMISMATCH, kNone},
      // Where the exact reader succeeds, its answer stands.
      {"exact i8 truncates", make_bstr(L"12.7"), VT_I8, S_OK, i(12)},
      {"exact r8 reads a prefix", make_bstr(L" 12.5abc"), VT_R8, S_OK, d(12.5)},
      // To VT_BOOL: the words, else a number that is zero or not.
      {"exact word", make_bstr(L"TRUE"), VT_BOOL, S_OK, i(VARIANT_TRUE)},
      {"'1' true", make_bstr(L"1"), VT_BOOL, S_OK, i(VARIANT_TRUE)},
      {"'-1' true", make_bstr(L"-1"), VT_BOOL, S_OK, i(VARIANT_TRUE)},
      {"'0.0' false", make_bstr(L"0.0"), VT_BOOL, S_OK, i(VARIANT_FALSE)},
      {"'yes' no boolean", make_bstr(L"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, kNone},
      {"'' no boolean", make_bstr(L""), VT_BOOL, DISP_E_TYPEMISMATCH, kNone},
  });
}

TEST(PortingConvert, NumbersToText) {
  struct TextRow {
    const char* rule;
    VARIANT src;
    const wchar_t* want;
  };
  const std::vector<TextRow> rows = {
      // Integers in decimal, as "%d" and "%u" write them.
      {"i2 min", make_i2(-32768), L"-32768"},
      {"i1", of(VT_I1, 0x80), L"-128"},
      {"ui2 max", of(VT_UI2, 0xFFFF), L"65535"},
      {"ui4 max", of(VT_UI4, 0xFFFFFFFFu), L"4294967295"},
      {"int", of(VT_INT, 0x80000000u), L"-2147483648"},
      {"uint", of(VT_UINT, 0x80000000u), L"2147483648"},
      // VT_R4 with the seven digits a float holds, not the double's noise.
      {"r4 0.1", make_r4(0.1f), L"0.1"},
      {"r4 2^24", make_r4(16777216.0f), L"1.677722e+07"},
      {"r4 1234567", make_r4(1234567.0f), L"1234567"},
      {"r4 1.5e10", make_r4(1.5e10f), L"1.5e+10"},
      {"r4 -0.25", make_r4(-0.25f), L"-0.25"},
      {"r4 inf", make_r4(std::numeric_limits<float>::infinity()), L"inf"},
  };
  for (const TextRow& r : rows) {
    SCOPED_TRACE(r.rule);
    VARIANT dst = pattern();
    Outcome o = change(&dst, &r.src, VT_BSTR);
    EXPECT_EQ(o.hr, S_OK);
    EXPECT_EQ(o.out, "");
    ASSERT_EQ(dst.vt, VT_BSTR);
    EXPECT_EQ(host::text(dst), r.want);
    VariantClear(&dst);
  }
}

TEST(PortingConvert, NullAndObjectTargets) {
  // VT_NULL is no value of any type; a number or a date is no object.
  const VARTYPE kTargets[] = {VT_I2,   VT_I4,   VT_I8,   VT_UI1,  VT_R4,      VT_R8,
                              VT_DATE, VT_BOOL, VT_BSTR, VT_UINT, VT_DISPATCH};
  for (VARTYPE to : kTargets) {
    SCOPED_TRACE(to);
    VARIANT src = make(VT_NULL);
    VARIANT dst = pattern();
    Outcome o = change(&dst, &src, to);
    EXPECT_EQ(o.hr, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(host::same_bytes(dst, pattern()));
  }
  for (VARIANT src : {make_i4(1), make_r8(1.0), make_date(1.0), make_bool(VARIANT_TRUE)}) {
    SCOPED_TRACE(src.vt);
    VARIANT dst = pattern();
    Outcome o = change(&dst, &src, VT_DISPATCH);
    EXPECT_EQ(o.hr, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(host::same_bytes(dst, pattern()));
  }
}

TEST(PortingConvert, CasesLeftUncoveredStillReport) {
  struct Left {
    const char* why;
    VARIANT src;
    VARTYPE to;
  };
  const std::vector<Left> rows = {
      {"hexadecimal text form", make_bstr(L"&H10"), VT_I4},
      {"to VT_NULL", make_i4(1), VT_NULL},
      {"VT_NULL to VT_EMPTY", make(VT_NULL), VT_EMPTY},
      {"VT_EMPTY to VT_DISPATCH", make(VT_EMPTY), VT_DISPATCH},
      {"a type outside the set", of(VT_ERROR, 5), VT_I4},
      {"a target outside the set", make_i4(1), VT_VARIANT},
  };
  for (const Left& r : rows) {
    SCOPED_TRACE(r.why);
    VARIANT src = r.src;
    VARIANT dst = pattern();
    Outcome o = change(&dst, &src, r.to);
    EXPECT_EQ(o.hr, E_INVALIDARG);
    EXPECT_EQ(o.out, pair_report(src.vt, r.to));
    EXPECT_TRUE(host::same_bytes(dst, pattern()));
    VariantClear(&src);
  }
}

TEST(PortingConvert, AlphaBool) {
  // VARIANT_ALPHABOOL: a boolean becomes "True" or "False" (any nonzero is true).
  struct FlagRow {
    const char* rule;
    VARIANT src;
    unsigned short flags;
    const wchar_t* want;
  };
  const std::vector<FlagRow> rows = {
      {"true", make_bool(VARIANT_TRUE), VARIANT_ALPHABOOL, L"True"},
      {"false", make_bool(VARIANT_FALSE), VARIANT_ALPHABOOL, L"False"},
      {"nonzero is true", make_bool(1), VARIANT_ALPHABOOL, L"True"},
      {"with other flags", make_bool(VARIANT_TRUE), VARIANT_ALPHABOOL | VARIANT_NOUSEROVERRIDE,
       L"True"},
      // Without the flag the exact number form stands; the flag leaves numbers alone.
      {"no flag", make_bool(VARIANT_TRUE), 0, L"-1"},
      {"another flag", make_bool(VARIANT_TRUE), VARIANT_NOUSEROVERRIDE, L"-1"},
      {"numbers untouched", make_i4(5), VARIANT_ALPHABOOL, L"5"},
  };
  for (const FlagRow& r : rows) {
    SCOPED_TRACE(r.rule);
    VARIANT dst = pattern();
    Outcome o = change(&dst, &r.src, VT_BSTR, r.flags);
    EXPECT_EQ(o.hr, S_OK);
    EXPECT_EQ(o.out, "");
    ASSERT_EQ(dst.vt, VT_BSTR);
    EXPECT_EQ(host::text(dst), r.want);
    VariantClear(&dst);
  }
  // And back: the words read as booleans under the flag too.
  VARIANT text = make_bstr(L"False");
  VARIANT dst = pattern();
  EXPECT_EQ(change(&dst, &text, VT_BOOL, VARIANT_ALPHABOOL).hr, S_OK);
  EXPECT_EQ(dst.vt, VT_BOOL);
  EXPECT_EQ(dst.boolVal, VARIANT_FALSE);
  VariantClear(&text);
}

TEST(PortingConvert, ObjectsGiveTheirDefaultValue) {
  struct ObjRow {
    const char* rule;
    VARIANT answer;
    HRESULT invoke_hr;
    VARTYPE to;
    unsigned short flags;
    HRESULT hr;
    Value want;
    int invokes;
  };
  const std::vector<ObjRow> rows = {
      {"to i4", make_i4(7), S_OK, VT_I4, 0, S_OK, i(7), 1},
      {"to r8", make_i4(7), S_OK, VT_R8, 0, S_OK, d(7.0), 1},
      {"to bool", make_bstr(L"True"), S_OK, VT_BOOL, 0, S_OK, i(VARIANT_TRUE), 1},
      {"value converted by the rules", make_r8(2.5), S_OK, VT_I2, 0, S_OK, i(2), 1},
      {"value out of range", make_i4(300), S_OK, VT_UI1, 0, DISP_E_OVERFLOW, kNone, 1},
      {"failing call keeps its code", make(VT_EMPTY), DISP_E_MEMBERNOTFOUND, VT_I4, 0,
       DISP_E_MEMBERNOTFOUND, kNone, 1},
      // VARIANT_NOVALUEPROP: the object is not asked, so it is no value.
      {"novalueprop", make_i4(7), S_OK, VT_I4, VARIANT_NOVALUEPROP, DISP_E_TYPEMISMATCH, kNone, 0},
      {"novalueprop to text", make_i4(7), S_OK, VT_BSTR, VARIANT_NOVALUEPROP, DISP_E_TYPEMISMATCH,
       kNone, 0},
  };
  for (const ObjRow& r : rows) {
    SCOPED_TRACE(r.rule);
    StubDispatch p;
    p.answer = r.answer;
    p.answer_hr = r.invoke_hr;
    VARIANT src = p.held();
    VARIANT dst = pattern();
    Outcome o = change(&dst, &src, r.to, r.flags);
    EXPECT_EQ(o.hr, r.hr);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(p.invokes, r.invokes);
    if (r.invokes) {
      // Asked as the exact runtime asks for an object's text.
      EXPECT_EQ(p.dispid, DISPID_VALUE);
      EXPECT_EQ(std::memcmp(&p.riid, &IID_NULL, sizeof(GUID)), 0);
      EXPECT_EQ(p.lcid, 0u);
      EXPECT_EQ(p.flags, DISPATCH_METHOD);
      EXPECT_TRUE(p.params_empty);
      EXPECT_NE(p.result, &dst);
    }
    if (SUCCEEDED(r.hr)) {
      ASSERT_EQ(dst.vt, r.to);
      Value got = value_of(dst);
      EXPECT_EQ(got.i, r.want.i);
      EXPECT_EQ(got.d, r.want.d);
    } else {
      EXPECT_TRUE(host::same_bytes(dst, pattern()));
    }
    EXPECT_EQ(p.refs, 2u) << "the source keeps its reference";
    VariantClear(&src);
  }
}

TEST(PortingConvert, InPlaceAndByReference) {
  // In place, the source's string or object goes once the new value exists.
  VARIANT text = make_bstr(L"1,000");
  ASSERT_EQ(change(&text, &text, VT_I4).hr, S_OK);
  EXPECT_EQ(text.vt, VT_I4);
  EXPECT_EQ(text.lVal, 1000);

  StubDispatch p;
  p.answer = make_i4(9);
  VARIANT obj = p.held();
  ASSERT_EQ(change(&obj, &obj, VT_R8).hr, S_OK);
  EXPECT_EQ(obj.vt, VT_R8);
  EXPECT_EQ(obj.dblVal, 9.0);
  EXPECT_EQ(p.refs, 1u) << "the converted object's reference is released";

  // A refused conversion in place leaves the source as it was.
  VARIANT big = make_r8(1e10);
  EXPECT_EQ(change(&big, &big, VT_I4).hr, DISP_E_OVERFLOW);
  EXPECT_EQ(big.vt, VT_R8);
  EXPECT_EQ(big.dblVal, 1e10);

  // A reference is read through; converting into its referent replaces it.
  VARIANT target = make_r8(2.5);
  VARIANT ref = make_ref(&target);
  VARIANT dst = pattern();
  ASSERT_EQ(change(&dst, &ref, VT_I2).hr, S_OK);
  EXPECT_EQ(dst.vt, VT_I2);
  EXPECT_EQ(dst.iVal, 2);
  VARIANT words = make_bstr(L"12");
  VARIANT ref_words = make_ref(&words);
  ASSERT_EQ(change(&words, &ref_words, VT_UI2).hr, S_OK);
  EXPECT_EQ(words.vt, VT_UI2);
  EXPECT_EQ(words.uiVal, 12);
}

}  // namespace
