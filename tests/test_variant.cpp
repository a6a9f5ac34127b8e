// VARIANT lifecycle as a host sees it: what VariantInit, VariantClear and
// VariantCopy do to the bytes, and who owns strings, objects and arrays after
// each call. Strings and arrays are heap blocks, so the sanitizer build turns a
// missed free into a leak report and a second free into an abort.
#include "host.h"
#include "support/stub_dispatch.h"

using host::StubDispatch;

namespace {

VARIANT filled(unsigned char byte) {
  VARIANT v;
  std::memset(&v, byte, sizeof v);
  return v;
}

SAFEARRAY* one_string_array(const wchar_t* s) {
  SAFEARRAYBOUND b{1, 0};
  SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 1, &b);
  if (sa) static_cast<VARIANT*>(sa->pvData)[0] = host::make_bstr(s);
  return sa;
}

TEST(VariantInit, ZeroesAllSixteenBytes) {
  VARIANT v = filled(0xAB);
  VariantInit(&v);
  EXPECT_TRUE(host::same_bytes(v, host::make(VT_EMPTY)));
  VariantInit(nullptr);  // does nothing, must not crash
}

// Clearing resets vt only; reserved words and value bytes stay, and a value
// that owns nothing has nothing released.
TEST(VariantClear, ResetsTypeAndKeepsTheRest) {
  VARIANT target = host::make_i8(7);
  BSTR s = SysAllocString(L"not owned");
  SAFEARRAYBOUND b{2, 0};
  SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 1, &b);
  ASSERT_NE(sa, nullptr);

  struct Case {
    VARTYPE vt;
    unsigned long long bits;
  };
  const Case cases[] = {
      {VT_I8, 0x1122334455667788ull},
      {VT_R8, 0x400921FB54442D18ull},
      {VT_DISPATCH, 0},  // null object: nothing to release
      {VT_BSTR, 0},      // null string is allowed
      {VT_BYREF | VT_VARIANT, reinterpret_cast<unsigned long long>(&target)},
      {VT_BYREF | VT_BSTR, reinterpret_cast<unsigned long long>(&s)},
      {VT_BYREF | VT_ARRAY | VT_VARIANT, reinterpret_cast<unsigned long long>(sa)},
      {VT_ARRAY | VT_VARIANT, 0},  // null array: nothing to destroy
  };
  for (const Case& c : cases) {
    VARIANT v = host::make(c.vt);
    v.wReserved1 = 1;
    v.wReserved2 = 2;
    v.wReserved3 = 3;
    v.ullVal = c.bits;
    VARIANT expected = v;
    expected.vt = VT_EMPTY;
    EXPECT_EQ(VariantClear(&v), S_OK) << "vt " << c.vt;
    EXPECT_TRUE(host::same_bytes(v, expected)) << "vt " << c.vt;
  }
  // The referenced values are still alive and still ours.
  EXPECT_EQ(target.llVal, 7);
  EXPECT_EQ(std::wstring(s, SysStringLen(s)), L"not owned");
  long ub = 0;
  EXPECT_EQ(SafeArrayGetUBound(sa, 1, &ub), S_OK);
  EXPECT_EQ(ub, 1);
  SysFreeString(s);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

TEST(VariantClear, OwnedValuesAreReleased) {
  StubDispatch obj;
  VARIANT d = host::make_dispatch(&obj);
  obj.AddRef();  // the reference the VARIANT owns
  EXPECT_EQ(VariantClear(&d), S_OK);
  EXPECT_EQ(obj.releases, 1);
  EXPECT_EQ(obj.refs, 1u);
  EXPECT_EQ(d.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&d), S_OK);  // a cleared VARIANT owns nothing any more
  EXPECT_EQ(obj.releases, 1);

  VARIANT s = host::make_bstr(L"freed by clear");
  EXPECT_EQ(VariantClear(&s), S_OK);
  VARIANT a = host::make(VT_ARRAY | VT_VARIANT);
  a.parray = one_string_array(L"freed with its array");
  ASSERT_NE(a.parray, nullptr);
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(a.vt, VT_EMPTY);
}

TEST(VariantCopy, ObjectGainsOneReferencePerHolder) {
  StubDispatch obj;
  VARIANT src = host::make_dispatch(&obj);
  VARIANT dst = host::make(VT_EMPTY);
  EXPECT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_TRUE(host::same_bytes(dst, src));
  EXPECT_EQ(obj.addrefs, 1);
  EXPECT_EQ(obj.releases, 0);

  EXPECT_EQ(VariantCopy(&dst, &dst), S_OK);  // onto itself: nothing happens
  EXPECT_EQ(obj.addrefs, 1);
  EXPECT_EQ(obj.releases, 0);

  // Copying over a holder of another object drops that object's reference.
  StubDispatch other;
  other.AddRef();
  VARIANT over = host::make_dispatch(&other);
  EXPECT_EQ(VariantCopy(&over, &src), S_OK);
  EXPECT_EQ(other.releases, 1);
  EXPECT_EQ(other.refs, 1u);
  EXPECT_EQ(obj.addrefs, 2);

  VariantClear(&dst);
  VariantClear(&over);
  EXPECT_EQ(obj.releases, 2);
  EXPECT_EQ(obj.refs, 1u);

  VARIANT null_obj = host::make_dispatch(nullptr);
  EXPECT_EQ(VariantCopy(&dst, &null_obj), S_OK);
  EXPECT_TRUE(host::same_bytes(dst, null_obj));
}

