// VariantChangeType seen from a host: every rule of the conversion table with
// its values and widths, the report for every pair without a rule, the text
// forms byte for byte, in-place conversion, BYREF unwrapping and the
// default-member call of an object.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "support/report_line.h"
#include "support/stub_dispatch.h"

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

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A destination that owns nothing, with a different byte in every position so
// that a rule writing more than its width, or touching the reserved words,
// shows in a byte comparison.
VARIANT pattern() {
  VARIANT v = make(VT_I8);
  v.wReserved1 = 0xA1A1;
  v.wReserved2 = 0xB2B2;
  v.wReserved3 = 0xC3C3;
  v.ullVal = 0x8877665544332211ull;
  return v;
}

// Sources carry junk in their reserved words, and the narrow ones in the unused
// value bytes, so that reading past a width or copying the words shows.
VARIANT noisy(VARIANT v) {
  v.wReserved1 = 0xD1D1;
  v.wReserved2 = 0xD2D2;
  v.wReserved3 = 0xD3D3;
  return v;
}
VARIANT noisy_ui1(unsigned char b) {
  VARIANT v = noisy(make(VT_UI1));
  v.ullVal = 0xEEEEEEEEEEEEEE00ull | b;
  return v;
}
VARIANT noisy_bool(unsigned short b) {
  VARIANT v = noisy(make(VT_BOOL));
  v.ullVal = 0xEEEEEEEEEEEE0000ull | b;
  return v;
}

struct Outcome {
  HRESULT hr;
  std::string out;  // stdout, line numbers masked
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

// Bytes of the value field each target writes: VT_UI1 one, VT_BOOL two, the
// rest all eight.
size_t width_of(VARTYPE vt) { return vt == VT_UI1 ? 1 : vt == VT_BOOL ? 2 : 8; }

// The destination expected after a converting rule: the pattern with the new
// vt and the first width_of(vt) value bytes of want.
VARIANT converted(VARTYPE vt, const VARIANT& want) {
  VARIANT v = pattern();
  v.vt = vt;
  std::memcpy(&v.llVal, &want.llVal, width_of(vt));
  return v;
}

std::string hex(const VARIANT& v) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&v);
  std::string s;
  char b[4];
  for (size_t i = 0; i < sizeof v; ++i) {
    std::snprintf(b, sizeof b, i == 8 ? "| %02x" : "%02x ", p[i]);
    s += b;
  }
  return s;
}

// The pairs the table converts; every other pair of different types reports.
const std::set<std::pair<VARTYPE, VARTYPE>> kRules = {
    {VT_EMPTY, VT_BSTR},    {VT_I4, VT_BSTR},    {VT_R8, VT_BSTR},   {VT_DATE, VT_BSTR},
    {VT_DISPATCH, VT_BSTR}, {VT_BOOL, VT_BSTR},  {VT_UI1, VT_BSTR},  {VT_I8, VT_BSTR},
    {VT_UI8, VT_BSTR},      {VT_EMPTY, VT_BOOL}, {VT_BSTR, VT_BOOL}, {VT_I8, VT_BOOL},
    {VT_EMPTY, VT_R8},      {VT_BSTR, VT_R8},    {VT_I8, VT_R8},     {VT_EMPTY, VT_I8},
    {VT_BSTR, VT_I8},       {VT_I4, VT_I8},      {VT_UI1, VT_I8},    {VT_R8, VT_I8},
    {VT_EMPTY, VT_I4},      {VT_I8, VT_I4},      {VT_EMPTY, VT_UI1}, {VT_I8, VT_UI1},
    {VT_EMPTY, VT_DATE},    {VT_BSTR, VT_DATE},  {VT_I8, VT_DATE},
};

void expect_default_call(const StubDispatch& p, const VARIANT* dst) {
  EXPECT_EQ(p.dispid, DISPID_VALUE);
  EXPECT_EQ(std::memcmp(&p.riid, &IID_NULL, sizeof(GUID)), 0);
  EXPECT_EQ(p.lcid, 0u);
  EXPECT_EQ(p.flags, DISPATCH_METHOD);
  EXPECT_TRUE(p.params_empty);
  EXPECT_EQ(p.result_vt_on_entry, VT_EMPTY);
  EXPECT_NE(p.result, dst) << "the default value goes to a temporary";
  EXPECT_TRUE(p.excep_null);
  EXPECT_TRUE(p.argerr_null);
}

// ---- Converting rules to every target but VT_BSTR, value and width

