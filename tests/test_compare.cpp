// VarCmp and operator< as a host sees them: the order of whole values across
// types, the one coercion per call, and the reports when nothing compares.
#include <algorithm>
#include <vector>

#include "operator_cases.h"

using namespace host;
using namespace ops;

namespace {

struct CmpCase {
  const char* what;
  VARIANT left, right;
  HRESULT hr;
  std::string out;
};

const std::string kNone;

void run_cmp(std::vector<CmpCase>& cases) {
  // The locale identifier and the flags change nothing; the porting profile
  // reads the flags, with its own tests.
  const unsigned int settings[][2] = {{0, 0}, {1033, QUIRE_PORTING_PROFILE ? 0u : 0xFFFFFFFFu}};
  for (CmpCase& c : cases) {
    if (host::left_to_the_porting_rules(c.out)) continue;
    for (auto& s : settings) {
      SCOPED_TRACE(std::string(c.what) + " lcid " + std::to_string(s[0]));
      const VARIANT left0 = c.left, right0 = c.right;
      const std::wstring ltext = owned_text(c.left), rtext = owned_text(c.right);
      HRESULT hr = S_OK;
      std::string out =
          mask_line(capture_stdout([&] { hr = VarCmp(&c.left, &c.right, s[0], s[1]); }));
      EXPECT_EQ(hex(hr), hex(c.hr));
      EXPECT_EQ(out, c.out);
      EXPECT_TRUE(same_bytes(c.left, left0));
      EXPECT_TRUE(same_bytes(c.right, right0));
      EXPECT_EQ(owned_text(c.left), ltext);
      EXPECT_EQ(owned_text(c.right), rtext);
    }
  }
  for (CmpCase& c : cases) {
    if (c.left.vt == VT_BSTR) SysFreeString(c.left.bstrVal);
    if (c.right.vt == VT_BSTR) SysFreeString(c.right.bstrVal);
  }
}

VARIANT null_bstr() { return make(VT_BSTR); }

TEST(VarCmp, SameTypeRows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<CmpCase> cases = {
      {"i8 less", make_i8(1), make_i8(2), VARCMP_LT, kNone},
      {"i8 greater", make_i8(2), make_i8(-2), VARCMP_GT, kNone},
      {"i8 equal", make_i8(kMin), make_i8(kMin), VARCMP_EQ, kNone},
      {"i8 signed extremes", make_i8(kMin), make_i8(kMax), VARCMP_LT, kNone},
      {"i4 on all 8 bytes", make_i4(1L << 32), make_i4(1), VARCMP_GT, kNone},
      {"i4 signed", make_i4(-1), make_i4(0xFFFFFFFFL), VARCMP_LT, kNone},
      {"r8 less", make_r8(-0.5), make_r8(0.25), VARCMP_LT, kNone},
      {"r8 signed zeros", make_r8(-0.0), make_r8(0.0), VARCMP_EQ, kNone},
      {"r8 nan left", make_r8(nan), make_r8(1.0), VARCMP_EQ, kNone},
      {"r8 nan right", make_r8(-1e300), make_r8(nan), VARCMP_EQ, kNone},
      {"r8 nan both", make_r8(nan), make_r8(nan), VARCMP_EQ, kNone},
      {"bstr code order, B below a", make_bstr(L"B"), make_bstr(L"a"), VARCMP_LT, kNone},
      {"bstr case counts", make_bstr(L"abc"), make_bstr(L"ABC"), VARCMP_GT, kNone},
      {"bstr prefix", make_bstr(L"ab"), make_bstr(L"abc"), VARCMP_LT, kNone},
      {"bstr wide code", make_bstr(L"\x10000"), make_bstr(L"\xFFFF"), VARCMP_GT, kNone},
      {"bstr stops at first 0", make_bstr_len(L"a\0b", 3), make_bstr_len(L"a\0c", 3), VARCMP_EQ,
       kNone},
      {"bstr null is empty", null_bstr(), make_bstr(L""), VARCMP_EQ, kNone},
      {"bstr null below text", null_bstr(), make_bstr(L"a"), VARCMP_LT, kNone},
      {"bool true below false", make_bool(VARIANT_TRUE), make_bool(VARIANT_FALSE), VARCMP_LT,
       kNone},
      {"bool true equal", make_bool(VARIANT_TRUE), make_bool(VARIANT_TRUE), VARCMP_EQ, kNone},
      {"bool other bits signed", make_bool(1), make_bool(VARIANT_TRUE), VARCMP_GT, kNone},
      {"empty pair", make_empty(), make_empty(), E_NOTIMPL, pair_line("VarCmp", 0, 0)},
      {"null pair", make_null(), make_null(), E_NOTIMPL, pair_line("VarCmp", 1, 1)},
      {"date pair", make_date(1.0), make_date(2.0), E_NOTIMPL, pair_line("VarCmp", 7, 7)},
      {"ui1 pair", make_ui1(1), make_ui1(2), E_NOTIMPL, pair_line("VarCmp", 17, 17)},
      {"ui8 pair", make_ui8(1), make_ui8(2), E_NOTIMPL, pair_line("VarCmp", 21, 21)},
      {"dispatch pair", make(VT_DISPATCH), make(VT_DISPATCH), E_NOTIMPL, pair_line("VarCmp", 9, 9)},
      {"bool with i4", make_bool(0), make_i4(0), E_NOTIMPL, pair_line("VarCmp", 11, 3)},
  };
  run_cmp(cases);
}

// Text of the given code units; wchar_t may be signed or not.
VARIANT units(std::initializer_list<uint32_t> codes) {
  std::wstring s;
  for (uint32_t c : codes) s += static_cast<wchar_t>(c);
  return make_bstr(s.c_str());
}

// Code units order as signed 32-bit numbers on every platform, whether
// wchar_t is signed or not: those from 0x80000000 up are negative, so they
// sort below every other unit and below the end of a shorter text.
TEST(VarCmp, TextOrdersCodeUnitsAsSigned32BitNumbers) {
  const uint32_t kLowest = 0x80000000u, kMinusOne = 0xFFFFFFFFu, kHighest = 0x7FFFFFFFu;
  std::vector<CmpCase> cases = {
      {"0x80000000 below a", units({kLowest}), units({'a'}), VARCMP_LT, kNone},
      {"a above 0x80000000", units({'a'}), units({kLowest}), VARCMP_GT, kNone},
      {"0xFFFFFFFF below 0x7FFFFFFF", units({kMinusOne}), units({kHighest}), VARCMP_LT, kNone},
      {"0x80000000 below 0xFFFFFFFF", units({kLowest}), units({kMinusOne}), VARCMP_LT, kNone},
      {"0x7FFFFFFF above 0x10FFFF", units({kHighest}), units({0x10FFFF}), VARCMP_GT, kNone},
      {"0xFFFFFFFF below the empty text", units({kMinusOne}), units({}), VARCMP_LT, kNone},
      {"a negative unit below the end of its prefix", units({'a', 'b', kLowest}), units({'a', 'b'}),
       VARCMP_LT, kNone},
      {"equal prefix, then the sign decides", units({'a', 'b', 0x90000000u}),
       units({'a', 'b', 'c'}), VARCMP_LT, kNone},
      {"past a long equal prefix",
       units({'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', kMinusOne}),
       units({'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 1}), VARCMP_LT, kNone},
      {"high units equal", units({kLowest, kMinusOne, 'z'}), units({kLowest, kMinusOne, 'z'}),
       VARCMP_EQ, kNone},
  };
  run_cmp(cases);
}

TEST(VarCmp, CoercionTextThenDoubleThenInteger) {
  std::vector<CmpCase> cases = {
      {"r8 becomes text \"10\"", make_r8(10.0), make_bstr(L"9"), VARCMP_LT, kNone},
      {"i8 becomes text \"5\"", make_bstr(L"abc"), make_i8(5), VARCMP_GT, kNone},
      {"i8 text equal", make_i8(-12), make_bstr(L"-12"), VARCMP_EQ, kNone},
      {"bool becomes \"-1\"", make_bstr(L"-1"), make_bool(VARIANT_TRUE), VARCMP_EQ, kNone},
      {"empty becomes \"\"", make_empty(), make_bstr(L""), VARCMP_EQ, kNone},
      {"empty below text", make_empty(), make_bstr(L"a"), VARCMP_LT, kNone},
      {"date becomes its text", make_date(36585.0), make_bstr(L"2000/02/29"), VARCMP_EQ, kNone},
      {"i8 becomes double", make_i8(1), make_r8(1.5), VARCMP_LT, kNone},
      {"i8 rounded to double", make_r8(9007199254740992.0), make_i8(9007199254740993LL), VARCMP_EQ,
       kNone},
      {"empty becomes 0.0", make_empty(), make_r8(0.5), VARCMP_LT, kNone},
      {"empty becomes 0", make_empty(), make_i8(-1), VARCMP_GT, kNone},
      {"i4 becomes i8 whole", make_i4(1L << 32), make_i8(1), VARCMP_GT, kNone},
      {"ui1 becomes i8", make_i8(200), make_ui1(200), VARCMP_EQ, kNone},
      // A conversion without a rule leaves the empty temporary in the operand's place.
      {"i4 to r8 has no rule", make_i4(1), make_r8(1.0), E_NOTIMPL,
       pair_line("VariantChangeType", 3, 5) + pair_line("VarCmp", 0, 5)},
      {"i4 to r8 has no rule, swapped", make_r8(1.0), make_i4(1), E_NOTIMPL,
       pair_line("VariantChangeType", 3, 5) + pair_line("VarCmp", 5, 0)},
      {"bool to i8 has no rule", make_bool(0), make_i8(0), E_NOTIMPL,
       pair_line("VariantChangeType", 11, 20) + pair_line("VarCmp", 0, 20)},
      {"ui8 to i8 has no rule", make_i8(1), make_ui8(1), E_NOTIMPL,
       pair_line("VariantChangeType", 21, 20) + pair_line("VarCmp", 20, 0)},
      {"date to r8 has no rule", make_date(1.0), make_r8(1.0), E_NOTIMPL,
       pair_line("VariantChangeType", 7, 5) + pair_line("VarCmp", 0, 5)},
      {"null to text has no rule", make_null(), make_bstr(L""), E_NOTIMPL,
       pair_line("VariantChangeType", 1, 8) + pair_line("VarCmp", 0, 8)},
  };
  run_cmp(cases);
}

TEST(VarCmp, ByrefOperands) {
  Refs refs;
  VARIANT bool_true = make_bool(VARIANT_TRUE);
  VARIANT bstr5 = make_bstr(L"5");
  std::vector<CmpCase> cases = {
      {"ref left", refs.to_i8_5, make_i8(5), VARCMP_EQ, kNone},
      {"ref right", make_i8(4), refs.to_i8_5, VARCMP_LT, kNone},
      {"ref to text", make_ref(&bstr5), make_i8(5), VARCMP_EQ, kNone},
      {"ref to bool", refs.to_i8_2, make_ref(&bool_true), E_NOTIMPL,
       pair_line("VariantChangeType", 11, 20) + pair_line("VarCmp", 20, 0)},
      // Two levels: the coercion's own unwrapping reaches the value.
      {"ref ref to i8", refs.refref5(), make_i8(5), VARCMP_EQ, kNone},
      {"ref ref to r8", make_r8(5.0), refs.refref5(), VARCMP_EQ, kNone},
      {"ref ref to text", make_bstr(L"5"), refs.refref5(), VARCMP_EQ, kNone},
      {"ref ref with bool", refs.refref5(), make_bool(0), E_NOTIMPL,
       pair_line("VarCmp", 16396, 11)},
      {"ref ref pair", refs.refref5(), refs.refref5(), E_NOTIMPL,
       pair_line("VarCmp", 16396, 16396)},
      {"byref i8 is not unwrapped", make(VT_BYREF | VT_I8), make(VT_BYREF | VT_I8), E_NOTIMPL,
       pair_line("VarCmp", 0x4014, 0x4014)},
  };
  cases.back().left.pvarVal = &refs.i8_5;
  cases.back().right.pvarVal = &refs.i8_5;
  run_cmp(cases);
  EXPECT_TRUE(refs.intact());
  EXPECT_EQ(bool_true.boolVal, VARIANT_TRUE);
  EXPECT_EQ(text(bstr5), L"5");
  VariantClear(&bstr5);
}

TEST(VarCmp, NullPointersAreInvalid) {
  VARIANT five = make_i8(5);
  VARIANT dangling = make_ref(nullptr);
  HRESULT hr[4] = {};
  (void)capture_stdout([&] {
    hr[0] = VarCmp(nullptr, &five, 0, 0);
    hr[1] = VarCmp(&five, nullptr, 0, 0);
    hr[2] = VarCmp(&dangling, &five, 0, 0);
    hr[3] = VarCmp(&five, &dangling, 0, 0);
  });
  for (HRESULT h : hr) EXPECT_EQ(hex(h), hex(E_INVALIDARG));
  EXPECT_TRUE(same_bytes(five, make_i8(5)));
  EXPECT_TRUE(same_bytes(dangling, make_ref(nullptr)));
}

_variant_t holder(VARIANT v) {
  _variant_t t;
  t.Attach(v);
  return t;
}

TEST(OperatorLess, IsExactlyVarCmpLess) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  _variant_t one = holder(make_i8(1)), two = holder(make_i8(2));
  _variant_t n1 = holder(make_r8(nan)), n2 = holder(make_r8(nan));
  _variant_t e1, e2;
  EXPECT_TRUE(one < two);
  EXPECT_FALSE(two < one);
  EXPECT_FALSE(one < one);
  EXPECT_FALSE(n1 < n2);
  EXPECT_FALSE(n2 < n1);
  // Not comparable: false, and the report still reaches stdout (the porting
  // profile finds two empty values equal: still not less).
  bool less = true;
  std::string out = mask_line(capture_stdout([&] { less = e1 < e2; }));
  EXPECT_FALSE(less);
  EXPECT_EQ(out, QUIRE_PORTING_PROFILE ? "" : pair_line("VarCmp", 0, 0));
}

// The warning of the porting guide: across numbers and text, and with NaNs,
// operator< is not a strict weak order, so std::sort of such values is
// undefined. 10 < "9" (as text), "9" < 9.5 (as text), 9.5 < 10 (as numbers).
TEST(OperatorLess, IsNotAStrictWeakOrderAcrossNumbersAndText) {
  _variant_t ten = holder(make_i8(10)), nine = holder(make_bstr(L"9"));
  _variant_t nine_half = holder(make_r8(9.5));
  EXPECT_TRUE(ten < nine);
  EXPECT_TRUE(nine < nine_half);
  EXPECT_TRUE(nine_half < ten);
  // A NaN is equivalent to both 1.0 and 2.0, which are not equivalent.
  _variant_t nan = holder(make_r8(std::numeric_limits<double>::quiet_NaN()));
  _variant_t one = holder(make_r8(1.0)), two = holder(make_r8(2.0));
  EXPECT_FALSE(nan < one || one < nan);
  EXPECT_FALSE(nan < two || two < nan);
  EXPECT_TRUE(one < two);
}

TEST(OperatorLess, SortsIntegersAcrossTheWholeRange) {
  std::vector<long long> values = {kMax,     kMin,     0,         -1,          1,
                                   kMin + 1, kMax - 1, 1LL << 32, -(1LL << 32)};
  uint64_t x = 0x9E3779B97F4A7C15ull;
  while (values.size() < 60) {  // past the size where sorting stops being insertion only
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    values.push_back(static_cast<long long>(x));
  }
  std::vector<_variant_t> held;
  for (long long v : values) held.push_back(holder(make_i8(v)));
  std::string out = capture_stdout([&] { std::sort(held.begin(), held.end()); });
  EXPECT_EQ(out, "");
  std::sort(values.begin(), values.end());
  ASSERT_EQ(held.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(held[i].vt, VT_I8);
    EXPECT_EQ(held[i].llVal, values[i]) << "at " << i;
  }
}

TEST(OperatorLess, SortsMixedNumbersAndText) {
  // Numbers meet text as their text forms; these values order the same way
  // numerically and as text, so the order is total.
  std::vector<_variant_t> held;
  held.push_back(holder(make_bstr(L"abc")));
  held.push_back(holder(make_i8(4)));
  held.push_back(holder(make_r8(0.5)));
  held.push_back(holder(make_bstr(L"B")));
  held.push_back(holder(make_i8(-1)));
  held.push_back(holder(make_r8(2.5)));
  held.push_back(holder(make_bstr(L"3")));
  held.push_back(holder(make_i8(1)));
  std::string out = capture_stdout([&] { std::sort(held.begin(), held.end()); });
  EXPECT_EQ(out, "");
  ASSERT_EQ(held.size(), 8u);
  const VARTYPE types[] = {VT_I8, VT_R8, VT_I8, VT_R8, VT_BSTR, VT_I8, VT_BSTR, VT_BSTR};
  for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i].vt, types[i]) << "at " << i;
  EXPECT_EQ(held[0].llVal, -1);
  EXPECT_EQ(held[1].dblVal, 0.5);
  EXPECT_EQ(held[2].llVal, 1);
  EXPECT_EQ(held[3].dblVal, 2.5);
  EXPECT_EQ(text(held[4]), L"3");
  EXPECT_EQ(held[5].llVal, 4);
  EXPECT_EQ(text(held[6]), L"B");
  EXPECT_EQ(text(held[7]), L"abc");
}

}  // namespace
