// The arithmetic operators and VarCat seen from a host: typed operands in,
// typed result or report lines out, with the result left alone on failure.
#include "operator_cases.h"

using namespace host;
using namespace ops;

namespace {

// Expected output of a case that must print nothing; failing cases without a report use it too.
const std::string kNone;
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The type number is 0x4000 + 20 = 16404, the one seen in the report lines. Only a reference to a
// VARIANT is unwrapped, so the pointer merely travels in pvarVal; VarCat checks afterwards that
// the number behind it is unchanged.
VARIANT byref_i8(long long* p) {  // VT_BYREF|VT_I8: not a reference that is unwrapped
  VARIANT v = make(VT_BYREF | VT_I8);
  v.pvarVal = reinterpret_cast<VARIANT*>(p);
  return v;
}

TEST(VarAdd, Table) {
  // Owns the VARIANTs that the reference rows point to, so it must outlive run(). intact() at the
  // end checks that the operators did not write through those references.
  Refs refs;
  // Kept in a variable because a row refers to it by reference. The test still owns the string,
  // checks it after the join and clears it.
  VARIANT a = make_bstr(L"a");
  // Each row gives a label, both operands, the expected code, the expected result and the expected
  // printed text. The numbers in pair_line are type codes: 0 empty, 1 null, 3 I4, 5 R8, 8 BSTR, 11
  // BOOL, 20 I8, and 16396 for a reference to a VARIANT (0x4000 + 12). Conversion to double
  // happens only when one side is R8; if it fails, the operand is reported as 0, so I4 with R8
  // prints first the pair 3, 5 and then 0, 5. kMax + 0.5 gives 2^63, the nearest double.
  std::vector<BinaryCase> cases = {
      {"i8", make_i8(2), make_i8(3), S_OK, make_i8(5), kNone},
      {"i8 wraps up", make_i8(kMax), make_i8(1), S_OK, make_i8(kMin), kNone},
      {"i8 wraps down", make_i8(kMin), make_i8(-1), S_OK, make_i8(kMax), kNone},
      {"r8", make_r8(0.25), make_r8(-1.0), S_OK, make_r8(-0.75), kNone},
      {"i8 left becomes double", make_i8(2), make_r8(0.5), S_OK, make_r8(2.5), kNone},
      {"i8 right becomes double", make_r8(0.5), make_i8(kMax), S_OK, make_r8(9223372036854775808.0),
       kNone},
      {"text parsed as double", make_r8(0.5), make_bstr(L"2"), S_OK, make_r8(2.5), kNone},
      {"text read from its start", make_bstr(L" 12.5abc"), make_r8(0.5), S_OK, make_r8(13.0),
       kNone},
      {"empty becomes 0.0", make_empty(), make_r8(2.0), S_OK, make_r8(2.0), kNone},
      {"two strings join", make_bstr(L"2"), make_bstr(L"3"), S_OK, make_bstr(L"23"), kNone},
      {"two strings join whole", make_bstr_len(L"a\0", 2), make_bstr(L"b"), S_OK,
       make_bstr_len(L"a\0b", 3), kNone},
      {"text with i8", make_bstr(L"2"), make_i8(3), E_NOTIMPL, {}, pair_line("VarAdd", 8, 20)},
      // A parse that fails is silent; the empty temporary shows in the report.
      {"unparsable text", make_bstr(L"x"), make_r8(1.0), E_NOTIMPL, {}, pair_line("VarAdd", 0, 5)},
      {"i4 pair", make_i4(1), make_i4(2), E_NOTIMPL, {}, pair_line("VarAdd", 3, 3)},
      {"i4 never becomes i8", make_i4(1), make_i8(2), E_NOTIMPL, {}, pair_line("VarAdd", 3, 20)},
      {"empty with i8", make_empty(), make_i8(2), E_NOTIMPL, {}, pair_line("VarAdd", 0, 20)},
      {"null with i8", make_null(), make_i8(2), E_NOTIMPL, {}, pair_line("VarAdd", 1, 20)},
      {"i4 to double has no rule",
       make_i4(1),
       make_r8(1.0),
       E_NOTIMPL,
       {},
       pair_line("VariantChangeType", 3, 5) + pair_line("VarAdd", 0, 5)},
      {"i4 to double has no rule, right",
       make_r8(1.0),
       make_i4(1),
       E_NOTIMPL,
       {},
       pair_line("VariantChangeType", 3, 5) + pair_line("VarAdd", 5, 0)},
      {"bool to double has no rule",
       make_bool(VARIANT_TRUE),
       make_r8(1.0),
       E_NOTIMPL,
       {},
       pair_line("VariantChangeType", 11, 5) + pair_line("VarAdd", 0, 5)},
      {"ref left", refs.to_i8_2, make_i8(3), S_OK, make_i8(5), kNone},
      {"ref right", make_i8(3), refs.to_i8_2, S_OK, make_i8(5), kNone},
      {"ref to text", make_ref(&a), make_bstr(L"b"), S_OK, make_bstr(L"ab"), kNone},
      // Two levels: the conversion to double unwraps the second itself.
      {"ref ref with r8", refs.refref2(), make_r8(0.5), S_OK, make_r8(2.5), kNone},
      {"r8 with ref ref", make_r8(0.5), refs.refref2(), S_OK, make_r8(2.5), kNone},
      {"ref ref with i8",
       refs.refref2(),
       make_i8(3),
       E_NOTIMPL,
       {},
       pair_line("VarAdd", 16396, 20)},
  };
  run(VarAdd, cases);
  EXPECT_TRUE(refs.intact());
  // Joining must build a new string and leave the left operand's characters alone.
  EXPECT_EQ(text(a), L"a");
  VariantClear(&a);
}

TEST(VarSubMul, Table) {
  Refs refs;
  // Overflow keeps the low 64 bits: 0 - kMin would be 2^63, which does not fit and comes back as
  // kMin. Two strings are refused here, while VarAdd joins them; text is not parsed unless the
  // other side is R8.
  std::vector<BinaryCase> sub = {
      {"i8", make_i8(2), make_i8(5), S_OK, make_i8(-3), kNone},
      {"i8 wraps", make_i8(kMin), make_i8(1), S_OK, make_i8(kMax), kNone},
      {"negating the minimum wraps", make_i8(0), make_i8(kMin), S_OK, make_i8(kMin), kNone},
      {"r8 with i8", make_r8(0.5), make_i8(2), S_OK, make_r8(-1.5), kNone},
      {"text pair", make_bstr(L"2"), make_bstr(L"1"), E_NOTIMPL, {}, pair_line("VarSub", 8, 8)},
      {"i8 with empty", make_i8(1), make_empty(), E_NOTIMPL, {}, pair_line("VarSub", 20, 0)},
      {"ref ref with r8", refs.refref2(), make_r8(0.5), S_OK, make_r8(1.5), kNone},
      {"date to double has no rule",
       make_date(1.0),
       make_r8(1.0),
       E_NOTIMPL,
       {},
       pair_line("VariantChangeType", 7, 5) + pair_line("VarSub", 0, 5)},
  };
  run(VarSub, sub);
  // Only the low 64 bits of a product are kept. kMax * 2 is 2^64 - 2, read as -2; kMax squared is
  // 2^126 - 2^64 + 1, which leaves 1; 2^32 squared is 2^64, which leaves 0.
  std::vector<BinaryCase> mul = {
      {"i8", make_i8(3), make_i8(-4), S_OK, make_i8(-12), kNone},
      {"low 64 bits", make_i8(kMax), make_i8(2), S_OK, make_i8(-2), kNone},
      {"square of the maximum", make_i8(kMax), make_i8(kMax), S_OK, make_i8(1), kNone},
      {"minimum times -1", make_i8(kMin), make_i8(-1), S_OK, make_i8(kMin), kNone},
      {"2^32 squared", make_i8(1LL << 32), make_i8(1LL << 32), S_OK, make_i8(0), kNone},
      {"r8 with i8", make_r8(1.5), make_i8(2), S_OK, make_r8(3.0), kNone},
      {"r8 overflow", make_r8(1e300), make_r8(1e10), S_OK, make_r8(kInf), kNone},
      {"text pair", make_bstr(L"2"), make_bstr(L"3"), E_NOTIMPL, {}, pair_line("VarMul", 8, 8)},
      {"ref ref with i8",
       make_i8(3),
       refs.refref2(),
       E_NOTIMPL,
       {},
       pair_line("VarMul", 20, 16396)},
  };
  run(VarMul, mul);
  EXPECT_TRUE(refs.intact());
}

TEST(VarDiv, Table) {
  Refs refs;
  // The quotient is a double even for two integers, so kMin / -1 gives 2^63 where an integer
  // division would overflow. The operand types are settled before the divisor is looked at: text
  // by I8 zero is an unsupported pair, not a division by zero. The zero test comes after
  // conversion, so an empty value or "0" opposite an R8 counts as zero, and -0.0 does too. 5e-324
  // is tiny but not zero, so it divides and overflows to infinity.
  std::vector<BinaryCase> cases = {
      {"i8 quotient is double", make_i8(7), make_i8(2), S_OK, make_r8(3.5), kNone},
      {"exact quotient is double too", make_i8(6), make_i8(3), S_OK, make_r8(2.0), kNone},
      {"negative", make_i8(-7), make_i8(2), S_OK, make_r8(-3.5), kNone},
      {"minimum by -1 does not trap", make_i8(kMin), make_i8(-1), S_OK,
       make_r8(9223372036854775808.0), kNone},
      {"r8", make_r8(1.0), make_r8(4.0), S_OK, make_r8(0.25), kNone},
      {"i8 with r8", make_i8(7), make_r8(2.0), S_OK, make_r8(3.5), kNone},
      {"smallest divisor", make_r8(1.0), make_r8(5e-324), S_OK, make_r8(kInf), kNone},
      {"by infinity", make_r8(-1.0), make_r8(kInf), S_OK, make_r8(-0.0), kNone},
      {"by nan", make_r8(1.0), make_r8(kNan), S_OK, make_r8(kNan), kNone},
      {"i8 zero", make_i8(5), make_i8(0), DISP_E_DIVBYZERO, {}, kNone},
      {"i8 zero by zero", make_i8(0), make_i8(0), DISP_E_DIVBYZERO, {}, kNone},
      {"r8 +0.0", make_r8(1.0), make_r8(0.0), DISP_E_DIVBYZERO, {}, kNone},
      {"r8 -0.0", make_r8(1.0), make_r8(-0.0), DISP_E_DIVBYZERO, {}, kNone},
      {"r8 zero by zero", make_r8(0.0), make_r8(0.0), DISP_E_DIVBYZERO, {}, kNone},
      {"i8 1 converted, then zero", make_i8(1), make_r8(0.0), DISP_E_DIVBYZERO, {}, kNone},
      {"i8 zero converted", make_r8(1.0), make_i8(0), DISP_E_DIVBYZERO, {}, kNone},
      {"empty converted to zero", make_r8(1.0), make_empty(), DISP_E_DIVBYZERO, {}, kNone},
      {"text \"0\" converted to zero", make_r8(1.0), make_bstr(L"0"), DISP_E_DIVBYZERO, {}, kNone},
      {"text by i8 zero is a type pair",
       make_bstr(L"1"),
       make_i8(0),
       E_NOTIMPL,
       {},
       pair_line("VarDiv", 8, 20)},
      {"empty pair", make_empty(), make_empty(), E_NOTIMPL, {}, pair_line("VarDiv", 0, 0)},
      {"ref ref with r8", refs.refref2(), make_r8(4.0), S_OK, make_r8(0.5), kNone},
  };
  run(VarDiv, cases);
  EXPECT_TRUE(refs.intact());
}

TEST(VarModPow, TablesOfIntegersOnly) {
  Refs refs;
  // The remainder takes the dividend's sign: -7 = -2 * 3 - 1 gives -1, and 7 = -2 * -3 + 1 gives
  // 1. kMin by -1 must give 0 although its quotient does not fit in 64 bits. There is no
  // conversion, so I8 with R8 0.0 is refused for its types before a zero could matter.
  std::vector<BinaryCase> mod = {
      {"sign of the dividend", make_i8(-7), make_i8(3), S_OK, make_i8(-1), kNone},
      {"positive dividend", make_i8(7), make_i8(-3), S_OK, make_i8(1), kNone},
      {"both negative", make_i8(-7), make_i8(-3), S_OK, make_i8(-1), kNone},
      {"minimum by -1", make_i8(kMin), make_i8(-1), S_OK, make_i8(0), kNone},
      {"minimum by maximum", make_i8(kMin), make_i8(kMax), S_OK, make_i8(-1), kNone},
      {"maximum by minimum", make_i8(kMax), make_i8(kMin), S_OK, make_i8(kMax), kNone},
      {"zero divisor", make_i8(5), make_i8(0), DISP_E_DIVBYZERO, {}, kNone},
      {"r8 pair", make_r8(7.0), make_r8(3.0), E_NOTIMPL, {}, pair_line("VarMod", 5, 5)},
      {"nothing converted", make_i8(7), make_r8(0.0), E_NOTIMPL, {}, pair_line("VarMod", 20, 5)},
      {"empty not converted", make_empty(), make_i8(3), E_NOTIMPL, {}, pair_line("VarMod", 0, 20)},
      {"i4 not converted", make_i4(7), make_i8(3), E_NOTIMPL, {}, pair_line("VarMod", 3, 20)},
      {"ref", refs.to_i8_5, make_i8(3), S_OK, make_i8(2), kNone},
      {"ref ref", refs.refref5(), make_i8(3), E_NOTIMPL, {}, pair_line("VarMod", 16396, 20)},
  };
  run(VarMod, mod);
  // The power is worked out in double and then cut to an integer. So 2^-1 = 0.5 becomes 0, and
  // 3^39, exactly 4052555153018976267, comes back as ...256, the nearest double. A result outside
  // the 64-bit range gives kMin whatever its sign: 3^40 is about 1.2e19, above the limit of about
  // 9.2e18. (-2)^63 gives kMin as its true value.
  std::vector<BinaryCase> pow = {
      {"2^10", make_i8(2), make_i8(10), S_OK, make_i8(1024), kNone},
      {"negative exponent", make_i8(2), make_i8(-1), S_OK, make_i8(0), kNone},
      {"negative fraction truncates", make_i8(-3), make_i8(-1), S_OK, make_i8(0), kNone},
      {"-1 to odd negative", make_i8(-1), make_i8(-3), S_OK, make_i8(-1), kNone},
      {"-1 to even negative", make_i8(-1), make_i8(-2), S_OK, make_i8(1), kNone},
      {"0^0", make_i8(0), make_i8(0), S_OK, make_i8(1), kNone},
      {"(-2)^3", make_i8(-2), make_i8(3), S_OK, make_i8(-8), kNone},
      {"1 to the minimum", make_i8(1), make_i8(kMin), S_OK, make_i8(1), kNone},
      {"10^18 exact", make_i8(10), make_i8(18), S_OK, make_i8(1000000000000000000LL), kNone},
      {"2^62", make_i8(2), make_i8(62), S_OK, make_i8(1LL << 62), kNone},
      {"(-2)^63 is the minimum", make_i8(-2), make_i8(63), S_OK, make_i8(kMin), kNone},
      {"3^39 carries the double's rounding", make_i8(3), make_i8(39), S_OK,
       make_i8(4052555153018976256LL), kNone},
      {"2^63 out of range", make_i8(2), make_i8(63), S_OK, make_i8(kMin), kNone},
      {"3^40 out of range", make_i8(3), make_i8(40), S_OK, make_i8(kMin), kNone},
      {"(-3)^41 out of range", make_i8(-3), make_i8(41), S_OK, make_i8(kMin), kNone},
      {"0 to a negative power is infinite", make_i8(0), make_i8(-1), S_OK, make_i8(kMin), kNone},
      {"r8 base", make_r8(2.0), make_i8(2), E_NOTIMPL, {}, pair_line("VarPow", 5, 20)},
      {"r8 exponent", make_i8(2), make_r8(2.0), E_NOTIMPL, {}, pair_line("VarPow", 20, 5)},
      {"empty not converted", make_i8(2), make_empty(), E_NOTIMPL, {}, pair_line("VarPow", 20, 0)},
      {"ref", make_i8(2), refs.to_i8_5, S_OK, make_i8(32), kNone},
      {"ref ref", make_i8(2), refs.refref5(), E_NOTIMPL, {}, pair_line("VarPow", 20, 16396)},
  };
  run(VarPow, pow);
  EXPECT_TRUE(refs.intact());
}

TEST(VarCat, Table) {
  Refs refs;
  long long seven = 7;
  // Reached through a reference in one row: the operand is unwrapped before the test for null, so
  // this counts as null.
  VARIANT null_target = make_null();
  // With two nulls the result is null. With one, the other operand is converted to text and
  // becomes the result, so null with empty gives "". Otherwise both sides are converted and
  // joined. The failure codes differ by path: beside a null, the conversion's E_INVALIDARG and its
  // single line are passed on, while beside text the answer is E_NOTIMPL and a second line shows
  // the failed side as 0. An I4 operand of 1L << 32 prints as 4294967296, so its text is not
  // limited to 32 bits.
  std::vector<BinaryCase> cases = {
      {"both null", make_null(), make_null(), S_OK, make_null(), kNone},
      {"null and text: a copy", make_null(), make_bstr(L"abc"), S_OK, make_bstr(L"abc"), kNone,
       true},
      {"text and null: a copy", make_bstr(L"abc"), make_null(), S_OK, make_bstr(L"abc"), kNone,
       true},
      {"null and whole text", make_null(), make_bstr_len(L"a\0b", 3), S_OK,
       make_bstr_len(L"a\0b", 3), kNone, true},
      {"null and i8", make_null(), make_i8(5), S_OK, make_bstr(L"5"), kNone},
      {"i8 and null", make_i8(-5), make_null(), S_OK, make_bstr(L"-5"), kNone},
      {"null and empty", make_null(), make_empty(), S_OK, make_bstr(L""), kNone},
      {"null and r8", make_null(), make_r8(1e20), S_OK, make_bstr(L"1e+20"), kNone},
      {"null and ref ref", make_null(), refs.refref2(), S_OK, make_bstr(L"2"), kNone},
      {"ref to null and null", make_ref(&null_target), make_null(), S_OK, make_null(), kNone},
      // The one-null path answers with the conversion's own code and report.
      {"null and a type without text",
       make_null(),
       byref_i8(&seven),
       E_INVALIDARG,
       {},
       pair_line("VariantChangeType", 16404, 8)},
      {"two strings", make_bstr(L"ab"), make_bstr(L"cd"), S_OK, make_bstr(L"abcd"), kNone},
      {"i8 and text", make_i8(12), make_bstr(L"ab"), S_OK, make_bstr(L"12ab"), kNone},
      {"empty and text", make_empty(), make_bstr(L"x"), S_OK, make_bstr(L"x"), kNone},
      {"true and text", make_bool(VARIANT_TRUE), make_bstr(L"x"), S_OK, make_bstr(L"-1x"), kNone},
      {"r8 and i8", make_r8(0.5), make_i8(-3), S_OK, make_bstr(L"0.5-3"), kNone},
      {"ui8 and i4", make_ui8(~0ull), make_i4(1L << 32), S_OK,
       make_bstr(L"184467440737095516154294967296"), kNone},
      {"ui1 and date", make_ui1(255), make_date(0.5), S_OK, make_bstr(L"25512:00:00"), kNone},
      {"two empties", make_empty(), make_empty(), S_OK, make_bstr(L""), kNone},
      {"ref ref and text", refs.refref2(), make_bstr(L"x"), S_OK, make_bstr(L"2x"), kNone},
      {"0 characters carry over", make_bstr_len(L"a\0b", 3), make_bstr_len(L"\0c", 2), S_OK,
       make_bstr_len(L"a\0b\0c", 5), kNone},
      {"null string is empty", make(VT_BSTR), make_bstr(L"x"), S_OK, make_bstr(L"x"), kNone},
      {"two null strings", make(VT_BSTR), make(VT_BSTR), S_OK, make_bstr(L""), kNone},
      {"left without text",
       byref_i8(&seven),
       make_bstr(L"x"),
       E_NOTIMPL,
       {},
       pair_line("VariantChangeType", 16404, 8) + pair_line("VarCat", 0, 8)},
      {"right without text",
       make_bstr(L"x"),
       byref_i8(&seven),
       E_NOTIMPL,
       {},
       pair_line("VariantChangeType", 16404, 8) + pair_line("VarCat", 8, 0)},
  };
  run(VarCat, cases);
  EXPECT_TRUE(refs.intact());
  EXPECT_EQ(seven, 7);
  // The whole VARIANT is compared, so a change to any of its bytes would be noticed.
  EXPECT_TRUE(same_bytes(null_target, make_null()));
}

// Two lengths whose sum passes the 32-bit count are refused before anything is
// allocated or copied. The long string is a real BSTR whose count says more
// than it holds; reaching its characters would run off the block.
TEST(VarCat, LengthsPastTheCountAreOutOfMemory) {
  VARIANT huge = make_bstr_len(L"ab", 2);
  // The character count is kept in the eight bytes just before the text. The pointer is moved back
  // by one 64-bit unit to overwrite it.
  uint64_t* count = reinterpret_cast<uint64_t*>(huge.bstrVal) - 1;
  *count = 0xFFFFFFFFu;
  // Confirms that the write reached the field SysStringLen reads; without this the rows below
  // might only be joining short strings.
  ASSERT_EQ(SysStringLen(huge.bstrVal), 0xFFFFFFFFu);
  VARIANT x = make_bstr(L"x");
  // The integer has to become "5" before lengths can be added. 0xFFFFFFFF + 1 is 2^32, which would
  // wrap to 0 in 32 bits and pass for a small length.
  VARIANT five = make_i8(5);
  struct Row {
    const char* what;
    VARIANT* left;
    VARIANT* right;
  } rows[] = {
      {"huge and text", &huge, &x},
      {"text and huge", &x, &huge},
      {"converted i8 and huge", &five, &huge},  // its temporary must still be released
      {"huge and converted i8", &huge, &five},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The result starts with recognisable content and is compared byte by byte with a copy, since
    // a refused join must not even reset its type.
    VARIANT result = sentinel();
    const VARIANT before = result;
    HRESULT hr = S_OK;
    std::string out = capture_stdout([&] { hr = VarCat(r.left, r.right, &result); });
    EXPECT_EQ(hex(hr), hex(E_OUTOFMEMORY));
    // Running out of memory is not an unsupported type pair, so no report line is printed.
    EXPECT_EQ(out, "");
    EXPECT_TRUE(same_bytes(result, before));
  }
  EXPECT_TRUE(same_bytes(five, make_i8(5)));
  EXPECT_EQ(text(x), L"x");
  *count = 2;
  // The true count has to be back before the text is read or the string freed, because until then
  // its length claims far more than the block holds.
  EXPECT_EQ(text(huge), std::wstring(L"ab"));
  VariantClear(&huge);
  VariantClear(&x);
}

// A reference to an I8 is that I8 to every one of the seven.
TEST(Arithmetic, ReferenceIsItsValue) {
  // Covers the operators in one table, so that unwrapping is tested alike for each. The list is
  // separate from the one in NullPointersAreInvalid; a new operator has to be added to both.
  const struct {
    const char* name;
    Binary op;
  } all[] = {
      {"VarAdd", VarAdd}, {"VarSub", VarSub}, {"VarMul", VarMul}, {"VarDiv", VarDiv},
      {"VarMod", VarMod}, {"VarPow", VarPow}, {"VarCat", VarCat},
  };
  for (const auto& f : all) {
    SCOPED_TRACE(f.name);
    // 7 and 2 give a valid result with each operator, with no zero divisor and no overflow: 9, 5,
    // 14, 3.5, 1, 49 and the text "72".
    VARIANT seven = make_i8(7), two = make_i8(2);
    VARIANT ref7 = make_ref(&seven), ref2 = make_ref(&two);
    // Both results start with the same bytes, so parts that the operator leaves unwritten are
    // equal in the comparison below.
    VARIANT direct = sentinel(), through = sentinel();
    EXPECT_EQ(hex(f.op(&seven, &two, &direct)), hex(S_OK));
    EXPECT_EQ(hex(f.op(&ref7, &ref2, &through)), hex(S_OK));
    // Two string results are separate allocations whose pointers differ, so the text is compared
    // instead of the bytes. Both strings belong to the test and are cleared here.
    if (direct.vt == VT_BSTR) {
      EXPECT_EQ(through.vt, VT_BSTR);
      EXPECT_EQ(text(through), text(direct));
      EXPECT_EQ(text(direct), L"72");
      VariantClear(&direct);
      VariantClear(&through);
    } else {
      // Numbers lie within the VARIANT itself, so comparing bytes covers type and value at once
      // and nothing has to be freed.
      EXPECT_TRUE(same_bytes(direct, through));
    }
  }
}

TEST(Arithmetic, NullPointersAreInvalid) {
  // The name is passed with the function so that a failure says which operator accepted a null
  // pointer.
  expect_refuses_null("VarAdd", VarAdd);
  expect_refuses_null("VarSub", VarSub);
  expect_refuses_null("VarMul", VarMul);
  expect_refuses_null("VarDiv", VarDiv);
  expect_refuses_null("VarMod", VarMod);
  expect_refuses_null("VarPow", VarPow);
  expect_refuses_null("VarCat", VarCat);
}

}  // namespace