TEST(Convert, TableToScalarTargets) {
  struct Row {
    const char* what;
    VARIANT src;
    VARTYPE to;
    VARIANT want;  // the member of the target type; only its width counts
  };
  const long long kMin = LLONG_MIN;
  std::vector<Row> rows = {
      // VT_EMPTY gives the zero of every target.
      {"empty->bool", noisy(make(VT_EMPTY)), VT_BOOL, make_bool(VARIANT_FALSE)},
      {"empty->r8", noisy(make(VT_EMPTY)), VT_R8, make_r8(0.0)},
      {"empty->i8", noisy(make(VT_EMPTY)), VT_I8, make_i8(0)},
      {"empty->i4", noisy(make(VT_EMPTY)), VT_I4, make_i4(0)},
      {"empty->ui1", noisy(make(VT_EMPTY)), VT_UI1, make_ui1(0)},
      {"empty->date", noisy(make(VT_EMPTY)), VT_DATE, make_date(0.0)},
      // VT_I8 to the others.
      {"i8 0->bool", noisy(make_i8(0)), VT_BOOL, make_bool(VARIANT_FALSE)},
      {"i8 2->bool", noisy(make_i8(2)), VT_BOOL, make_bool(VARIANT_TRUE)},
      {"i8 2^32->bool", noisy(make_i8(1ll << 32)), VT_BOOL, make_bool(VARIANT_TRUE)},
      {"i8 2^16->bool", noisy(make_i8(1ll << 16)), VT_BOOL, make_bool(VARIANT_TRUE)},
      {"i8 min->bool", noisy(make_i8(kMin)), VT_BOOL, make_bool(VARIANT_TRUE)},
      {"i8 -5->r8", noisy(make_i8(-5)), VT_R8, make_r8(-5.0)},
      {"i8 2^53+1->r8", noisy(make_i8((1ll << 53) + 1)), VT_R8, make_r8(9007199254740992.0)},
      {"i8 max->r8", noisy(make_i8(LLONG_MAX)), VT_R8, make_r8(9223372036854775808.0)},
      {"i8 5e9->i4", noisy(make_i8(5000000000ll)), VT_I4, make_i4(5000000000l)},
      {"i8 -1->i4", noisy(make_i8(-1)), VT_I4, make_i4(-1)},
      {"i8 300->ui1", noisy(make_i8(300)), VT_UI1, make_ui1(44)},
      {"i8 -1->ui1", noisy(make_i8(-1)), VT_UI1, make_ui1(255)},
      {"i8 256->ui1", noisy(make_i8(256)), VT_UI1, make_ui1(0)},
      {"i8 2->date", noisy(make_i8(2)), VT_DATE, make_date(2.0)},
      {"i8 -693899->date", noisy(make_i8(-693899)), VT_DATE, make_date(-693899.0)},
      // To VT_I8 from its other sources.
      {"i4 2^32->i8", noisy(make_i4(4294967296l)), VT_I8, make_i8(4294967296ll)},
      {"i4 -1->i8", noisy(make_i4(-1)), VT_I8, make_i8(-1)},
      {"ui1 255->i8 (byte only)", noisy_ui1(255), VT_I8, make_i8(255)},
      {"ui1 0->i8 (byte only)", noisy_ui1(0), VT_I8, make_i8(0)},
      {"r8 2.7->i8", noisy(make_r8(2.7)), VT_I8, make_i8(2)},
      {"r8 -2.7->i8", noisy(make_r8(-2.7)), VT_I8, make_i8(-2)},
      {"r8 0.999->i8", noisy(make_r8(0.999)), VT_I8, make_i8(0)},
      {"r8 largest below 2^63", noisy(make_r8(9223372036854774784.0)), VT_I8,
       make_i8(9223372036854774784ll)},
      {"r8 -2^63", noisy(make_r8(-9223372036854775808.0)), VT_I8, make_i8(kMin)},
      {"r8 2^63", noisy(make_r8(9223372036854775808.0)), VT_I8, make_i8(kMin)},
      {"r8 1e300", noisy(make_r8(1e300)), VT_I8, make_i8(kMin)},
      {"r8 -1e300", noisy(make_r8(-1e300)), VT_I8, make_i8(kMin)},
      {"r8 inf", noisy(make_r8(kInf)), VT_I8, make_i8(kMin)},
      {"r8 -inf", noisy(make_r8(-kInf)), VT_I8, make_i8(kMin)},
      {"r8 nan", noisy(make_r8(kNaN)), VT_I8, make_i8(kMin)},
      // Text, read from the start, trailing text ignored.
      {"'true'->bool", make_bstr(L"true"), VT_BOOL, make_bool(VARIANT_TRUE)},
      {"'TRUE'->bool", make_bstr(L"TRUE"), VT_BOOL, make_bool(VARIANT_TRUE)},
      {"'tRuE'->bool", make_bstr(L"tRuE"), VT_BOOL, make_bool(VARIANT_TRUE)},
      {"'false'->bool", make_bstr(L"false"), VT_BOOL, make_bool(VARIANT_FALSE)},
      {"'FaLsE'->bool", make_bstr(L"FaLsE"), VT_BOOL, make_bool(VARIANT_FALSE)},
      {"' 12.5abc'->r8", make_bstr(L" 12.5abc"), VT_R8, make_r8(12.5)},
      {"'-2.5e3'->r8", make_bstr(L"-2.5e3"), VT_R8, make_r8(-2500.0)},
      {"'.5'->r8", make_bstr(L".5"), VT_R8, make_r8(0.5)},
      {"'-0'->r8", make_bstr(L"-0"), VT_R8, make_r8(-0.0)},
      {"'1,5'->r8 (no locale)", make_bstr(L"1,5"), VT_R8, make_r8(1.0)},
      {"'0x10'->r8", make_bstr(L"0x10"), VT_R8, make_r8(16.0)},
      {"'1e999'->r8", make_bstr(L"1e999"), VT_R8, make_r8(kInf)},
      {"'-infinity'->r8", make_bstr(L"-infinity"), VT_R8, make_r8(-kInf)},
      {"'12.7'->i8", make_bstr(L"12.7"), VT_I8, make_i8(12)},
      {"'7 days'->i8", make_bstr(L"7 days"), VT_I8, make_i8(7)},
      {"' +42'->i8", make_bstr(L" +42"), VT_I8, make_i8(42)},
      {"'010'->i8 (base 10)", make_bstr(L"010"), VT_I8, make_i8(10)},
      {"'0x10'->i8 (base 10)", make_bstr(L"0x10"), VT_I8, make_i8(0)},
      {"'9223372036854775807'->i8", make_bstr(L"9223372036854775807"), VT_I8, make_i8(LLONG_MAX)},
      {"'-9223372036854775808'->i8", make_bstr(L"-9223372036854775808"), VT_I8, make_i8(kMin)},
      {"'99999999999999999999'->i8", make_bstr(L"99999999999999999999"), VT_I8, make_i8(LLONG_MAX)},
      {"'-99999999999999999999'->i8", make_bstr(L"-99999999999999999999"), VT_I8, make_i8(kMin)},
      {"'2000-02-29'->date", make_bstr(L"2000-02-29"), VT_DATE, make_date(36585.0)},
      {"'2000/02/29 12:00:00'->date", make_bstr(L"2000/02/29 12:00:00"), VT_DATE,
       make_date(36585.5)},
      {"'2000/02/29xyz'->date", make_bstr(L"2000/02/29xyz"), VT_DATE, make_date(36585.0)},
      {"'2020/05/06 12'->date", make_bstr(L"2020/05/06 12"), VT_DATE, make_date(43957.0)},
      {"'12:00:00'->date", make_bstr(L"12:00:00"), VT_DATE, make_date(0.5)},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.what);
    const VARIANT before = r.src;
    VARIANT dst = pattern();
    Outcome o = change(&dst, &r.src, r.to);
    EXPECT_EQ(o.hr, S_OK);
    EXPECT_EQ(o.out, "");
    const VARIANT want = converted(r.to, r.want);
    EXPECT_TRUE(host::same_bytes(dst, want)) << hex(dst) << "\nwant " << hex(want);
    EXPECT_TRUE(host::same_bytes(r.src, before)) << "the source is read only";
    VariantClear(&r.src);
  }
}

