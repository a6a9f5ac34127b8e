// Who owns what after VariantChangeType, seen from a host. Every converting
// rule writes its destination without releasing what was there: a caller who
// passes a separate destination that still holds a string, an object or an
// array keeps that value and frees it once itself. Only the same-type copy
// releases the destination first, and only converting in place releases what
// the source (which is the destination) held. Objects are counted; strings
// and arrays are heap blocks, so a second free aborts and a missed one leaks
// under the sanitizers. An array holds a counted object, so destroying it
// shows as a release.
#include <string>
#include <vector>

#include "host.h"
#include "support/stub_dispatch.h"

using host::StubDispatch;

namespace {

// An object whose default member gives the VT_I8 7.
struct SevenDispatch {
  StubDispatch stub;
  SevenDispatch() { stub.answer = host::make_i8(7); }
};

// One converting rule: a source (made fresh for each use, since some own a
// string) and the target type.
struct Rule {
  const char* name;
  VARIANT (*source)();
  VARTYPE target;
};

// Each VARIANT made here owns one reference, which clearing it gives back.
VARIANT seven_object() {
  static SevenDispatch seven;
  return seven.stub.held();
}

const Rule kRules[] = {
    {"EMPTY->BSTR", [] { return host::make(VT_EMPTY); }, VT_BSTR},
    {"I4->BSTR", [] { return host::make_i4(-4); }, VT_BSTR},
    {"I8->BSTR", [] { return host::make_i8(-5); }, VT_BSTR},
    {"BOOL->BSTR", [] { return host::make_bool(VARIANT_TRUE); }, VT_BSTR},
    {"UI1->BSTR", [] { return host::make_ui1(255); }, VT_BSTR},
    {"UI8->BSTR", [] { return host::make_ui8(~0ull); }, VT_BSTR},
    {"R8->BSTR", [] { return host::make_r8(0.5); }, VT_BSTR},
    {"DATE->BSTR", [] { return host::make_date(36585.5); }, VT_BSTR},
    {"DISPATCH->BSTR", seven_object, VT_BSTR},
    {"EMPTY->BOOL", [] { return host::make(VT_EMPTY); }, VT_BOOL},
    {"I8->BOOL", [] { return host::make_i8(2); }, VT_BOOL},
    {"BSTR->BOOL", [] { return host::make_bstr(L"True"); }, VT_BOOL},
    {"EMPTY->R8", [] { return host::make(VT_EMPTY); }, VT_R8},
    {"I8->R8", [] { return host::make_i8(3); }, VT_R8},
    {"BSTR->R8", [] { return host::make_bstr(L"2.5"); }, VT_R8},
    {"EMPTY->I8", [] { return host::make(VT_EMPTY); }, VT_I8},
    {"I4->I8", [] { return host::make_i4(4); }, VT_I8},
    {"UI1->I8", [] { return host::make_ui1(200); }, VT_I8},
    {"R8->I8", [] { return host::make_r8(-2.7); }, VT_I8},
    {"BSTR->I8 short", [] { return host::make_bstr(L"-12"); }, VT_I8},
    {"BSTR->I8 long", [] { return host::make_bstr(L"123456789012345678901"); }, VT_I8},
    {"EMPTY->I4", [] { return host::make(VT_EMPTY); }, VT_I4},
    {"I8->I4", [] { return host::make_i8(5000000000); }, VT_I4},
    {"EMPTY->UI1", [] { return host::make(VT_EMPTY); }, VT_UI1},
    {"I8->UI1", [] { return host::make_i8(300); }, VT_UI1},
    {"EMPTY->DATE", [] { return host::make(VT_EMPTY); }, VT_DATE},
    {"I8->DATE", [] { return host::make_i8(2); }, VT_DATE},
    {"BSTR->DATE", [] { return host::make_bstr(L"2000-02-29"); }, VT_DATE},
};

// What the rule gives into a destination that owns nothing: the reference
// the separate-destination result is compared with.
VARIANT expected_of(const Rule& r) {
  VARIANT src = r.source();
  VARIANT dst = host::make(VT_EMPTY);
  EXPECT_EQ(VariantChangeType(&dst, &src, 0, r.target), S_OK) << r.name;
  VariantClear(&src);
  return dst;
}

// The converted value, whatever width the target writes.
bool same_value(const VARIANT& got, const VARIANT& want) {
  if (got.vt != want.vt) return false;
  switch (want.vt) {
    case VT_BSTR: return host::text(got) == host::text(want) && got.bstrVal != want.bstrVal;
    case VT_BOOL: return got.boolVal == want.boolVal;
    case VT_UI1: return got.bVal == want.bVal;
  }
  return got.llVal == want.llVal;
}

enum class Held { String, Object, Array };

TEST(Ownership, ConvertingIntoASeparateDestinationReleasesNothing) {
  for (Held held : {Held::String, Held::Object, Held::Array}) {
    for (const Rule& r : kRules) {
      const char* what = held == Held::String   ? "a string"
                         : held == Held::Object ? "an object"
                                                : "an array";
      SCOPED_TRACE(std::string(r.name) + " into a destination holding " + what);
      StubDispatch obj;  // held by the destination, or by the array it holds
      BSTR str = nullptr;
      SAFEARRAY* arr = nullptr;
      VARIANT dst;
      switch (held) {
        case Held::String:
          str = SysAllocString(L"the caller's");
          dst = host::make(VT_BSTR);
          dst.bstrVal = str;
          break;
        case Held::Object: dst = host::make_dispatch(&obj); break;
        case Held::Array: {
          SAFEARRAYBOUND b{1, 0};
          arr = SafeArrayCreate(VT_VARIANT, 1, &b);
          ASSERT_NE(arr, nullptr);
          static_cast<VARIANT*>(arr->pvData)[0] = host::make_dispatch(&obj);
          dst = host::make(VT_ARRAY | VT_VARIANT);
          dst.parray = arr;
          break;
        }
      }
      VARIANT want = expected_of(r);
      VARIANT src = r.source();
      const VARIANT src_before = src;
      ASSERT_EQ(VariantChangeType(&dst, &src, 0, r.target), S_OK);
      EXPECT_TRUE(same_value(dst, want));
      EXPECT_EQ(obj.releases, 0);
      EXPECT_EQ(obj.refs, 1u);
      // The source keeps what it owns.
      EXPECT_TRUE(host::same_bytes(src, src_before));
      // The caller frees what it put in the destination, once.
      switch (held) {
        case Held::String:
          EXPECT_EQ(std::wstring(str), L"the caller's");
          SysFreeString(str);
          break;
        case Held::Object: obj.Release(); break;
        case Held::Array: EXPECT_EQ(SafeArrayDestroy(arr), S_OK); break;
      }
      EXPECT_EQ(obj.releases, held == Held::String ? 0 : 1);
      VariantClear(&dst);  // the converted value: a new string for VT_BSTR
      VariantClear(&want);
      VariantClear(&src);
    }
  }
}

// Beside it, the two cases that do release: the same-type copy releases the
// destination first, and in-place conversion releases what the source held
// once the new value exists.
TEST(Ownership, SameTypeCopyReleasesTheDestinationFirst) {
  for (VARTYPE vt : {VT_I8, VT_BSTR, VT_BOOL}) {
    StubDispatch obj;
    VARIANT dst = host::make_dispatch(&obj);
    VARIANT src = vt == VT_I8     ? host::make_i8(9)
                  : vt == VT_BOOL ? host::make_bool(0)
                                  : host::make_bstr(L"x");
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, vt), S_OK) << vt;
    EXPECT_EQ(obj.releases, 1) << vt;
    EXPECT_EQ(dst.vt, vt);
    VariantClear(&dst);
    VariantClear(&src);
  }
}

