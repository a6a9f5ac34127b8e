// Boolean, rounding and sign operations: no conversions, a fixed set of
// types each, the result written as its type and value member only.
#include <chrono>
#include <climits>

#include "operator_cases.h"

using namespace host;
using namespace ops;

namespace {

const std::string kNone;
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kTwo63 = 9223372036854775808.0;
// A NaN with sign and payload, which must come back bit for bit.
const double kOddNan = bits_double(0xFFF8000000012345ull);

using Unary = HRESULT (*)(VARIANT*, int, VARIANT*);

struct UnaryCase {
  const char* what;
  VARIANT operand;
  HRESULT hr;
  VARIANT want;
  std::string out;
  int places = 0;
};

void run_unary(Unary op, std::vector<UnaryCase>& cases) {
  for (UnaryCase& c : cases) {
    if (host::left_to_the_porting_rules(c.out)) continue;
    SCOPED_TRACE(std::string(c.what) + ", places " + std::to_string(c.places));
    const VARIANT operand0 = c.operand;
    const std::wstring otext = owned_text(c.operand);
    VARIANT result = sentinel();
    const VARIANT before = result;
    HRESULT hr = S_OK;
    std::string out = mask_line(capture_stdout([&] { hr = op(&c.operand, c.places, &result); }));
    EXPECT_EQ(hex(hr), hex(c.hr));
    EXPECT_EQ(out, c.out);
    if (FAILED(c.hr))
      EXPECT_TRUE(same_bytes(result, before)) << "result written on failure";
    else
      EXPECT_TRUE(holds(result, c.want, false));
    EXPECT_TRUE(same_bytes(c.operand, operand0)) << "operand changed";
    EXPECT_EQ(owned_text(c.operand), otext);
  }
  for (UnaryCase& c : cases)
    if (c.operand.vt == VT_BSTR) SysFreeString(c.operand.bstrVal);
}

HRESULT var_not(VARIANT* a, int, VARIANT* r) { return VarNot(a, r); }
HRESULT var_int(VARIANT* a, int, VARIANT* r) { return VarInt(a, r); }
HRESULT var_fix(VARIANT* a, int, VARIANT* r) { return VarFix(a, r); }
HRESULT var_abs(VARIANT* a, int, VARIANT* r) { return VarAbs(a, r); }

VARIANT boolv(short b) { return make_bool(b); }

TEST(VarNot, Table) {
  VARIANT t = boolv(VARIANT_TRUE);
  VARIANT ref_t = make_ref(&t);
  std::vector<UnaryCase> cases = {
      {"true", boolv(VARIANT_TRUE), S_OK, boolv(VARIANT_FALSE), kNone},
      {"false", boolv(VARIANT_FALSE), S_OK, boolv(VARIANT_TRUE), kNone},
      {"bit by bit", boolv(1), S_OK, boolv(-2), kNone},
      {"pattern", boolv(0x5555), S_OK, boolv(static_cast<short>(0xAAAA)), kNone},
      {"ref", make_ref(&t), S_OK, boolv(VARIANT_FALSE), kNone},
      {"ref ref is its own type", make_ref(&ref_t), E_NOTIMPL, {}, type_line("VarNot", 16396)},
      {"i8", make_i8(0), E_NOTIMPL, {}, type_line("VarNot", 20)},
      {"empty", make_empty(), E_NOTIMPL, {}, type_line("VarNot", 0)},
      {"byref bool is not unwrapped",
       make(VT_BYREF | VT_BOOL),
       E_NOTIMPL,
       {},
       type_line("VarNot", 16395)},
  };
  run_unary(var_not, cases);
  EXPECT_TRUE(same_bytes(t, boolv(VARIANT_TRUE)));
}

TEST(VarAndOrXor, Tables) {
  const short T = VARIANT_TRUE, F = VARIANT_FALSE;
  VARIANT t = boolv(T);
  VARIANT ref_t = make_ref(&t);
  std::vector<BinaryCase> and_ = {
      {"T T", boolv(T), boolv(T), S_OK, boolv(T), kNone},
      {"T F", boolv(T), boolv(F), S_OK, boolv(F), kNone},
      {"F F", boolv(F), boolv(F), S_OK, boolv(F), kNone},
      {"T 1", boolv(T), boolv(1), S_OK, boolv(1), kNone},
      {"bits", boolv(0x00FF), boolv(0x0F0F), S_OK, boolv(0x000F), kNone},
      {"ref", make_ref(&t), boolv(T), S_OK, boolv(T), kNone},
      {"bool with i8", boolv(T), make_i8(-1), E_NOTIMPL, {}, pair_line("VarAnd", 11, 20)},
      {"ref ref", make_ref(&ref_t), boolv(T), E_NOTIMPL, {}, pair_line("VarAnd", 16396, 11)},
  };
  run(VarAnd, and_);
  std::vector<BinaryCase> or_ = {
      {"T F", boolv(T), boolv(F), S_OK, boolv(T), kNone},
      {"F F", boolv(F), boolv(F), S_OK, boolv(F), kNone},
      {"bits", boolv(0x00F0), boolv(0x0F00), S_OK, boolv(0x0FF0), kNone},
      {"ref right", boolv(F), make_ref(&t), S_OK, boolv(T), kNone},
      {"i8 with bool", make_i8(0), boolv(F), E_NOTIMPL, {}, pair_line("VarOr", 20, 11)},
      {"empty pair", make_empty(), make_empty(), E_NOTIMPL, {}, pair_line("VarOr", 0, 0)},
  };
  run(VarOr, or_);
  std::vector<BinaryCase> xor_ = {
      {"T T", boolv(T), boolv(T), S_OK, boolv(F), kNone},
      {"T F", boolv(T), boolv(F), S_OK, boolv(T), kNone},
      {"F F", boolv(F), boolv(F), S_OK, boolv(F), kNone},
      {"T 1", boolv(T), boolv(1), S_OK, boolv(-2), kNone},
      {"bits", boolv(1), boolv(2), S_OK, boolv(3), kNone},
      {"empty with bool", make_empty(), boolv(T), E_NOTIMPL, {}, pair_line("VarXor", 0, 11)},
      {"bool with text", boolv(T), make_bstr(L"true"), E_NOTIMPL, {}, pair_line("VarXor", 11, 8)},
  };
  run(VarXor, xor_);
  EXPECT_TRUE(same_bytes(t, boolv(T)));
}

TEST(VarRound, Table) {
  VARIANT r = make_r8(2.5);
  std::vector<UnaryCase> cases = {
      // Halves go up, toward positive infinity.
      {"2.5", make_r8(2.5), S_OK, make_r8(3.0), kNone},
      {"2.4", make_r8(2.4), S_OK, make_r8(2.0), kNone},
      {"0.5", make_r8(0.5), S_OK, make_r8(1.0), kNone},
      {"0.3", make_r8(0.3), S_OK, make_r8(0.0), kNone},
      {"-0.3", make_r8(-0.3), S_OK, make_r8(0.0), kNone},
      {"-0.5", make_r8(-0.5), S_OK, make_r8(0.0), kNone},
      {"-1.5", make_r8(-1.5), S_OK, make_r8(-1.0), kNone},
      {"-2.5", make_r8(-2.5), S_OK, make_r8(-2.0), kNone},
      {"-2.6", make_r8(-2.6), S_OK, make_r8(-3.0), kNone},
      // Subtracting 0.5 before the floor keeps the largest double below a half at 0.
      {"just below a half", make_r8(0.49999999999999994), S_OK, make_r8(0.0), kNone},
      {"1.25 to one place", make_r8(1.25), S_OK, make_r8(1.3), kNone, 1},
      {"123.456 to two places", make_r8(123.456), S_OK, make_r8(123.46), kNone, 2},
      {"negative places scale nothing", make_r8(2.5), S_OK, make_r8(3.0), kNone, -1},
      {"most negative places", make_r8(25.5), S_OK, make_r8(26.0), kNone, INT_MIN},
      {"half below 2^52", make_r8(4503599627370495.5), S_OK, make_r8(4503599627370496.0), kNone},
      // From 2^52 on every double is whole: returned as it is.
      {"2^52", make_r8(4503599627370496.0), S_OK, make_r8(4503599627370496.0), kNone},
      {"2^53 + 2", make_r8(9007199254740994.0), S_OK, make_r8(9007199254740994.0), kNone},
      {"-(2^53 + 2)", make_r8(-9007199254740994.0), S_OK, make_r8(-9007199254740994.0), kNone},
      {"whole at its scale", make_r8(123.456), S_OK, make_r8(123.456), kNone, 14},
      {"scaling overflows", make_r8(1.5), S_OK, make_r8(1.5), kNone, 400},
      {"tiny scaled past 2^52", make_r8(1e-300), S_OK, make_r8(1e-300), kNone, 400},
      {"nan", make_r8(kNan), S_OK, make_r8(kNan), kNone, 2},
      {"signed nan with payload", make_r8(kOddNan), S_OK, make_r8(kOddNan), kNone},
      {"infinity", make_r8(kInf), S_OK, make_r8(kInf), kNone, 3},
      {"-infinity", make_r8(-kInf), S_OK, make_r8(-kInf), kNone},
      {"i8 keeps its value", make_i8(7), S_OK, make_i8(7), kNone, 2},
      {"i8 minimum", make_i8(kMin), S_OK, make_i8(kMin), kNone, -5},
      {"text", make_bstr(L"2.5"), E_INVALIDARG, {}, type_line("VarRound", 8)},
      {"i4", make_i4(2), E_INVALIDARG, {}, type_line("VarRound", 3)},
      {"ref is not unwrapped", make_ref(&r), E_INVALIDARG, {}, type_line("VarRound", 16396)},
  };
  run_unary(VarRound, cases);
  EXPECT_TRUE(same_bytes(r, make_r8(2.5)));
}

// Scaling stops once the value is 0, infinite or NaN, so a place count near
// 2^31 costs a few hundred steps, not two billion.
TEST(VarRound, HugePlaceCountsReturnQuickly) {
  const struct {
    double in;
    double out;
  } rows[] = {
      {1.5, 1.5}, {-1.5, -1.5}, {0.0, 0.0}, {1e-300, 1e-300}, {5e-324, 5e-324}, {kInf, kInf},
  };
  auto start = std::chrono::steady_clock::now();
  for (const auto& row : rows) {
    VARIANT in = make_r8(row.in), result = sentinel();
    EXPECT_EQ(hex(VarRound(&in, INT_MAX, &result)), hex(S_OK));
    EXPECT_TRUE(holds(result, make_r8(row.out), false)) << row.in;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 1.0);
}

TEST(VarIntFix, Tables) {
  VARIANT r = make_r8(2.5);
  std::vector<UnaryCase> int_ = {
      {"2.5", make_r8(2.5), S_OK, make_i8(2), kNone},
      {"-2.5", make_r8(-2.5), S_OK, make_i8(-3), kNone},
      {"-2.0", make_r8(-2.0), S_OK, make_i8(-2), kNone},
      {"-0.5", make_r8(-0.5), S_OK, make_i8(-1), kNone},
      {"-0.0", make_r8(-0.0), S_OK, make_i8(0), kNone},
      {"-2^63 is in range", make_r8(-kTwo63), S_OK, make_i8(kMin), kNone},
      {"largest double below 2^63", make_r8(9223372036854774784.0), S_OK,
       make_i8(9223372036854774784LL), kNone},
      {"2^63", make_r8(kTwo63), S_OK, make_i8(kMin), kNone},
      {"-1e19", make_r8(-1e19), S_OK, make_i8(kMin), kNone},
      {"nan", make_r8(kNan), S_OK, make_i8(kMin), kNone},
      {"infinity", make_r8(kInf), S_OK, make_i8(kMin), kNone},
      {"-infinity", make_r8(-kInf), S_OK, make_i8(kMin), kNone},
      {"i8", make_i8(kMax), S_OK, make_i8(kMax), kNone},
      {"text", make_bstr(L"1"), E_INVALIDARG, {}, type_line("VarInt", 8)},
      {"ref is not unwrapped", make_ref(&r), E_INVALIDARG, {}, type_line("VarInt", 16396)},
  };
  run_unary(var_int, int_);
  std::vector<UnaryCase> fix = {
      {"2.5", make_r8(2.5), S_OK, make_i8(2), kNone},
      {"-2.5", make_r8(-2.5), S_OK, make_i8(-2), kNone},
      {"-0.5", make_r8(-0.5), S_OK, make_i8(0), kNone},
      {"-2^63 is in range", make_r8(-kTwo63), S_OK, make_i8(kMin), kNone},
      {"largest double below 2^63", make_r8(9223372036854774784.0), S_OK,
       make_i8(9223372036854774784LL), kNone},
      {"2^63", make_r8(kTwo63), S_OK, make_i8(kMin), kNone},
      {"1e300", make_r8(1e300), S_OK, make_i8(kMin), kNone},
      {"nan", make_r8(kOddNan), S_OK, make_i8(kMin), kNone},
      {"-infinity", make_r8(-kInf), S_OK, make_i8(kMin), kNone},
      {"i8", make_i8(-7), S_OK, make_i8(-7), kNone},
      {"bool", boolv(VARIANT_TRUE), E_INVALIDARG, {}, type_line("VarFix", 11)},
      {"empty", make_empty(), E_INVALIDARG, {}, type_line("VarFix", 0)},
  };
  run_unary(var_fix, fix);
  EXPECT_TRUE(same_bytes(r, make_r8(2.5)));
}

TEST(VarAbs, Table) {
  VARIANT i = make_i8(-5);
  std::vector<UnaryCase> cases = {
      {"-3.5", make_r8(-3.5), S_OK, make_r8(3.5), kNone},
      {"3.5", make_r8(3.5), S_OK, make_r8(3.5), kNone},
      {"-0.0 is not below 0", make_r8(-0.0), S_OK, make_r8(-0.0), kNone},
      {"nan unchanged", make_r8(kOddNan), S_OK, make_r8(kOddNan), kNone},
      {"-infinity", make_r8(-kInf), S_OK, make_r8(kInf), kNone},
      {"i8 -5", make_i8(-5), S_OK, make_i8(5), kNone},
      {"i8 minimum wraps to itself", make_i8(kMin), S_OK, make_i8(kMin), kNone},
      {"i8 maximum", make_i8(kMax), S_OK, make_i8(kMax), kNone},
      {"i8 -maximum", make_i8(-kMax), S_OK, make_i8(kMax), kNone},
      {"text", make_bstr(L"-1"), E_INVALIDARG, {}, type_line("VarAbs", 8)},
      {"ui8", make_ui8(1), E_INVALIDARG, {}, type_line("VarAbs", 21)},
      {"ref is not unwrapped", make_ref(&i), E_INVALIDARG, {}, type_line("VarAbs", 16396)},
  };
  run_unary(var_abs, cases);
  EXPECT_TRUE(same_bytes(i, make_i8(-5)));
}

TEST(Logic, NullPointersAreInvalid) {
  expect_refuses_null("VarAnd", VarAnd);
  expect_refuses_null("VarOr", VarOr);
  expect_refuses_null("VarXor", VarXor);
  const struct {
    const char* name;
    Unary op;
    bool unwraps;
  } unary[] = {
      {"VarNot", var_not, true},  {"VarRound", VarRound, false}, {"VarInt", var_int, false},
      {"VarFix", var_fix, false}, {"VarAbs", var_abs, false},
  };
  for (const auto& u : unary) {
    SCOPED_TRACE(u.name);
    VARIANT operand = make_r8(1.0), dangling = make_ref(nullptr);
    VARIANT result = sentinel();
    const VARIANT before = result;
    HRESULT hr[3] = {};
    std::string out = mask_line(capture_stdout([&] {
      hr[0] = u.op(nullptr, 0, &result);
      hr[1] = u.op(&operand, 0, nullptr);
      hr[2] = u.op(&dangling, 0, &result);
    }));
    for (HRESULT h : hr) EXPECT_EQ(hex(h), hex(E_INVALIDARG));
    EXPECT_TRUE(same_bytes(result, before));
    EXPECT_TRUE(same_bytes(operand, make_r8(1.0)));
    // The numeric four do not unwrap: a reference to nothing is just type 16396 to them.
    if (!u.unwraps) {
      EXPECT_EQ(out, type_line(u.name, 16396));
    }
  }
}

}  // namespace