// A copied string is a new block with the whole stored length, embedded 0
// characters included; clearing the source leaves it intact.
TEST(VariantCopy, StringIsCopiedWhole) {
  const std::wstring texts[] = {L"abc", L"", std::wstring(L"ab\0d", 4), std::wstring(L"\0\0", 2),
                                L"\u00fc\U0001F600 wide"};
  for (const std::wstring& t : texts) {
    VARIANT src = host::make(VT_BSTR);
    src.bstrVal = SysAllocStringLen(t.data(), static_cast<unsigned int>(t.size()));
    src.wReserved2 = 0x5A5A;
    VARIANT dst = host::make_bstr(L"freed before the copy");
    EXPECT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.vt, VT_BSTR);
    EXPECT_EQ(dst.wReserved2, 0x5A5A);  // all 16 bytes are copied first
    EXPECT_NE(dst.bstrVal, src.bstrVal);
    ASSERT_EQ(SysStringLen(dst.bstrVal), t.size());
    VariantClear(&src);
    EXPECT_EQ(host::text(dst), t);
    EXPECT_EQ(dst.bstrVal[t.size()], L'\0');
    VariantClear(&dst);
  }

  VARIANT null_src = host::make(VT_BSTR);
  VARIANT dst = host::make_bstr(L"x");
  EXPECT_EQ(VariantCopy(&dst, &null_src), S_OK);
  EXPECT_EQ(dst.vt, VT_BSTR);
  EXPECT_EQ(dst.bstrVal, nullptr);

  VARIANT self = host::make_bstr(L"self");
  BSTR before = self.bstrVal;
  EXPECT_EQ(VariantCopy(&self, &self), S_OK);
  EXPECT_EQ(self.bstrVal, before);
  EXPECT_EQ(host::text(self), L"self");
  VariantClear(&self);
}