TEST(Ownership, InPlaceConversionReleasesWhatTheSourceHeld) {
  // An object converted to its text in place: the reference it held goes.
  SevenDispatch holder;
  StubDispatch& seven = holder.stub;
  VARIANT v = host::make_dispatch(&seven);
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(host::text(v), L"7");
  EXPECT_EQ(seven.releases, 1);
  EXPECT_EQ(seven.refs, 0u);
  VariantClear(&v);

  // A string read in place: freed by the conversion, so the caller must not
  // free it again (the sanitizers see a leak if it is kept, an abort if it
  // is freed twice).
  for (VARTYPE vt : {VT_BOOL, VT_R8, VT_I8, VT_DATE}) {
    const wchar_t* text = vt == VT_BOOL ? L"false" : vt == VT_DATE ? L"2000-02-29" : L"42";
    VARIANT s = host::make_bstr(text);
    ASSERT_EQ(VariantChangeType(&s, &s, 0, vt), S_OK) << vt;
    EXPECT_EQ(s.vt, vt);
    VariantClear(&s);
  }

  // A failed conversion in place changes nothing and releases nothing.
  StubDispatch failing;
  failing.answer_hr = E_NOTIMPL;  // its Invoke fails
  VARIANT f = host::make_dispatch(&failing);
  const VARIANT before = f;
  EXPECT_EQ(VariantChangeType(&f, &f, 0, VT_BSTR), E_NOTIMPL);
  EXPECT_TRUE(host::same_bytes(f, before));
  EXPECT_EQ(failing.releases, 0);
}

}  // namespace