// ---- Text forms, byte for byte

void expect_text(const char* what, VARIANT src, const std::wstring& want) {
  SCOPED_TRACE(what);
  VARIANT dst = pattern();
  Outcome o = change(&dst, &src, VT_BSTR);
  EXPECT_EQ(o.hr, S_OK);
  EXPECT_EQ(o.out, "");
  ASSERT_EQ(dst.vt, VT_BSTR);
  EXPECT_EQ(dst.wReserved1, 0xA1A1);
  EXPECT_EQ(dst.wReserved2, 0xB2B2);
  EXPECT_EQ(dst.wReserved3, 0xC3C3);
  ASSERT_NE(dst.bstrVal, nullptr);
  EXPECT_EQ(host::text(dst), want);
  VariantClear(&dst);
}

TEST(Convert, IntegerText) {
  struct Row {
    const char* what;
    VARIANT src;
    const wchar_t* want;
  } rows[] = {
      {"i8 -5", noisy(make_i8(-5)), L"-5"},
      {"i8 0", noisy(make_i8(0)), L"0"},
      {"i8 max", noisy(make_i8(LLONG_MAX)), L"9223372036854775807"},
      {"i8 min", noisy(make_i8(LLONG_MIN)), L"-9223372036854775808"},
      {"i4 2^32-1 in 8 bytes", noisy(make_i4(4294967295l)), L"4294967295"},
      {"i4 -1", noisy(make_i4(-1)), L"-1"},
      {"i4 min", noisy(make_i4(LONG_MIN)), L"-9223372036854775808"},
      {"ui8 max", noisy(make_ui8(ULLONG_MAX)), L"18446744073709551615"},
      {"ui8 2^63", noisy(make_ui8(1ull << 63)), L"9223372036854775808"},
      {"ui1 255", noisy_ui1(255), L"255"},
      {"ui1 0", noisy_ui1(0), L"0"},
      {"bool true", noisy_bool(0xFFFF), L"-1"},
      {"bool false", noisy_bool(0), L"0"},
      {"bool 1", noisy_bool(1), L"1"},
      {"bool 0x8000", noisy_bool(0x8000), L"-32768"},
  };
  for (const Row& r : rows) expect_text(r.what, r.src, r.want);
}

