// The porting profile's operators: tables of operands and the documented
// answers, each row naming the rule it checks. Every row also checks that no
// report line is written, that the operands are left alone, and that the
// result is written in its value member only (and not at all on failure).
#include <cfloat>
#include <climits>

#include "operator_cases.h"
#include "vevor_compat.h"

using namespace host;
using namespace ops;

namespace {

VARIANT with(VARTYPE vt, const void* value, size_t size) {
  VARIANT v = make(vt);
  std::memcpy(&v.llVal, value, size);
  return v;
}
VARIANT i1(signed char x) { return with(VT_I1, &x, sizeof x); }
VARIANT i2(short x) { return with(VT_I2, &x, sizeof x); }
VARIANT ui2(unsigned short x) { return with(VT_UI2, &x, sizeof x); }
VARIANT int_(int x) { return with(VT_INT, &x, sizeof x); }
VARIANT ui4(unsigned int x) { return with(VT_UI4, &x, sizeof x); }
VARIANT uint_(unsigned int x) { return with(VT_UINT, &x, sizeof x); }
VARIANT r4(float x) { return with(VT_R4, &x, sizeof x); }
VARIANT object() { return make(VT_DISPATCH); }  // a null object: no rule reads it
VARIANT error(HRESULT x) { return with(VT_ERROR, &x, sizeof x); }

// Bytes of the value member each type owns; a VT_I4 owns all 8.
size_t width(VARTYPE vt) {
  switch (vt) {
    case VT_UI1:
    case VT_I1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_INT:
    case VT_UINT:
    case VT_UI4:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_NULL:
    case VT_EMPTY: return 0;
  }
  return 8;
}

// The result holds want's type and value, with no byte written beyond the
// value member and the reserved words untouched.
::testing::AssertionResult typed(const VARIANT& got, const VARIANT& want) {
  if (got.vt != want.vt)
    return ::testing::AssertionFailure() << "vt " << got.vt << ", want " << want.vt;
  const VARIANT s = sentinel();
  if (got.wReserved1 != s.wReserved1 || got.wReserved2 != s.wReserved2 ||
      got.wReserved3 != s.wReserved3)
    return ::testing::AssertionFailure() << "reserved words written";
  if (want.vt == VT_BSTR) {
    if (!got.bstrVal || text(got) != text(want))
      return ::testing::AssertionFailure() << "text differs";
    return ::testing::AssertionSuccess();
  }
  const size_t n = width(want.vt);
  const unsigned char* g = reinterpret_cast<const unsigned char*>(&got.llVal);
  const unsigned char* w = reinterpret_cast<const unsigned char*>(&want.llVal);
  if (std::memcmp(g, w, n) != 0) {
    auto f = ::testing::AssertionFailure() << "value differs:";
    if (want.vt == VT_R8 || want.vt == VT_DATE)
      f << " got " << got.dblVal << " want " << want.dblVal;
    if (want.vt == VT_R4) f << " got " << got.fltVal << " want " << want.fltVal;
    if (want.vt == VT_I4 || want.vt == VT_I8) f << " got " << got.llVal << " want " << want.llVal;
    return f;
  }
  for (size_t i = n; i < 8; ++i)
    if (g[i] != 0xA5) return ::testing::AssertionFailure() << "byte " << i << " written";
  return ::testing::AssertionSuccess();
}

struct Row {
  const char* rule;
  VARIANT left, right;
  HRESULT hr;
  VARIANT want;  // when hr succeeds
};

void free_text(VARIANT& v) {
  if (v.vt == VT_BSTR) SysFreeString(v.bstrVal);
}

// Each row answered by its rule: no report line, operands unchanged.
void check(Binary op, std::vector<Row>& rows) {
  for (Row& c : rows) {
    SCOPED_TRACE(c.rule);
    const VARIANT l0 = c.left, r0 = c.right;
    VARIANT result = sentinel();
    const VARIANT before = result;
    HRESULT hr = S_OK;
    std::string out = capture_stdout([&] { hr = op(&c.left, &c.right, &result); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(hex(hr), hex(c.hr));
    if (FAILED(c.hr))
      EXPECT_TRUE(same_bytes(result, before)) << "result written on failure";
    else
      EXPECT_TRUE(typed(result, c.want));
    EXPECT_TRUE(same_bytes(c.left, l0));
    EXPECT_TRUE(same_bytes(c.right, r0));
    free_text(result);
  }
  for (Row& c : rows) {
    free_text(c.left);
    free_text(c.right);
    free_text(c.want);
  }
}

// A pair no rule covers still reports as the exact runtime does.
void expect_reported(Binary op, VARIANT left, VARIANT right, const std::string& line) {
  VARIANT result = sentinel();
  const VARIANT before = result;
  HRESULT hr = S_OK;
  std::string out = mask_line(capture_stdout([&] { hr = op(&left, &right, &result); }));
  EXPECT_EQ(hex(hr), hex(E_NOTIMPL));
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_TRUE(same_bytes(result, before));
  free_text(left);
  free_text(right);
}

const double kTwo63 = 9223372036854775808.0;

TEST(PortingAdd, ResultTypesAndPromotion) {
  std::vector<Row> rows = {
      {"I4 + I4 stays I4", make_i4(2), make_i4(3), S_OK, make_i4(5)},
      {"I4 overflowing 32 bits gives I8", make_i4(INT_MAX), make_i4(1), S_OK,
       make_i8(2147483648LL)},
      {"I4 overflowing downward gives I8", make_i4(INT_MIN), make_i4(-1), S_OK,
       make_i8(-2147483649LL)},
      {"an 8-byte I4 outside 32 bits gives I8", make_i4(1L << 32), make_i4(0), S_OK,
       make_i8(1LL << 32)},
      {"I4 + R8 gives R8", make_i4(1), make_r8(0.5), S_OK, make_r8(1.5)},
      {"R8 + I4 gives R8", make_r8(0.5), make_i4(-3), S_OK, make_r8(-2.5)},
      {"I4 + I2 gives I4", make_i4(40000), i2(2), S_OK, make_i4(40002)},
      {"I4 + I8 gives I8", make_i4(1), make_i8(1LL << 40), S_OK, make_i8((1LL << 40) + 1)},
      {"I8 overflowing gives R8", make_i4(1), make_i8(LLONG_MAX), S_OK, make_r8(kTwo63)},
      {"I2 + I2 stays I2", i2(100), i2(-300), S_OK, i2(-200)},
      {"I2 overflowing gives I4", i2(SHRT_MAX), i2(1), S_OK, make_i4(32768)},
      {"UI1 + UI1 stays UI1", make_ui1(200), make_ui1(55), S_OK, make_ui1(255)},
      {"UI1 overflowing gives I2", make_ui1(200), make_ui1(100), S_OK, i2(300)},
      {"I1 + I1 stays I1", i1(-100), i1(-28), S_OK, i1(-128)},
      {"I1 overflowing gives I2", i1(127), i1(1), S_OK, i2(128)},
      {"UI2 + UI2 stays UI2", ui2(65000), ui2(535), S_OK, ui2(65535)},
      {"UI2 overflowing gives I4", ui2(65535), ui2(1), S_OK, make_i4(65536)},
      {"INT + INT stays INT", int_(-7), int_(2), S_OK, int_(-5)},
      {"UI4 + UINT gives I8", ui4(UINT_MAX), uint_(1), S_OK, make_i8(4294967296LL)},
      {"UI8 + UI8 stays UI8", make_ui8(ULLONG_MAX - 1), make_ui8(1), S_OK, make_ui8(ULLONG_MAX)},
      {"UI8 overflowing gives R8", make_ui8(ULLONG_MAX), make_ui8(1), S_OK,
       make_r8(18446744073709551616.0)},
      {"BOOL + BOOL gives I2 (True is -1)", make_bool(VARIANT_TRUE), make_bool(VARIANT_TRUE), S_OK,
       i2(-2)},
      {"BOOL + I4 gives I4", make_bool(VARIANT_TRUE), make_i4(10), S_OK, make_i4(9)},
      {"R4 + R4 stays R4", r4(1.5f), r4(0.25f), S_OK, r4(1.75f)},
      {"R4 + I2 stays R4", r4(0.5f), i2(2), S_OK, r4(2.5f)},
      {"R4 + I4 gives R8", r4(0.5f), make_i4(2), S_OK, make_r8(2.5)},
      {"R4 overflowing gives R8", r4(FLT_MAX), r4(FLT_MAX), S_OK,
       make_r8(2.0 * static_cast<double>(FLT_MAX))},
  };
  check(VarAdd, rows);
}

TEST(PortingAdd, NullEmptyAndText) {
  std::vector<Row> rows = {
      {"Null + number is Null", make_null(), make_i4(1), S_OK, make_null()},
      {"number + Null is Null", make_i4(1), make_null(), S_OK, make_null()},
      {"Null + Null is Null", make_null(), make_null(), S_OK, make_null()},
      {"Null + text is Null", make_null(), make_bstr(L"x"), S_OK, make_null()},
      {"Empty + Empty is I2 0", make_empty(), make_empty(), S_OK, i2(0)},
      {"Empty + I4 is the I4", make_empty(), make_i4(7), S_OK, make_i4(7)},
      {"Empty + UI1 is the UI1", make_ui1(7), make_empty(), S_OK, make_ui1(7)},
      {"Empty + text is the text", make_empty(), make_bstr(L"ab"), S_OK, make_bstr(L"ab")},
      {"text + Empty is the text", make_bstr(L"ab"), make_empty(), S_OK, make_bstr(L"ab")},
      {"numeric text + I4 adds as R8", make_bstr(L"5"), make_i4(2), S_OK, make_r8(7.0)},
      {"numeric text + I8 adds as R8", make_i8(2), make_bstr(L"0.5"), S_OK, make_r8(2.5)},
      {"text that is no number + I4", make_bstr(L"x"), make_i4(1), DISP_E_TYPEMISMATCH, {}},
      {"text that is no number + R8", make_bstr(L"x"), make_r8(1.0), DISP_E_TYPEMISMATCH, {}},
  };
  check(VarAdd, rows);
}

TEST(PortingAdd, Dates) {
  std::vector<Row> rows = {
      {"DATE + I4 is DATE", make_date(45000.25), make_i4(2), S_OK, make_date(45002.25)},
      {"I4 + DATE is DATE", make_i4(-1), make_date(45000.0), S_OK, make_date(44999.0)},
      {"DATE + R8 is DATE", make_date(45000.0), make_r8(0.5), S_OK, make_date(45000.5)},
      {"DATE + DATE is DATE", make_date(1.0), make_date(2.0), S_OK, make_date(3.0)},
      {"DATE past 9999 gives R8", make_date(2958465.0), make_i4(10), S_OK, make_r8(2958475.0)},
  };
  check(VarAdd, rows);
}

// Pairs the exact rules decide keep their exact answer.
TEST(PortingAdd, ExactPairsUnchanged) {
  std::vector<Row> rows = {
      {"exact: text read from its start", make_bstr(L" 12.5abc"), make_r8(0.5), S_OK,
       make_r8(13.0)},
      {"exact: two strings join", make_bstr(L"2"), make_bstr(L"3"), S_OK, make_bstr(L"23")},
      {"exact: I8 + R8", make_i8(2), make_r8(0.5), S_OK, make_r8(2.5)},
      {"exact: Empty + R8", make_empty(), make_r8(2.0), S_OK, make_r8(2.0)},
      {"exact: I8 + I8 wraps", make_i8(LLONG_MAX), make_i8(1), S_OK, make_i8(LLONG_MIN)},
  };
  check(VarAdd, rows);
}

TEST(PortingSubMul, Tables) {
  std::vector<Row> sub = {
      {"DATE - DATE is R8 days", make_date(45010.5), make_date(45000.0), S_OK, make_r8(10.5)},
      {"DATE - I4 is DATE", make_date(45000.0), make_i4(31), S_OK, make_date(44969.0)},
      {"R8 - DATE is DATE", make_r8(45000.0), make_date(0.5), S_OK, make_date(44999.5)},
      {"text - text subtracts as R8", make_bstr(L"5"), make_bstr(L"3.5"), S_OK, make_r8(1.5)},
      {"I4 - I4 below 32 bits gives I8", make_i4(INT_MIN), make_i4(1), S_OK,
       make_i8(-2147483649LL)},
      {"UI1 - UI1 below 0 gives I2", make_ui1(0), make_ui1(1), S_OK, i2(-1)},
      {"Empty - I4 is -I4", make_empty(), make_i4(4), S_OK, make_i4(-4)},
      {"Null - number is Null", make_i4(4), make_null(), S_OK, make_null()},
  };
  check(VarSub, sub);
  std::vector<Row> mul = {
      {"I2 * I2 overflowing gives I4", i2(200), i2(200), S_OK, make_i4(40000)},
      {"I4 * I4 overflowing gives I8", make_i4(65536), make_i4(65536), S_OK, make_i8(4294967296LL)},
      {"I8 * I4 overflowing gives R8", make_i8(LLONG_MAX), make_i4(2), S_OK, make_r8(2.0 * kTwo63)},
      {"UI8 * UI8 beyond 128 bits gives R8", make_ui8(ULLONG_MAX), make_ui8(ULLONG_MAX), S_OK,
       make_r8(18446744073709551616.0 * 18446744073709551616.0)},
      {"DATE * I4 is R8", make_date(1.5), make_i4(2), S_OK, make_r8(3.0)},
      {"R8 overflowing is DISP_E_OVERFLOW", make_r8(1e308), make_i4(10), DISP_E_OVERFLOW, {}},
      {"BOOL * I2 is I2", make_bool(VARIANT_TRUE), i2(5), S_OK, i2(-5)},
  };
  check(VarMul, mul);
}

TEST(PortingDiv, Table) {
  std::vector<Row> rows = {
      {"I4 / I4 is R8", make_i4(5), make_i4(2), S_OK, make_r8(2.5)},
      {"I2 / I2 is R4", i2(5), i2(2), S_OK, r4(2.5f)},
      {"UI1 / R4 is R4", make_ui1(3), r4(2.0f), S_OK, r4(1.5f)},
      {"BOOL / I2 is R4", make_bool(VARIANT_TRUE), i2(4), S_OK, r4(-0.25f)},
      {"Empty / I2 is R4 0", make_empty(), i2(4), S_OK, r4(0.0f)},
      {"R4 / I4 is R8", r4(1.0f), make_i4(4), S_OK, make_r8(0.25)},
      {"R4 overflowing gives R8", r4(FLT_MAX), r4(0.5f), S_OK,
       make_r8(2.0 * static_cast<double>(FLT_MAX))},
      {"DATE / I4 is R8", make_date(3.0), make_i4(2), S_OK, make_r8(1.5)},
      {"numeric text / I4 is R8", make_bstr(L"6"), make_i4(4), S_OK, make_r8(1.5)},
      {"division by zero", make_i4(1), make_i4(0), DISP_E_DIVBYZERO, {}},
      {"division by Empty", make_i4(1), make_empty(), DISP_E_DIVBYZERO, {}},
      {"Null / number is Null", make_null(), make_i4(0), S_OK, make_null()},
  };
  check(VarDiv, rows);
}

TEST(PortingModPow, Tables) {
  std::vector<Row> mod = {
      {"I4 Mod I4 is I4", make_i4(10), make_i4(3), S_OK, make_i4(1)},
      {"19 Mod 6.7: the real is rounded, a Long results", make_i4(19), make_r8(6.7), S_OK,
       make_i4(5)},
      {"12 Mod 4.3 is 0", make_i4(12), make_r8(4.3), S_OK, make_i4(0)},
      {"12.6 Mod 5 is 3", make_r8(12.6), make_i4(5), S_OK, make_i4(3)},
      {"halves round to even: 2.5 Mod 3 is 2", make_r8(2.5), make_i4(3), S_OK, make_i4(2)},
      {"halves round to even: 3.5 Mod 10 is 4", make_r8(3.5), make_i4(10), S_OK, make_i4(4)},
      {"the sign follows the dividend", make_i4(-7), make_i4(3), S_OK, make_i4(-1)},
      {"UI1 Mod UI1 is UI1", make_ui1(200), make_ui1(7), S_OK, make_ui1(4)},
      {"I2 Mod I4 is I4", i2(7), make_i4(4), S_OK, make_i4(3)},
      {"numeric text is read as a Long", make_bstr(L"10"), i2(4), S_OK, make_i4(2)},
      {"Empty Mod I4 is 0", make_empty(), make_i4(4), S_OK, make_i4(0)},
      {"smallest I8 Mod -1 is 0", make_i8(LLONG_MIN), make_i4(-1), S_OK, make_i8(0)},
      {"Mod 0 divides by zero", make_i4(1), make_i4(0), DISP_E_DIVBYZERO, {}},
      {"a real beyond 64 bits overflows", make_r8(1e300), make_i4(3), DISP_E_OVERFLOW, {}},
      {"Null Mod number is Null", make_null(), make_i4(3), S_OK, make_null()},
  };
  check(VarMod, mod);
  std::vector<Row> pow = {
      {"I4 ^ I4 is R8", make_i4(2), make_i4(10), S_OK, make_r8(1024.0)},
      {"R8 ^ negative I4", make_r8(2.0), make_i4(-1), S_OK, make_r8(0.5)},
      {"Empty ^ Empty is 1", make_empty(), make_empty(), S_OK, make_r8(1.0)},
      {"0 ^ negative divides by zero", make_i4(0), make_i4(-1), DISP_E_DIVBYZERO, {}},
      {"negative ^ fraction is invalid", make_r8(-8.0), make_r8(0.5), E_INVALIDARG, {}},
      {"overflowing power", make_r8(10.0), make_i4(400), DISP_E_OVERFLOW, {}},
      {"Null ^ number is Null", make_null(), make_i4(2), S_OK, make_null()},
  };
  check(VarPow, pow);
}

TEST(PortingLogic, BitwiseAndNull) {
  std::vector<Row> and_ = {
      {"10 And 8 is 8 (bitwise)", make_i4(10), make_i4(8), S_OK, make_i4(8)},
      {"I2 And I4 is I4", i2(-1), make_i4(0x1234), S_OK, make_i4(0x1234)},
      {"BOOL And I4 is I4", make_bool(VARIANT_TRUE), make_i4(5), S_OK, make_i4(5)},
      {"UI1 And UI1 is UI1", make_ui1(0xF0), make_ui1(0x3C), S_OK, make_ui1(0x30)},
      {"a real is rounded to even first", make_r8(2.5), make_i4(3), S_OK, make_i4(2)},
      {"Empty And Empty is I2 0", make_empty(), make_empty(), S_OK, i2(0)},
      {"True And Null is Null", make_bool(VARIANT_TRUE), make_null(), S_OK, make_null()},
      {"False And Null is False", make_bool(VARIANT_FALSE), make_null(), S_OK,
       make_bool(VARIANT_FALSE)},
      {"Null And False is False", make_null(), make_bool(VARIANT_FALSE), S_OK,
       make_bool(VARIANT_FALSE)},
      {"Null And Null is Null", make_null(), make_null(), S_OK, make_null()},
      {"0 And Null is 0", make_i4(0), make_null(), S_OK, make_i4(0)},
      {"5 And Null is Null", make_i4(5), make_null(), S_OK, make_null()},
      {"text that is no number", make_bstr(L"x"), make_i4(1), DISP_E_TYPEMISMATCH, {}},
      {"the text False And Null is False", make_bstr(L"FALSE"), make_null(), S_OK,
       make_bool(VARIANT_FALSE)},
  };
  check(VarAnd, and_);
  std::vector<Row> or_ = {
      {"12 Or 3 is 15", make_i4(12), make_i4(3), S_OK, make_i4(15)},
      {"Empty Or I4 is the I4", make_empty(), make_i4(5), S_OK, make_i4(5)},
      {"True Or Null is True", make_bool(VARIANT_TRUE), make_null(), S_OK, make_bool(VARIANT_TRUE)},
      {"False Or Null is Null", make_null(), make_bool(VARIANT_FALSE), S_OK, make_null()},
      {"-1 Or Null is -1", make_i4(-1), make_null(), S_OK, make_i4(-1)},
  };
  check(VarOr, or_);
  std::vector<Row> xor_ = {
      {"12 Xor 10 is 6", make_i4(12), make_i4(10), S_OK, make_i4(6)},
      {"I8 Xor BOOL is I8", make_i8(1), make_bool(VARIANT_TRUE), S_OK, make_i8(-2)},
      {"True Xor Null is Null", make_bool(VARIANT_TRUE), make_null(), S_OK, make_null()},
      {"BOOL Xor the text True is a BOOL", make_bool(VARIANT_TRUE), make_bstr(L"true"), S_OK,
       make_bool(VARIANT_FALSE)},
      {"the text False Xor I4 is I4", make_bstr(L"False"), make_i4(5), S_OK, make_i4(5)},
  };
  check(VarXor, xor_);
}

// ---- Unary operators

struct UnaryRow {
  const char* rule;
  VARIANT operand;
  HRESULT hr;
  VARIANT want;
};

template <class Fn>
void check_unary(Fn op, std::vector<UnaryRow>& rows) {
  for (UnaryRow& c : rows) {
    SCOPED_TRACE(c.rule);
    const VARIANT v0 = c.operand;
    VARIANT result = sentinel();
    const VARIANT before = result;
    HRESULT hr = S_OK;
    std::string out = capture_stdout([&] { hr = op(&c.operand, &result); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(hex(hr), hex(c.hr));
    if (FAILED(c.hr))
      EXPECT_TRUE(same_bytes(result, before));
    else
      EXPECT_TRUE(typed(result, c.want));
    EXPECT_TRUE(same_bytes(c.operand, v0));
    free_text(result);
    free_text(c.operand);
  }
}

TEST(PortingNot, Table) {
  std::vector<UnaryRow> rows = {
      {"Not I4 0 is -1", make_i4(0), S_OK, make_i4(-1)},
      {"Not I2 5 is -6", i2(5), S_OK, i2(-6)},
      {"Not I8 0 is -1", make_i8(0), S_OK, make_i8(-1)},
      {"Not UI1 complements 8 bits", make_ui1(0x0F), S_OK, make_ui1(0xF0)},
      {"Not UI2 complements 16 bits", ui2(0), S_OK, ui2(0xFFFF)},
      {"Not Empty is I2 -1", make_empty(), S_OK, i2(-1)},
      {"Not Null is Null", make_null(), S_OK, make_null()},
      {"Not of a real rounds it to a Long", make_r8(2.5), S_OK, make_i4(-3)},
      {"Not of the text True is False", make_bstr(L"True"), S_OK, make_bool(VARIANT_FALSE)},
      {"Not of text that is no number", make_bstr(L"x"), DISP_E_TYPEMISMATCH, {}},
  };
  check_unary(VarNot, rows);
}

TEST(PortingRound, Table) {
  auto round0 = [](VARIANT* v, VARIANT* r) { return VarRound(v, 0, r); };
  std::vector<UnaryRow> rows = {
      {"R4 halves go to even: 2.5 is 2", r4(2.5f), S_OK, r4(2.0f)},
      {"R4 halves go to even: 3.5 is 4", r4(3.5f), S_OK, r4(4.0f)},
      {"R4 -2.5 is -2", r4(-2.5f), S_OK, r4(-2.0f)},
      {"DATE 45000.5 is DATE 45000 (even)", make_date(45000.5), S_OK, make_date(45000.0)},
      {"DATE 45001.5 is DATE 45002 (even)", make_date(45001.5), S_OK, make_date(45002.0)},
      {"DATE 45001.75 is DATE 45002", make_date(45001.75), S_OK, make_date(45002.0)},
      {"I4 stays as it is", make_i4(7), S_OK, make_i4(7)},
      {"I2 stays as it is", i2(-7), S_OK, i2(-7)},
      {"BOOL rounds as I2", make_bool(VARIANT_TRUE), S_OK, i2(-1)},
      {"Empty is I2 0", make_empty(), S_OK, i2(0)},
      {"Null is Null", make_null(), S_OK, make_null()},
      {"numeric text rounds as R8", make_bstr(L"2.5"), S_OK, make_r8(2.0)},
      {"exact: R8 halves go up", make_r8(2.5), S_OK, make_r8(3.0)},
  };
  check_unary(round0, rows);
  auto round1 = [](VARIANT* v, VARIANT* r) { return VarRound(v, 1, r); };
  std::vector<UnaryRow> places = {
      {"one place, half to even", make_date(45000.25), S_OK, make_date(45000.2)},
      {"one place, above half", r4(0.375f), S_OK, r4(0.4f)},
  };
  check_unary(round1, places);
  auto below = [](VARIANT* v, VARIANT* r) { return VarRound(v, -1, r); };
  std::vector<UnaryRow> negative = {
      {"negative places are invalid", r4(15.0f), E_INVALIDARG, {}},
  };
  check_unary(below, negative);
}

TEST(PortingIntFix, Tables) {
  std::vector<UnaryRow> int_rows = {
      {"Int(-8.4) is -9, type kept", r4(-8.4f), S_OK, r4(-9.0f)},
      {"Int of a DATE keeps the day", make_date(45000.75), S_OK, make_date(45000.0)},
      {"Int of a DATE before day 0 goes down", make_date(-1.25), S_OK, make_date(-2.0)},
      {"Int(99.8) of text is R8 99", make_bstr(L"99.8"), S_OK, make_r8(99.0)},
      {"Int(-99.2) of text is R8 -100", make_bstr(L"-99.2"), S_OK, make_r8(-100.0)},
      {"Int of I4 is the I4", make_i4(-3), S_OK, make_i4(-3)},
      {"Int of BOOL is I2", make_bool(VARIANT_TRUE), S_OK, i2(-1)},
      {"Int of Empty is I2 0", make_empty(), S_OK, i2(0)},
      {"Int of Null is Null", make_null(), S_OK, make_null()},
  };
  check_unary(VarInt, int_rows);
  std::vector<UnaryRow> fix_rows = {
      {"Fix(-8.4) is -8, type kept", r4(-8.4f), S_OK, r4(-8.0f)},
      {"Fix of a DATE before day 0 goes toward 0", make_date(-1.25), S_OK, make_date(-1.0)},
      {"Fix(-99.2) of text is R8 -99", make_bstr(L"-99.2"), S_OK, make_r8(-99.0)},
      {"Fix of UI2 is the UI2", ui2(9), S_OK, ui2(9)},
  };
  check_unary(VarFix, fix_rows);
}

TEST(PortingAbs, Table) {
  std::vector<UnaryRow> rows = {
      {"Abs of I4 is I4", make_i4(-5), S_OK, make_i4(5)},
      {"Abs of the smallest I4 gives I8", make_i4(INT_MIN), S_OK, make_i8(2147483648LL)},
      {"Abs of the smallest I2 gives I4", i2(SHRT_MIN), S_OK, make_i4(32768)},
      {"Abs of I1 -128 gives I2", i1(-128), S_OK, i2(128)},
      {"Abs of R4 is R4", r4(-1.5f), S_OK, r4(1.5f)},
      {"Abs of a DATE is a DATE", make_date(-2.5), S_OK, make_date(2.5)},
      {"Abs of BOOL is I2", make_bool(VARIANT_TRUE), S_OK, i2(1)},
      {"Abs of UI8 is the UI8", make_ui8(ULLONG_MAX), S_OK, make_ui8(ULLONG_MAX)},
      {"Abs of Empty is I2 0", make_empty(), S_OK, i2(0)},
      {"Abs of Null is Null", make_null(), S_OK, make_null()},
      {"Abs of numeric text is R8", make_bstr(L"-3"), S_OK, make_r8(3.0)},
      {"Abs of text that is no number", make_bstr(L"x"), DISP_E_TYPEMISMATCH, {}},
  };
  check_unary(VarAbs, rows);
}

// ---- Comparison

struct CmpRow {
  const char* rule;
  VARIANT left, right;
  HRESULT want;
};

void check_cmp(std::vector<CmpRow>& rows, unsigned int flags) {
  for (CmpRow& c : rows) {
    SCOPED_TRACE(c.rule);
    const VARIANT l0 = c.left, r0 = c.right;
    HRESULT hr = S_OK;
    std::string out = capture_stdout([&] { hr = VarCmp(&c.left, &c.right, 1033, flags); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(hex(hr), hex(c.want));
    EXPECT_TRUE(same_bytes(c.left, l0));
    EXPECT_TRUE(same_bytes(c.right, r0));
  }
  for (CmpRow& c : rows) {
    free_text(c.left);
    free_text(c.right);
  }
}

TEST(PortingCompare, NullEmptyNumbersAndDates) {
  std::vector<CmpRow> rows = {
      {"Null with a number is VARCMP_NULL", make_null(), make_i4(1), VARCMP_NULL},
      {"a number with Null is VARCMP_NULL", make_r8(1.0), make_null(), VARCMP_NULL},
      {"Null with Null is VARCMP_NULL", make_null(), make_null(), VARCMP_NULL},
      {"Null with text is VARCMP_NULL", make_null(), make_bstr(L"a"), VARCMP_NULL},
      {"Null with Empty is VARCMP_NULL", make_empty(), make_null(), VARCMP_NULL},
      {"Empty equals Empty", make_empty(), make_empty(), VARCMP_EQ},
      {"Empty is 0: below 1", make_empty(), make_i4(1), VARCMP_LT},
      {"Empty is 0: equal to 0", make_i4(0), make_empty(), VARCMP_EQ},
      {"Empty is 0: above -1", make_empty(), i2(-1), VARCMP_GT},
      {"Empty is 0 against a DATE", make_empty(), make_date(-0.5), VARCMP_GT},
      {"I4 against R8 by value", make_i4(1), make_r8(1.5), VARCMP_LT},
      {"R8 against I4 by value", make_r8(2.0), make_i4(2), VARCMP_EQ},
      {"I4 against I2 by value", make_i4(-40000), i2(-1), VARCMP_LT},
      {"UI1 pair", make_ui1(2), make_ui1(1), VARCMP_GT},
      {"UI8 above I8 by value", make_ui8(ULLONG_MAX), make_i8(-1), VARCMP_GT},
      {"UI8 pair", make_ui8(1ull << 63), make_ui8(1), VARCMP_GT},
      {"UI8 max below 2^64 exactly", make_ui8(ULLONG_MAX), make_r8(2.0 * kTwo63), VARCMP_LT},
      {"R4 0.1 above R8 0.1", r4(0.1f), make_r8(0.1), VARCMP_GT},
      {"BOOL True is -1 below I4 0", make_bool(VARIANT_TRUE), make_i4(0), VARCMP_LT},
      {"BOOL against I8 by value", make_i8(-1), make_bool(VARIANT_TRUE), VARCMP_EQ},
      {"dates in order", make_date(45000.0), make_date(45000.5), VARCMP_LT},
      {"a DATE as its number", make_date(45000.0), make_r8(45000.0), VARCMP_EQ},
      {"a DATE against I4", make_i4(45001), make_date(45000.99), VARCMP_GT},
      {"a number is below text", i2(5), make_bstr(L"1"), VARCMP_LT},
      {"text is above a number", make_bstr(L""), r4(1e30f), VARCMP_GT},
      {"exact: I4 against text as text", make_i4(5), make_bstr(L"10"), VARCMP_GT},
      {"exact: text order counts case", make_bstr(L"B"), make_bstr(L"a"), VARCMP_LT},
  };
  check_cmp(rows, 0);
}

TEST(PortingCompare, IgnoreCase) {
  const wchar_t kHighUnit[] = {static_cast<wchar_t>(0x80000000u), 0};
  std::vector<CmpRow> rows = {
      {"case ignored: equal", make_bstr(L"abc"), make_bstr(L"ABC"), VARCMP_EQ},
      {"case ignored: b above A", make_bstr(L"B"), make_bstr(L"a"), VARCMP_GT},
      {"case ignored: shorter first", make_bstr(L"AB"), make_bstr(L"abc"), VARCMP_LT},
      {"case ignored in Latin-1",
       make_bstr(L"\xC9"
                 L"COLE"),
       make_bstr(L"\xE9"
                 L"cole"),
       VARCMP_EQ},
      {"case ignored in Cyrillic", make_bstr(L"\x0416"), make_bstr(L"\x0436"), VARCMP_EQ},
      {"folded to small letters: _ below a", make_bstr(L"_"), make_bstr(L"A"), VARCMP_LT},
      {"units from 0x80000000 up are negative", make_bstr(kHighUnit), make_bstr(L"A"), VARCMP_LT},
      {"the text of a number, case ignored", make_r8(1e20), make_bstr(L"1E+20"), VARCMP_EQ},
      {"Null still VARCMP_NULL", make_null(), make_bstr(L"a"), VARCMP_NULL},
      {"numbers unaffected", make_i4(1), make_r8(0.5), VARCMP_GT},
  };
  check_cmp(rows, NORM_IGNORECASE);
  // A flag without the case bit leaves the order of text as it is.
  std::vector<CmpRow> other = {
      {"other flags: case counts", make_bstr(L"abc"), make_bstr(L"ABC"), VARCMP_GT},
  };
  check_cmp(other, 2);
}

// ---- Concatenation

TEST(PortingCat, TextFormsOfTheWiderTypes) {
  std::vector<Row> rows = {
      {"I2 in decimal", i2(-5), make_bstr(L"x"), S_OK, make_bstr(L"-5x")},
      {"UI2 and I1 in decimal", ui2(65535), i1(-128), S_OK, make_bstr(L"65535-128")},
      {"UI4 and INT in decimal", ui4(UINT_MAX), int_(INT_MIN), S_OK,
       make_bstr(L"4294967295-2147483648")},
      {"R4 as the text of its double", make_bstr(L"a"), r4(1.5f), S_OK, make_bstr(L"a1.5")},
      {"Empty is the empty text", make_empty(), uint_(7), S_OK, make_bstr(L"7")},
      {"exact: I4 and BOOL", make_i4(1), make_bool(VARIANT_TRUE), S_OK, make_bstr(L"1-1")},
  };
  check(VarCat, rows);
}

// ---- What no rule covers

TEST(PortingUncovered, StillReports) {
  expect_reported(VarAdd, make_i4(1), object(), report_line("VarAdd", 3, 9));
  expect_reported(VarSub, error(0), make_i4(1), report_line("VarSub", 10, 3));
  expect_reported(VarMod, object(), make_i4(1), report_line("VarMod", 9, 3));
  expect_reported(VarAnd, make_i4(1), error(0), report_line("VarAnd", 3, 10));
  Binary compare = [](VARIANT* l, VARIANT* r, VARIANT*) { return VarCmp(l, r, 0, 0); };
  expect_reported(compare, object(), make_i4(1), report_line("VarCmp", 9, 3));
  expect_reported(VarCat, error(0), make_bstr(L"x"), report_line("VarCat"));
  VARIANT o = object(), result = sentinel();
  HRESULT hr = S_OK;
  std::string out = mask_line(capture_stdout([&] { hr = VarAbs(&o, &result); }));
  EXPECT_EQ(hex(hr), hex(E_INVALIDARG));
  EXPECT_EQ(out, type_line("VarAbs", 9));
}

}  // namespace

// ---- Every pair of types through every operator

std::vector<VARIANT> sample_values() {
  const double inf = std::numeric_limits<double>::infinity();
  return {make_empty(),
          make_null(),
          i1(SCHAR_MIN),
          i2(SHRT_MIN),
          i2(-1),
          make_i4(INT_MIN),
          make_i4(1L << 40),  // 8 bytes wide, outside 32 bits
          make_i8(LLONG_MIN),
          make_i8(0),
          make_ui1(UCHAR_MAX),
          ui2(USHRT_MAX),
          ui4(UINT_MAX),
          make_ui8(ULLONG_MAX),
          int_(INT_MIN),
          uint_(UINT_MAX),
          r4(-FLT_MAX),
          r4(0.5f),
          make_r8(-inf),
          make_r8(std::numeric_limits<double>::quiet_NaN()),
          make_r8(1e300),
          make_r8(-2.5),
          make_date(-1e9),
          make_date(45000.5),
          make_bool(VARIANT_TRUE),
          make_bool(VARIANT_FALSE),
          make_bstr(L"12.5"),
          make_bstr(L"x"),
          make_bstr(L""),
          object(),
          error(0)};
}

// Whatever answers, answers silently and leaves the result alone when it
// fails; a missing case reports; a VT_I4 result holds a 32-bit value.
void expect_sound(HRESULT hr, const std::string& out, const VARIANT& result, const VARIANT& before,
                  HRESULT reported) {
  if (SUCCEEDED(hr)) {
    EXPECT_EQ(out, "");
    if (result.vt == VT_I4) {
      EXPECT_TRUE(result.lVal >= INT_MIN && result.lVal <= INT_MAX);
    }
  } else {
    EXPECT_TRUE(same_bytes(result, before));
    if (hr == reported) {
      EXPECT_NE(out, "");
    }
  }
}

TEST(PortingSweep, EveryPairEveryOperator) {
  std::vector<VARIANT> values = sample_values();
  const Binary ops[] = {VarAdd, VarSub, VarMul, VarDiv, VarMod,
                        VarPow, VarCat, VarAnd, VarOr,  VarXor};
  for (size_t i = 0; i < values.size(); ++i)
    for (size_t j = 0; j < values.size(); ++j) {
      SCOPED_TRACE("pair " + std::to_string(values[i].vt) + ", " + std::to_string(values[j].vt) +
                   " (" + std::to_string(i) + ", " + std::to_string(j) + ")");
      VARIANT a = values[i], b = values[j];
      for (size_t k = 0; k < sizeof ops / sizeof ops[0]; ++k) {
        SCOPED_TRACE("operator " + std::to_string(k));
        VARIANT result = sentinel();
        const VARIANT before = result;
        HRESULT hr = S_OK;
        std::string out = capture_stdout([&] { hr = ops[k](&a, &b, &result); });
        expect_sound(hr, out, result, before, E_NOTIMPL);
        EXPECT_TRUE(same_bytes(a, values[i]) && same_bytes(b, values[j]));
        free_text(result);
      }
      for (unsigned int flags : {0u, static_cast<unsigned int>(NORM_IGNORECASE)}) {
        HRESULT hr = S_OK;
        std::string out = capture_stdout([&] { hr = VarCmp(&a, &b, 0, flags); });
        if (hr != E_NOTIMPL) {
          EXPECT_EQ(out, "");
        }
        EXPECT_TRUE(hr == E_NOTIMPL || (hr >= VARCMP_LT && hr <= VARCMP_NULL)) << hex(hr);
      }
    }
  using Unary = HRESULT (*)(VARIANT*, VARIANT*);
  auto round2 = [](VARIANT* v, VARIANT* r) { return VarRound(v, 2, r); };
  const Unary unary[] = {VarNot, VarInt, VarFix, VarAbs, round2};
  for (VARIANT& v : values) {
    SCOPED_TRACE("operand " + std::to_string(v.vt));
    for (size_t k = 0; k < sizeof unary / sizeof unary[0]; ++k) {
      VARIANT result = sentinel();
      const VARIANT before = result;
      VARIANT operand = v;
      HRESULT hr = S_OK;
      std::string out = capture_stdout([&] { hr = unary[k](&operand, &result); });
      // VarNot reports with E_NOTIMPL, the rounding functions with E_INVALIDARG.
      expect_sound(hr, out, result, before, k == 0 ? E_NOTIMPL : E_INVALIDARG);
      free_text(result);
    }
  }
  for (VARIANT& v : values) free_text(v);
}