// Values that own nothing are copied byte for byte; by-reference pointers are
// shared and neither side frees what they point at.
TEST(VariantCopy, NonOwningValuesAreCopiedByteForByte) {
  VARIANT target = host::make_bstr(L"target");
  BSTR s = SysAllocString(L"ref");
  SAFEARRAY* sa = one_string_array(L"referenced array");
  ASSERT_NE(sa, nullptr);

  VARIANT byref_array = host::make(VT_BYREF | VT_ARRAY | VT_VARIANT);
  byref_array.parray = sa;
  VARIANT byref_bstr = host::make(VT_BYREF | VT_BSTR);
  byref_bstr.ullVal = reinterpret_cast<unsigned long long>(&s);
  VARIANT with_reserved = host::make_r8(-2.5);
  with_reserved.wReserved1 = 0xFFFF;
  with_reserved.wReserved3 = 0x1234;
  const VARIANT sources[] = {host::make(VT_EMPTY),
                             host::make(VT_NULL),
                             host::make_i4(-5),
                             host::make_i8(1LL << 62),
                             host::make_date(36585.5),
                             host::make_bool(VARIANT_TRUE),
                             host::make_ui1(200),
                             host::make_ui8(~0ull),
                             with_reserved,
                             host::make_ref(&target),
                             byref_bstr,
                             byref_array};
  for (const VARIANT& src : sources) {
    VARIANT dst = host::make_bstr(L"freed before the copy");
    EXPECT_EQ(VariantCopy(&dst, &src), S_OK) << "vt " << src.vt;
    EXPECT_TRUE(host::same_bytes(dst, src)) << "vt " << src.vt;
    EXPECT_EQ(VariantClear(&dst), S_OK);
  }
  EXPECT_EQ(host::text(target), L"target");
  EXPECT_EQ(std::wstring(s, SysStringLen(s)), L"ref");
  EXPECT_EQ(host::text(static_cast<VARIANT*>(sa->pvData)[0]), L"referenced array");
  VariantClear(&target);
  SysFreeString(s);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

TEST(VariantCopy, OwnedArrayIsCopiedDeep) {
  VARIANT src = host::make(VT_ARRAY | VT_VARIANT);
  src.parray = one_string_array(L"element");
  ASSERT_NE(src.parray, nullptr);
  VARIANT dst = host::make(VT_EMPTY);
  EXPECT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(dst.vt, VT_ARRAY | VT_VARIANT);
  ASSERT_NE(dst.parray, nullptr);
  EXPECT_NE(dst.parray, src.parray);
  EXPECT_NE(dst.parray->pvData, src.parray->pvData);
  VARIANT* s = static_cast<VARIANT*>(src.parray->pvData);
  VARIANT* d = static_cast<VARIANT*>(dst.parray->pvData);
  EXPECT_NE(d[0].bstrVal, s[0].bstrVal);
  VariantClear(&src);
  EXPECT_EQ(host::text(d[0]), L"element");
  VariantClear(&dst);
}

// The source may be something the destination owns, such as an element of
// its array: it must still be alive while it is copied.
TEST(VariantCopy, FromAValueTheDestinationOwns) {
  VARIANT dst = host::make(VT_ARRAY | VT_VARIANT);
  dst.parray = one_string_array(L"inside the old array");
  ASSERT_NE(dst.parray, nullptr);
  EXPECT_EQ(VariantCopy(&dst, &static_cast<VARIANT*>(dst.parray->pvData)[0]), S_OK);
  EXPECT_EQ(dst.vt, VT_BSTR);
  EXPECT_EQ(host::text(dst), L"inside the old array");
  VariantClear(&dst);
}

// An array this runtime did not make is neither copied nor freed: the copy
// shares the pointer and clearing only resets vt.
TEST(VariantCopy, ForeignArrayIsSharedNotCopied) {
  VARIANT elems[1] = {host::make_i4(3)};
  SAFEARRAY foreign{};
  foreign.cDims = 1;
  foreign.fFeatures = 0;
  foreign.cbElements = sizeof elems;
  foreign.pvData = elems;
  foreign.rgsabound[0] = SAFEARRAYBOUND{1, 0};
  VARIANT src = host::make(VT_ARRAY | VT_VARIANT);
  src.parray = &foreign;
  VARIANT dst = host::make(VT_EMPTY);
  std::string out = host::capture_stdout([&] {
    EXPECT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_TRUE(host::same_bytes(dst, src));
    EXPECT_EQ(VariantClear(&dst), S_OK);
    EXPECT_EQ(VariantClear(&src), S_OK);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(dst.parray, &foreign);
  EXPECT_EQ(foreign.fFeatures, 0);
  EXPECT_EQ(foreign.pvData, static_cast<void*>(elems));
  EXPECT_EQ(elems[0].lVal, 3);
}

TEST(VariantNullPointers, RefusedWithoutWriting) {
  VARIANT src = host::make_bstr(L"source");
  VARIANT dst = host::make_bstr(L"destination");
  const VARIANT dst_before = dst;
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
  EXPECT_EQ(VariantCopy(nullptr, &src), E_INVALIDARG);
  EXPECT_EQ(VariantCopy(&dst, nullptr), E_INVALIDARG);
  EXPECT_TRUE(host::same_bytes(dst, dst_before));
  EXPECT_EQ(host::text(dst), L"destination");
  EXPECT_EQ(host::text(src), L"source");
  VariantClear(&src);
  VariantClear(&dst);
}

TEST(VariantHolder, StartsEmptyAndReleasesOnScopeExit) {
  StubDispatch obj;
  {
    _variant_t held;
    EXPECT_TRUE(host::same_bytes(held, host::make(VT_EMPTY)));
    VARIANT src = host::make_dispatch(&obj);
    EXPECT_EQ(VariantCopy(&held, &src), S_OK);
    EXPECT_EQ(obj.refs, 2u);
  }
  EXPECT_EQ(obj.releases, 1);
  EXPECT_EQ(obj.refs, 1u);
  {
    _variant_t s;
    VARIANT s_value = host::make_bstr(L"freed by the holder");
    s.Attach(s_value);  // leak report if not
    _variant_t a;
    a.vt = VT_ARRAY | VT_VARIANT;
    a.parray = one_string_array(L"so is this");
  }
}

// Moving hands the one reference over: the source is left empty and only the
// final holder releases.
TEST(VariantHolder, MovesHandOverOwnership) {
  StubDispatch obj, other;
  {
    _variant_t a;
    obj.AddRef();
    VARIANT a_value = host::make_dispatch(&obj);
    a.Attach(a_value);
    _variant_t b(std::move(a));
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(b.pdispVal, &obj);

    _variant_t c;
    other.AddRef();
    VARIANT c_value = host::make_dispatch(&other);
    c.Attach(c_value);
    c = std::move(b);  // drops c's old object
    EXPECT_EQ(other.releases, 1);
    EXPECT_EQ(b.vt, VT_EMPTY);
    EXPECT_EQ(c.pdispVal, &obj);
    EXPECT_EQ(obj.releases, 0);

    _variant_t& alias = c;
    c = std::move(alias);  // self-move keeps the value
    EXPECT_EQ(c.pdispVal, &obj);
  }
  EXPECT_EQ(obj.addrefs, 1);
  EXPECT_EQ(obj.releases, 1);
  EXPECT_EQ(other.refs, 1u);
}

}  // namespace