TEST(Convert, RealText) {
  struct Row {
    double x;
    const wchar_t* want;
  } rows[] = {
      {0.1, L"0.1"},
      {10.0, L"10"},
      {0.5, L"0.5"},
      {-2.5, L"-2.5"},
      {123456.0, L"123456"},
      {999999.5, L"1e+06"},
      {1234567.0, L"1.23457e+06"},
      {123456789.0, L"1.23457e+08"},
      {1e20, L"1e+20"},
      {0.0001, L"0.0001"},
      {0.00001, L"1e-05"},
      {1e-300, L"1e-300"},
      {std::numeric_limits<double>::max(), L"1.79769e+308"},
      {std::numeric_limits<double>::denorm_min(), L"4.94066e-324"},
      {0.0, L"0"},
      {-0.0, L"-0"},
      {kInf, L"inf"},
      {-kInf, L"-inf"},
      {kNaN, L"nan"},
      {-kNaN, L"-nan"},
  };
  for (const Row& r : rows) {
    char what[64];
    std::snprintf(what, sizeof what, "r8 %.17g", r.x);
    expect_text(what, noisy(make_r8(r.x)), r.want);
  }
}

TEST(Convert, DateText) {
  const double sec = 1.0 / 86400;
  struct Row {
    double d;
    const wchar_t* want;
  } rows[] = {
      // Time alone inside the first day, date alone on a midnight, else both.
      {0.0, L"00:00:00"},
      {-0.0, L"00:00:00"},
      {0.5, L"12:00:00"},
      {0.75, L"18:00:00"},
      {1.0, L"1899/12/31"},
      {36585.0, L"2000/02/29"},
      {36585.5, L"2000/02/29 12:00:00"},
      {-0.5, L"1899/12/29 12:00:00"},
      {-0.25, L"1899/12/29 18:00:00"},
      {-1.0, L"1899/12/29"},
      {-1.25, L"1899/12/28 18:00:00"},
      {-693899.0, L"0000/03/01"},
      {2958465.0, L"9999/12/31"},
      {2958465.5, L"9999/12/31 12:00:00"},
      // The nearest whole second decides, before the shape is chosen.
      {0.5 - 0.4 * sec, L"12:00:00"},
      {0.5 + 0.4 * sec, L"12:00:00"},
      {0.5 + 0.6 * sec, L"12:00:01"},
      {1.0 - 0.6 * sec, L"23:59:59"},
      {0.99999999, L"1899/12/31"},
      {-0.000001, L"00:00:00"},
      {36585.0 - 0.4 * sec, L"2000/02/29"},
      {36585.0 + 0.6 * sec, L"2000/02/29 00:00:01"},
      {2958465.99999, L"9999/12/31 23:59:59"},
      {-693899.0000001, L"0000/03/01"},
  };
  for (const Row& r : rows) {
    char what[64];
    std::snprintf(what, sizeof what, "date %.17g", r.d);
    expect_text(what, noisy(make_date(r.d)), r.want);
  }

  // Text read as a date prints back as the same text, to the second.
  for (const wchar_t* s : {L"2000/01/01 12:34:56", L"1999/12/31 23:59:59", L"2024/02/29"}) {
    VARIANT text = make_bstr(s);
    VARIANT date = make(VT_EMPTY);
    ASSERT_EQ(VariantChangeType(&date, &text, 0, VT_DATE), S_OK);
    expect_text("round trip", date, s);
    VariantClear(&text);
  }
}

TEST(Convert, DateOutsideItsRangeFailsQuietly) {
  const double rows[] = {kNaN,          -kNaN,     kInf, -kInf, 2958466.0, 2958465.999999,
                         -693899.00001, -693900.0, 1e20, -1e20, 1e300,     -1e300};
  for (double d : rows) {
    SCOPED_TRACE(d);
    const VARIANT src = make_date(d);
    VARIANT dst = pattern();
    Outcome o = change(&dst, &src, VT_BSTR);
    EXPECT_EQ(o.hr, E_INVALIDARG);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(host::same_bytes(dst, pattern())) << hex(dst);
  }
}

