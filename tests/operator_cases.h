// Shared table machinery of the operator tests: one row is a pair of typed
// operands, the code and typed value expected, and the report lines expected
// on stdout. Every row also checks what must hold on any path: operands and
// the strings they own unchanged, and on failure the result byte for byte as
// it was.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host.h"
#include "support/report_line.h"

namespace ops {

const long long kMin = std::numeric_limits<long long>::min();
const long long kMax = std::numeric_limits<long long>::max();

inline std::string pair_line(const char* op, int a, int b) {
  return host::report_line(op, a, b) + "\n";
}
inline std::string type_line(const char* op, int vt) { return host::report_line(op, vt) + "\n"; }

inline std::string hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// A valid (VT_EMPTY) result whose other 14 bytes are recognisable, so any byte
// an operation writes, or fails to leave alone, shows.
inline VARIANT sentinel() {
  VARIANT v;
  std::memset(&v, 0xA5, sizeof v);
  v.vt = VT_EMPTY;
  v.wReserved1 = 0x1111;
  v.wReserved2 = 0x2222;
  v.wReserved3 = 0x3333;
  return v;
}

inline VARIANT make_null() { return host::make(VT_NULL); }
inline VARIANT make_empty() { return host::make(VT_EMPTY); }
inline VARIANT make_bstr_len(const wchar_t* s, unsigned int n) {
  VARIANT v = host::make(VT_BSTR);
  v.bstrVal = SysAllocStringLen(s, n);
  return v;
}
inline double bits_double(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline uint64_t double_bits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

inline std::wstring owned_text(const VARIANT& v) {
  return v.vt == VT_BSTR ? host::text(v) : std::wstring();
}

// The result as the operation must leave it: the sentinel with vt and exactly
// the bytes of the value member stored (VT_BOOL two, VT_I8/VT_R8 eight,
// VT_NULL none). VT_BSTR results are compared by text instead.
inline ::testing::AssertionResult holds(const VARIANT& got, const VARIANT& want, bool copied) {
  if (got.vt != want.vt)
    return ::testing::AssertionFailure() << "vt " << got.vt << ", want " << want.vt;
  if (want.vt == VT_BSTR) {
    if (!got.bstrVal) return ::testing::AssertionFailure() << "null BSTR";
    if (host::text(got) != host::text(want))
      return ::testing::AssertionFailure()
             << "text of length " << SysStringLen(got.bstrVal) << " differs, want length "
             << SysStringLen(want.bstrVal);
    if (got.bstrVal[SysStringLen(got.bstrVal)] != 0)
      return ::testing::AssertionFailure() << "no terminator";
    VARIANT s = sentinel();
    if (!copied && (got.wReserved1 != s.wReserved1 || got.wReserved2 != s.wReserved2 ||
                    got.wReserved3 != s.wReserved3))
      return ::testing::AssertionFailure() << "reserved words written";
    return ::testing::AssertionSuccess();
  }
  VARIANT expect = sentinel();
  expect.vt = want.vt;
  switch (want.vt) {
    case VT_BOOL: expect.boolVal = want.boolVal; break;
    case VT_I8: expect.llVal = want.llVal; break;
    case VT_R8: expect.dblVal = want.dblVal; break;
    default: break;
  }
  if (!host::same_bytes(got, expect)) {
    auto f = ::testing::AssertionFailure() << "bytes differ:";
    const unsigned char* g = reinterpret_cast<const unsigned char*>(&got);
    const unsigned char* e = reinterpret_cast<const unsigned char*>(&expect);
    for (size_t i = 0; i < sizeof got; ++i) f << ' ' << int(g[i]) << '/' << int(e[i]);
    if (want.vt == VT_I8) f << " (llVal " << got.llVal << ", want " << want.llVal << ")";
    if (want.vt == VT_R8) f << " (dblVal " << got.dblVal << ", want " << want.dblVal << ")";
    return f;
  }
  return ::testing::AssertionSuccess();
}

using Binary = HRESULT (*)(VARIANT*, VARIANT*, VARIANT*);

struct BinaryCase {
  const char* what;
  VARIANT left, right;
  HRESULT hr;
  VARIANT want;         // typed result when hr succeeds; ignored otherwise
  std::string out;      // stdout, report lines masked
  bool copied = false;  // the result is a VariantCopy of an operand (reserved words too)
};

inline void run(Binary op, std::vector<BinaryCase>& cases) {
  for (BinaryCase& c : cases) {
    if (host::left_to_the_porting_rules(c.out)) continue;
    SCOPED_TRACE(c.what);
    const VARIANT left0 = c.left, right0 = c.right;
    const std::wstring ltext = owned_text(c.left), rtext = owned_text(c.right);
    VARIANT result = sentinel();
    const VARIANT before = result;
    HRESULT hr = S_OK;
    std::string out =
        host::mask_line(host::capture_stdout([&] { hr = op(&c.left, &c.right, &result); }));
    EXPECT_EQ(hex(hr), hex(c.hr));
    EXPECT_EQ(out, c.out);
    if (FAILED(c.hr))
      EXPECT_TRUE(host::same_bytes(result, before)) << "result written on failure";
    else
      EXPECT_TRUE(holds(result, c.want, c.copied));
    EXPECT_TRUE(host::same_bytes(c.left, left0)) << "left operand changed";
    EXPECT_TRUE(host::same_bytes(c.right, right0)) << "right operand changed";
    EXPECT_EQ(owned_text(c.left), ltext);
    EXPECT_EQ(owned_text(c.right), rtext);
    if (result.vt == VT_BSTR) SysFreeString(result.bstrVal);
  }
  for (BinaryCase& c : cases) {
    if (c.left.vt == VT_BSTR) SysFreeString(c.left.bstrVal);
    if (c.right.vt == VT_BSTR) SysFreeString(c.right.bstrVal);
    if (c.want.vt == VT_BSTR) SysFreeString(c.want.bstrVal);
  }
}

// Operands that refer to others: the targets live here so rows can point at
// them, and the test checks at its end that nothing wrote through a reference.
struct Refs {
  VARIANT i8_2 = host::make_i8(2);
  VARIANT i8_5 = host::make_i8(5);
  VARIANT to_i8_2 = host::make_ref(&i8_2);
  VARIANT to_i8_5 = host::make_ref(&i8_5);

  // Two levels: one unwrapping leaves type 16396.
  VARIANT refref2() { return host::make_ref(&to_i8_2); }
  VARIANT refref5() { return host::make_ref(&to_i8_5); }

  bool intact() const {
    return host::same_bytes(i8_2, host::make_i8(2)) && host::same_bytes(i8_5, host::make_i8(5)) &&
           to_i8_2.vt == (VT_BYREF | VT_VARIANT) && to_i8_2.pvarVal == &i8_2 &&
           to_i8_5.vt == (VT_BYREF | VT_VARIANT) && to_i8_5.pvarVal == &i8_5;
  }
};

}  // namespace ops

namespace ops {

// Null VARIANT pointers and a reference to nothing are refused before
// anything is read or written.
inline void expect_refuses_null(const char* name, Binary op) {
  SCOPED_TRACE(name);
  VARIANT a = host::make_bool(VARIANT_TRUE), b = host::make_i8(1);
  VARIANT dangling = host::make_ref(nullptr);
  VARIANT result = sentinel();
  const VARIANT before = result;
  HRESULT hr[5] = {};
  (void)host::capture_stdout([&] {
    hr[0] = op(nullptr, &b, &result);
    hr[1] = op(&a, nullptr, &result);
    hr[2] = op(&a, &b, nullptr);
    hr[3] = op(&dangling, &b, &result);
    hr[4] = op(&a, &dangling, &result);
  });
  for (HRESULT h : hr) EXPECT_EQ(hex(h), hex(E_INVALIDARG));
  EXPECT_TRUE(host::same_bytes(result, before));
  EXPECT_TRUE(host::same_bytes(a, host::make_bool(VARIANT_TRUE)));
  EXPECT_TRUE(host::same_bytes(dangling, host::make_ref(nullptr)));
}

}  // namespace ops