TEST(Convert, EmptyAndStringText) {
  expect_text("empty", noisy(make(VT_EMPTY)), L"");

  // The same-type copy keeps the whole stored string, zeros included, in a new
  // string, and copies the source record whole.
  VARIANT src = noisy(make(VT_BSTR));
  src.bstrVal = SysAllocStringLen(L"a\0b", 3);
  VARIANT dst = pattern();
  Outcome o = change(&dst, &src, VT_BSTR);
  EXPECT_EQ(o.hr, S_OK);
  EXPECT_EQ(o.out, "");
  ASSERT_EQ(dst.vt, VT_BSTR);
  EXPECT_NE(dst.bstrVal, src.bstrVal);
  EXPECT_EQ(host::text(dst), std::wstring(L"a\0b", 3));
  EXPECT_EQ(dst.wReserved1, 0xD1D1);
  VariantClear(&dst);
  VariantClear(&src);

  VARIANT null_src = make(VT_BSTR);
  dst = pattern();
  EXPECT_EQ(change(&dst, &null_src, VT_BSTR).hr, S_OK);
  EXPECT_EQ(dst.vt, VT_BSTR);
  EXPECT_EQ(dst.bstrVal, nullptr);
}

// ---- Text that does not read: E_INVALIDARG, no report, nothing written

TEST(Convert, UnreadableTextFailsQuietly) {
  QUIRE_EXACT_PROFILE_ONLY();
  struct Row {
    const wchar_t* text;  // nullptr: a VT_BSTR with a null bstrVal, read as ""
    VARTYPE to;
  } rows[] = {
      {L"yes", VT_BOOL},   {L"-1", VT_BOOL},    {L"1", VT_BOOL},    {L" true", VT_BOOL},
      {L"true ", VT_BOOL}, {L"truex", VT_BOOL}, {L"", VT_BOOL},     {nullptr, VT_BOOL},
      {L"abc", VT_R8},     {L"", VT_R8},        {L" ", VT_R8},      {L".", VT_R8},
      {L"e5", VT_R8},      {nullptr, VT_R8},    {L"abc", VT_I8},    {L"", VT_I8},
      {L"-", VT_I8},       {L" x1", VT_I8},     {nullptr, VT_I8},   {L"12:34", VT_DATE},
      {L"hello", VT_DATE}, {L"", VT_DATE},      {nullptr, VT_DATE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text ? r.text : L"(null)");
    SCOPED_TRACE(r.to);
    VARIANT src = r.text ? make_bstr(r.text) : make(VT_BSTR);
    const VARIANT before = src;
    VARIANT dst = pattern();
    Outcome o = change(&dst, &src, r.to);
    EXPECT_EQ(o.hr, E_INVALIDARG);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(host::same_bytes(dst, pattern())) << hex(dst);
    EXPECT_TRUE(host::same_bytes(src, before));
    VariantClear(&src);
  }
}

// ---- Same type: a copy of the whole record, for types without rules too

TEST(Convert, SameTypeCopies) {
  long long target = 9;
  VARIANT byref_i8 = noisy(make(VT_BYREF | VT_I8));
  byref_i8.pvarVal = reinterpret_cast<VARIANT*>(&target);
  VARIANT junk2 = noisy(make(2));
  junk2.ullVal = 0x0102030405060708ull;
  const VARIANT rows[] = {
      noisy(make(VT_EMPTY)),
      noisy(make(VT_NULL)),
      noisy(make_i8(-7)),
      noisy(make_i4(1l << 40)),
      noisy(make_r8(0.1)),
      noisy(make_date(2.5)),
      noisy_bool(0x1234),
      noisy_ui1(7),
      noisy(make_ui8(3)),
      junk2,
      byref_i8,
  };
  for (const VARIANT& src : rows) {
    SCOPED_TRACE(src.vt);
    VARIANT dst = pattern();
    Outcome o = change(&dst, &src, src.vt);
    EXPECT_EQ(o.hr, S_OK);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(host::same_bytes(dst, src)) << hex(dst) << "\nwant " << hex(src);
  }
  EXPECT_EQ(target, 9);

  // Owned values are copied independently: an array deeply, an object with a
  // reference of its own.
  SAFEARRAYBOUND bound{2, 0};
  VARIANT arr = make(VT_ARRAY | VT_VARIANT);
  arr.parray = SafeArrayCreate(VT_VARIANT, 1, &bound);
  ASSERT_NE(arr.parray, nullptr);
  VARIANT dst = pattern();
  EXPECT_EQ(change(&dst, &arr, VT_ARRAY | VT_VARIANT).hr, S_OK);
  EXPECT_EQ(dst.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_NE(dst.parray, arr.parray);
  VariantClear(&dst);
  VariantClear(&arr);

  StubDispatch p;
  VARIANT obj = p.held();
  dst = pattern();
  EXPECT_EQ(change(&dst, &obj, VT_DISPATCH).hr, S_OK);
  EXPECT_TRUE(host::same_bytes(dst, obj));
  EXPECT_EQ(p.refs, 3u);
  EXPECT_EQ(p.invokes, 0);
  VariantClear(&dst);
  VariantClear(&obj);
  EXPECT_EQ(p.refs, 1u);
}

// ---- Every pair without a rule: one report line, E_INVALIDARG, nothing written

TEST(Convert, PairsWithoutRuleReport) {
  QUIRE_EXACT_PROFILE_ONLY();
  StubDispatch p;
  p.answer = make_i8(7);
  SAFEARRAYBOUND bound{1, 0};
  long long pointee = 5;
  VARIANT inner = make_i8(5);
  VARIANT middle = make_ref(&inner);

  struct Source {
    VARIANT v;
    VARTYPE seen;  // vt after unwrapping
  };
  std::vector<Source> sources;
  for (VARTYPE vt : {VT_EMPTY, VT_NULL, VT_I4, VT_R8, VT_DATE, VT_BOOL, VT_UI1, VT_I8, VT_UI8}) {
    VARIANT v = noisy(make(vt));
    v.llVal = 1;
    sources.push_back({v, vt});
  }
  // Types the runtime has no rule for at all.
  for (VARTYPE vt : {2, 4, 6, 10, 12, 13, 14, 16, 18, 19, 22, 23, 0xFFF}) {
    VARIANT v = noisy(make(vt));
    v.ullVal = vt == 13 ? 0 : 0x0102030405060708ull;  // 13 holds a pointer
    sources.push_back({v, vt});
  }
  sources.push_back({make_bstr(L"1"), VT_BSTR});
  sources.push_back({p.held(), VT_DISPATCH});
  VARIANT arr = make(VT_ARRAY | VT_VARIANT);
  arr.parray = SafeArrayCreate(VT_VARIANT, 1, &bound);
  sources.push_back({arr, VT_ARRAY | VT_VARIANT});
  VARIANT byref_i8 = make(VT_BYREF | VT_I8);
  byref_i8.pvarVal = reinterpret_cast<VARIANT*>(&pointee);
  sources.push_back({byref_i8, VT_BYREF | VT_I8});                // not unwrapped
  sources.push_back({make_ref(&inner), VT_I8});                   // unwrapped once
  sources.push_back({make_ref(&middle), VT_BYREF | VT_VARIANT});  // once only

  std::vector<VARTYPE> targets;
  const VARTYPE flags[] = {0, 0x1000, VT_ARRAY, VT_BYREF, VT_ARRAY | VT_BYREF};
  const VARTYPE high_bases[] = {36, 64, 65, 66, 67, 68, 69, 70, 71, 72, 0xFFF};
  for (VARTYPE flag : flags) {
    for (VARTYPE base = 0; base < 32; ++base) targets.push_back(flag | base);
    for (VARTYPE base : high_bases) targets.push_back(flag | base);
  }
  targets.push_back(0x8000);
  targets.push_back(0xFFFF);

  std::set<std::pair<VARTYPE, VARTYPE>> converted_pairs;
  for (Source& s : sources) {
    const VARIANT before = s.v;
    for (VARTYPE to : targets) {
      SCOPED_TRACE(testing::Message() << "vt " << s.v.vt << " (seen " << s.seen << ") -> " << to);
      VARIANT dst = pattern();
      Outcome o = change(&dst, &s.v, to);
      EXPECT_TRUE(host::same_bytes(s.v, before));
      if (s.seen == to) {
        EXPECT_EQ(o.hr, S_OK);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(dst.vt, to);
        VariantClear(&dst);
      } else if (kRules.count({s.seen, to})) {
        // Values are checked elsewhere; here only that a rule answers quietly.
        EXPECT_EQ(o.out, "");
        if (SUCCEEDED(o.hr)) {
          converted_pairs.insert({s.seen, to});
          EXPECT_EQ(dst.vt, to);
          VariantClear(&dst);
        } else {
          EXPECT_EQ(o.hr, E_INVALIDARG);
          EXPECT_TRUE(host::same_bytes(dst, pattern())) << hex(dst);
        }
      } else {
        EXPECT_EQ(o.hr, E_INVALIDARG);
        EXPECT_EQ(o.out, pair_report(s.seen, to));
        EXPECT_TRUE(host::same_bytes(dst, pattern())) << hex(dst);
      }
    }
  }
  // Every rule converted, but the two that the text "1" cannot feed.
  std::set<std::pair<VARTYPE, VARTYPE>> fed = kRules;
  fed.erase({VT_BSTR, VT_BOOL});
  fed.erase({VT_BSTR, VT_DATE});
  EXPECT_EQ(converted_pairs, fed);
  EXPECT_EQ(p.invokes, 1) << "only VT_BSTR asks an object for its value";
  for (Source& s : sources) VariantClear(&s.v);
  EXPECT_EQ(p.refs, 1u);
  EXPECT_EQ(pointee, 5);
}

// ---- The destination is the source itself

TEST(Convert, InPlace) {
  // A narrow result keeps the other bytes of the old value.
  VARIANT v = noisy(make_i8(300));
  EXPECT_EQ(change(&v, &v, VT_UI1).hr, S_OK);
  VARIANT want = noisy(make_i8(300));
  want.vt = VT_UI1;
  want.bVal = 44;
  EXPECT_TRUE(host::same_bytes(v, want)) << hex(v);

  // The old string is released once the new value is in (the sanitizer build
  // reports a leak or a double free).
  struct Row {
    const wchar_t* text;
    VARTYPE to;
    VARIANT want;
  } rows[] = {
      {L"42", VT_I8, make_i8(42)},
      {L"2.5", VT_R8, make_r8(2.5)},
      {L"TRUE", VT_BOOL, make_bool(VARIANT_TRUE)},
      {L"2000-02-29", VT_DATE, make_date(36585.0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    VARIANT s = make_bstr(r.text);
    Outcome o = change(&s, &s, r.to);
    EXPECT_EQ(o.hr, S_OK);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(s.vt, r.to);
    EXPECT_EQ(std::memcmp(&s.llVal, &r.want.llVal, width_of(r.to)), 0);
  }

  // A number turned into its text in place: read whole before the text is
  // written over it, short or long.
  for (long long x : {7LL, -42LL, -999LL, 1000LL, -123456789LL}) {
    SCOPED_TRACE(x);
    VARIANT n = make_i8(x);
    ASSERT_EQ(VariantChangeType(&n, &n, 0, VT_BSTR), S_OK);
    ASSERT_EQ(n.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(n.bstrVal), std::to_wstring(x));
    EXPECT_EQ(SysStringLen(n.bstrVal), std::to_wstring(x).size());
    VariantClear(&n);
  }

  // A failing conversion in place leaves the string where it was.
  VARIANT s = make_bstr(L"abc");
  const VARIANT before = s;
  EXPECT_EQ(change(&s, &s, VT_I8).hr, host::kNoNumber);
  EXPECT_EQ(change(&s, &s, VT_I4).out, QUIRE_PORTING_PROFILE ? "" : pair_report(VT_BSTR, VT_I4));
  EXPECT_TRUE(host::same_bytes(s, before));
  EXPECT_EQ(change(&s, &s, VT_BSTR).hr, S_OK);
  EXPECT_TRUE(host::same_bytes(s, before)) << "a copy onto itself changes nothing";
  VariantClear(&s);

  // An object turned into its text in place gives up the reference it held.
  StubDispatch p;
  p.answer = make_i8(7);
  VARIANT obj = p.held();
  EXPECT_EQ(change(&obj, &obj, VT_BSTR).hr, S_OK);
  ASSERT_EQ(obj.vt, VT_BSTR);
  EXPECT_EQ(host::text(obj), L"7");
  EXPECT_EQ(p.invokes, 1);
  EXPECT_EQ(p.refs, 1u);
  VariantClear(&obj);

  // A reference converted onto itself owns nothing: the referenced string
  // stays alive and unchanged.
  VARIANT target = make_bstr(L"5");
  VARIANT ref = make_ref(&target);
  EXPECT_EQ(change(&ref, &ref, VT_I8).hr, S_OK);
  EXPECT_EQ(ref.vt, VT_I8);
  EXPECT_EQ(ref.llVal, 5);
  ASSERT_EQ(target.vt, VT_BSTR);
  EXPECT_EQ(host::text(target), L"5");

  // Converting the referenced VARIANT through its reference is in place too:
  // its string goes once the number is in.
  ref = make_ref(&target);
  EXPECT_EQ(change(&target, &ref, VT_I8).hr, S_OK);
  EXPECT_TRUE(host::same_bytes(ref, make_ref(&target)));
  EXPECT_EQ(target.vt, VT_I8);
  EXPECT_EQ(target.llVal, 5);
}

// ---- BYREF: one level, the source only

TEST(Convert, ByrefOneLevel) {
  VARIANT inner = make_i8(5);
  VARIANT middle = make_ref(&inner);
  VARIANT outer = make_ref(&middle);

  // One level gives the referenced value's conversions.
  expect_text("ref -> i8 5", middle, L"5");
  VARIANT dst = pattern();
  EXPECT_EQ(change(&dst, &middle, VT_R8).hr, S_OK);
  EXPECT_TRUE(host::same_bytes(dst, converted(VT_R8, make_r8(5.0))));
  dst = pattern();
  EXPECT_EQ(change(&dst, &middle, VT_BYREF | VT_VARIANT).out, pair_report(20, 16396));
  EXPECT_TRUE(host::same_bytes(dst, pattern()));

  // Two levels: the first unwrapping meets a reference, which has no rule...
  dst = pattern();
  Outcome o = change(&dst, &outer, VT_BSTR);
  EXPECT_EQ(o.hr, E_INVALIDARG);
  EXPECT_EQ(o.out, pair_report(16396, 8));
  EXPECT_TRUE(host::same_bytes(dst, pattern()));
  // ...but copies as its own type, and converting that copy unwraps again.
  dst = pattern();
  EXPECT_EQ(change(&dst, &outer, VT_BYREF | VT_VARIANT).hr, S_OK);
  EXPECT_TRUE(host::same_bytes(dst, middle));
  VARIANT text = make(VT_EMPTY);
  EXPECT_EQ(change(&text, &dst, VT_BSTR).hr, S_OK);
  EXPECT_EQ(host::text(text), L"5");
  VariantClear(&text);
  EXPECT_TRUE(host::same_bytes(inner, make_i8(5)));

  // A reference to nothing, and null records.
  VARIANT dangling = make_ref(nullptr);
  dst = pattern();
  o = change(&dst, &dangling, VT_BSTR);
  EXPECT_EQ(o.hr, E_INVALIDARG);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(host::same_bytes(dst, pattern()));
  const VARIANT five = make_i8(5);
  EXPECT_EQ(change(nullptr, &five, VT_BSTR).hr, E_INVALIDARG);
  EXPECT_EQ(change(&dst, nullptr, VT_BSTR).hr, E_INVALIDARG);
  EXPECT_TRUE(host::same_bytes(dst, pattern()));
}

// ---- The default member of an object, asked for through Invoke

TEST(Convert, DefaultMemberCall) {
  struct Row {
    const char* what;
    VARIANT answer;
    HRESULT invoke_hr;
    HRESULT want_hr;
    const wchar_t* want;  // nullptr: the destination stays untouched
    std::string out;
  };
  std::vector<Row> rows = {
      {"i8", make_i8(7), S_OK, S_OK, L"7", ""},
      {"string", make_bstr(L"hi there"), S_OK, S_OK, L"hi there", ""},
      {"real", make_r8(1e20), S_OK, S_OK, L"1e+20", ""},
      {"date", make_date(36585.5), S_OK, S_OK, L"2000/02/29 12:00:00", ""},
      {"empty", make(VT_EMPTY), S_OK, S_OK, L"", ""},
      {"success by sign", make_i8(3), S_FALSE, S_OK, L"3", ""},
      {"value without a text form", make(VT_NULL), S_OK, E_INVALIDARG, nullptr,
       pair_report(VT_NULL, VT_BSTR)},
      {"not found", make(VT_EMPTY), DISP_E_MEMBERNOTFOUND, DISP_E_MEMBERNOTFOUND, nullptr, ""},
      {"failure", make(VT_EMPTY), E_FAIL, E_FAIL, nullptr, ""},
  };
  for (Row& r : rows) {
    if (host::left_to_the_porting_rules(r.out)) continue;
    SCOPED_TRACE(r.what);
    StubDispatch p;
    p.answer = r.answer;
    p.answer_hr = r.invoke_hr;
    VARIANT src = p.held();
    VARIANT dst = pattern();
    Outcome o = change(&dst, &src, VT_BSTR);
    EXPECT_EQ(o.hr, r.want_hr);
    EXPECT_EQ(o.out, r.out);
    EXPECT_EQ(p.invokes, 1);
    expect_default_call(p, &dst);
    if (r.want && dst.vt == VT_BSTR) {
      EXPECT_EQ(host::text(dst), r.want);
      VariantClear(&dst);
    } else if (r.want) {
      ADD_FAILURE() << "no text: " << hex(dst);
    } else {
      EXPECT_TRUE(host::same_bytes(dst, pattern())) << hex(dst);
    }
    EXPECT_EQ(p.refs, 2u) << "the source keeps its reference";
    VariantClear(&src);
    EXPECT_EQ(p.refs, 1u);
  }
}

TEST(Convert, DefaultValueThatIsAnObject) {
  struct Row {
    const char* what;
    VARIANT answer;
    HRESULT invoke_hr;
    HRESULT want_hr;
    const wchar_t* want;
  };
  std::vector<Row> rows = {
      {"number", make_i8(42), S_OK, S_OK, L"42"},
      {"failure", make(VT_EMPTY), E_FAIL, E_FAIL, nullptr},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.what);
    StubDispatch inner;
    inner.answer = r.answer;
    inner.answer_hr = r.invoke_hr;
    StubDispatch outer;
    outer.answer = inner.held();
    VARIANT src = outer.held();
    VARIANT dst = pattern();
    Outcome o = change(&dst, &src, VT_BSTR);
    EXPECT_EQ(o.hr, r.want_hr);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(outer.invokes, 1);
    EXPECT_EQ(inner.invokes, 1);
    expect_default_call(outer, &dst);
    expect_default_call(inner, &dst);
    if (r.want && dst.vt == VT_BSTR) {
      EXPECT_EQ(host::text(dst), r.want);
      VariantClear(&dst);
    } else if (r.want) {
      ADD_FAILURE() << "no text: " << hex(dst);
    } else {
      EXPECT_TRUE(host::same_bytes(dst, pattern())) << hex(dst);
    }
    EXPECT_EQ(inner.refs, 2u) << "the temporary gave back the reference it received";
    EXPECT_EQ(outer.refs, 2u);
    VariantClear(&src);
    VariantClear(&outer.answer);
    EXPECT_EQ(inner.refs, 1u);
    EXPECT_EQ(outer.refs, 1u);
  }
}

}  // namespace
