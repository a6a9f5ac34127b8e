// vevor_compat.h as ported code uses it: declarations written with the usual
// vocabulary must name exactly the functions and operations of vevor.h, a
// class written with STDMETHOD/STDMETHODIMP must override IDispatch and be
// called by the runtime, and the identifiers, codes and comparisons must hold
// their standard values.
#include <string>
#include <type_traits>

#include "host.h"
#include "vevor_compat.h"

namespace {

// ---- Declarations in the usual vocabulary are vevor.h's declarations

static_assert(
    std::is_same<decltype(&SafeArrayGetUBound), HRESULT (*)(LPSAFEARRAY, UINT, LONG*)>::value,
    "SafeArrayGetUBound(psa, 1, &ub) with LONG ub");
// Comparing the whole function pointer type checks the return type and every parameter exactly. An
// alias for a different type fails even if it has the same width, and it fails at compile time,
// before any test runs.
static_assert(
    std::is_same<decltype(&SafeArrayGetLBound), HRESULT (*)(LPSAFEARRAY, UINT, LONG*)>::value,
    "SafeArrayGetLBound with LONG");
static_assert(std::is_same<decltype(&CoCreateInstance),
                           HRESULT (*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*)>::value,
              "CoCreateInstance");
static_assert(std::is_same<decltype(&CoInitializeEx), HRESULT (*)(LPVOID, DWORD)>::value,
              "CoInitializeEx");
static_assert(std::is_same<decltype(&CLSIDFromProgID), HRESULT (*)(LPCOLESTR, LPCLSID)>::value,
              "CLSIDFromProgID");
static_assert(std::is_same<decltype(&SysAllocStringLen), BSTR (*)(const OLECHAR*, UINT)>::value,
              "SysAllocStringLen");
static_assert(std::is_same<decltype(&SysStringLen), UINT (*)(BSTR)>::value, "SysStringLen");
// The source is a pointer to const and the destination is not, so swapping the two breaks the
// match.
static_assert(std::is_same<decltype(&VariantChangeType),
                           HRESULT (*)(VARIANTARG*, const VARIANTARG*, USHORT, VARTYPE)>::value,
              "VariantChangeType");
static_assert(
    std::is_same<decltype(&VarDateFromStr), HRESULT (*)(LPCOLESTR, LCID, ULONG, DATE*)>::value,
    "VarDateFromStr");
// Methods are compared as member pointers, which also fixes the interface that declares them:
// AddRef must come from IUnknown itself.
static_assert(std::is_same<decltype(&IUnknown::AddRef), ULONG (IUnknown::*)()>::value,
              "STDMETHODIMP_(ULONG) AddRef()");
static_assert(
    std::is_same<decltype(&IClassFactory::LockServer), HRESULT (IClassFactory::*)(BOOL)>::value,
    "LockServer(BOOL)");
static_assert(std::is_same<decltype(&IDispatch::GetIDsOfNames),
                           HRESULT (IDispatch::*)(REFIID, LPOLESTR*, UINT, LCID, DISPID*)>::value,
              "GetIDsOfNames");
static_assert(std::is_same<decltype(&IDispatch::Invoke),
                           HRESULT (IDispatch::*)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                                  EXCEPINFO*, UINT*)>::value,
              "Invoke");
// LONG is not in this list: here it holds 64 bits while ULONG has 4 bytes, so the two differ in
// more than sign. OLECHAR matches wchar_t in size, which L"" literals passed as LPCOLESTR depend
// on.
static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4 && sizeof(ULONG) == 4 &&
                  sizeof(LONGLONG) == 8 && sizeof(OLECHAR) == sizeof(wchar_t),
              "widths");

// ---- A class in the usual style, declared with STDMETHOD, defined with STDMETHODIMP

class Number : public IDispatch {
 public:
  explicit Number(LONG value) : m_value(value) {}
  // override makes the compiler compare each macro-built declaration with IDispatch. A macro that
  // produced a different signature would otherwise add a new method and leave the inherited one in
  // the table.
  STDMETHOD(QueryInterface)(REFIID riid, LPVOID* ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override;
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
  virtual ~Number() {}

  // Starts at 1 for the reference held by whoever created the object.
  ULONG m_cRef = 1;
  LONG m_value;
};

// Both accepted identifiers give the same pointer, which works because Number has a single chain
// of bases. On any other identifier the output is set to null, so the caller is not left with an
// old pointer.
STDMETHODIMP Number::QueryInterface(REFIID riid, LPVOID* ppv) {
  if (riid == IID_IUnknown || riid == IID_IDispatch) {
    *ppv = this;
    // The pointer handed out is a new reference that the receiver has to release. The failing path
    // takes none.
    AddRef();
    return S_OK;
  }
  *ppv = NULL;
  return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) Number::AddRef() { return ++m_cRef; }
STDMETHODIMP_(ULONG) Number::Release() { return --m_cRef; }  // lives on the test's stack
STDMETHODIMP Number::GetTypeInfoCount(UINT* pctinfo) {
  *pctinfo = 0;
  return S_OK;
}
STDMETHODIMP Number::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
// No name is known, so the object can be reached only by the fixed DISPID_VALUE. Only the first
// entry of the id array is written.
STDMETHODIMP Number::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* rgDispId) {
  rgDispId[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}
// The default member: the value as VT_I4, all 64 bits of LONG.
STDMETHODIMP Number::Invoke(DISPID id, REFIID, LCID, WORD wFlags, DISPPARAMS*, VARIANT* pResult,
                            EXCEPINFO*, UINT*) {
  // Asking for the value as a method or as a property get is equally good, so one matching flag is
  // enough. On a mismatch pResult stays untouched.
  if (id != DISPID_VALUE || !(wFlags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
    return DISP_E_MEMBERNOTFOUND;
  V_VT(pResult) = VT_I4;
  V_I4(pResult) = m_value;
  return S_OK;
}

// The runtime calls the object through its table: an object's text is its
// default member's value, here a VT_I4 past 32 bits.
TEST(Compat, ClassInTheUsualStyleIsCalledByTheRuntime) {
  // 4294967296 is 2^32. If the value were cut to 32 bits anywhere on the way, the text would be
  // "0".
  Number number(4294967296L);
  VARIANT v = host::make(VT_DISPATCH);
  // The variant borrows the object without AddRef. It must not be passed to VariantClear, which
  // would release a reference it does not own; only the text result is cleared.
  V_DISPATCH(&v) = &number;
  VARIANT text = host::make(VT_EMPTY);
  // The conversion calls Invoke with DISPID_VALUE and turns the VT_I4 it gets back into text, so
  // it passes through the overridden table entry.
  ASSERT_EQ(VariantChangeType(&text, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(host::text(text), L"4294967296");
  VariantClear(&text);

  LPUNKNOWN unknown = NULL;
  EXPECT_EQ(number.QueryInterface(IID_IUnknown, (LPVOID*)&unknown), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(&number));
  // Starts out non-null, holding its own address, so the null seen later must have been written by
  // the failing call.
  LPVOID other = &other;
  EXPECT_EQ(number.QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // One reference from construction and one from the successful QueryInterface. The text
  // conversion must have given back whatever it took, and the refused request added nothing.
  EXPECT_EQ(number.m_cRef, 2u);
}

// The accessors are used both to write fields and to read flags. The runtime then reads what they
// wrote, which shows that they reach the fields it uses.
TEST(Compat, AccessorsReachTheValueAndTheFlags) {
  VARIANT inner = host::make(VT_EMPTY);
  V_VT(&inner) = VT_I8;
  V_I8(&inner) = -5;
  VARIANT ref = host::make(VT_BYREF | VT_VARIANT);
  // ref only points at inner, so inner has to outlive the conversion. Neither owns anything, and
  // only text needs clearing.
  V_VARIANTREF(&ref) = &inner;
  EXPECT_TRUE(V_ISBYREF(&ref));
  EXPECT_FALSE(V_ISARRAY(&ref));
  VARIANT text = host::make(VT_EMPTY);
  ASSERT_EQ(VariantChangeType(&text, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(host::text(text), L"-5");
  VariantClear(&text);

  // Two elements starting at index 1, so the upper bound is 1 + 2 - 1 = 2. With a lower bound of 0
  // it would be 1, so the check also shows that the lower bound is honoured.
  SAFEARRAYBOUND bound = {2, 1};
  VARIANT array = host::make(VT_ARRAY | VT_VARIANT);
  V_ARRAY(&array) = SafeArrayCreate(VT_VARIANT, 1, &bound);
  ASSERT_NE(V_ARRAY(&array), nullptr);
  EXPECT_TRUE(V_ISARRAY(&array));
  EXPECT_FALSE(V_ISBYREF(&array));
  LONG ub = 0;
  // Dimensions are numbered from 1, so 1 means the first and only one.
  EXPECT_EQ(SafeArrayGetUBound(V_ARRAY(&array), 1, &ub), S_OK);
  EXPECT_EQ(ub, 2);
  // The variant owns the array once it is stored there, and clearing it destroys the array.
  VariantClear(&array);
}

// Standard codes from their parts: severity bit, facility, code.
HRESULT make_hresult(unsigned facility, unsigned code) {
  // The parts are joined as unsigned, so setting the top bit cannot overflow a signed type.
  // Facility 2 with code 5 gives 0x80000000 | 0x20000 | 5 = 0x80020005.
  return static_cast<HRESULT>(0x80000000u | facility << 16 | code);
}

TEST(Compat, ResultCodesHaveTheirStandardValues) {
  const unsigned kNull = 0, kDispatch = 2, kItf = 4, kSystem = 7;
  const struct {
    const char* name;
    HRESULT value;
    HRESULT standard;
  } cases[] = {
      {"E_UNEXPECTED", E_UNEXPECTED, make_hresult(kNull, 0xFFFF)},
      {"E_NOINTERFACE", E_NOINTERFACE, make_hresult(kNull, 0x4002)},
      {"E_POINTER", E_POINTER, make_hresult(kNull, 0x4003)},
      {"E_ABORT", E_ABORT, make_hresult(kNull, 0x4004)},
      {"E_ACCESSDENIED", E_ACCESSDENIED, make_hresult(kSystem, 5)},
      {"E_HANDLE", E_HANDLE, make_hresult(kSystem, 6)},
      {"CLASS_E_NOAGGREGATION", CLASS_E_NOAGGREGATION, make_hresult(kItf, 0x110)},
      {"CLASS_E_CLASSNOTAVAILABLE", CLASS_E_CLASSNOTAVAILABLE, make_hresult(kItf, 0x111)},
      {"REGDB_E_CLASSNOTREG", REGDB_E_CLASSNOTREG, make_hresult(kItf, 0x154)},
      {"CO_E_NOTINITIALIZED", CO_E_NOTINITIALIZED, make_hresult(kItf, 0x1F0)},
      {"DISP_E_UNKNOWNINTERFACE", DISP_E_UNKNOWNINTERFACE, make_hresult(kDispatch, 1)},
      {"DISP_E_PARAMNOTFOUND", DISP_E_PARAMNOTFOUND, make_hresult(kDispatch, 4)},
      {"DISP_E_TYPEMISMATCH", DISP_E_TYPEMISMATCH, make_hresult(kDispatch, 5)},
      {"DISP_E_UNKNOWNNAME", DISP_E_UNKNOWNNAME, make_hresult(kDispatch, 6)},
      {"DISP_E_NONAMEDARGS", DISP_E_NONAMEDARGS, make_hresult(kDispatch, 7)},
      {"DISP_E_BADVARTYPE", DISP_E_BADVARTYPE, make_hresult(kDispatch, 8)},
      {"DISP_E_EXCEPTION", DISP_E_EXCEPTION, make_hresult(kDispatch, 9)},
      {"DISP_E_OVERFLOW", DISP_E_OVERFLOW, make_hresult(kDispatch, 10)},
      {"DISP_E_UNKNOWNLCID", DISP_E_UNKNOWNLCID, make_hresult(kDispatch, 12)},
      {"DISP_E_ARRAYISLOCKED", DISP_E_ARRAYISLOCKED, make_hresult(kDispatch, 13)},
      {"DISP_E_BADPARAMCOUNT", DISP_E_BADPARAMCOUNT, make_hresult(kDispatch, 14)},
      {"DISP_E_PARAMNOTOPTIONAL", DISP_E_PARAMNOTOPTIONAL, make_hresult(kDispatch, 15)},
      {"DISP_E_BADCALLEE", DISP_E_BADCALLEE, make_hresult(kDispatch, 16)},
      {"DISP_E_NOTACOLLECTION", DISP_E_NOTACOLLECTION, make_hresult(kDispatch, 17)},
  };
  // The name is added to the message because every row fails at this same line.
  for (const auto& c : cases) EXPECT_EQ(c.value, c.standard) << c.name;
  EXPECT_EQ(NOERROR, S_OK);
}

// GUID is larger than its fields here, and the bytes after Data4 carry no meaning. Equality
// therefore has to go field by field; comparing the whole memory would tell a and b apart.
TEST(Compat, GuidEqualityComparesEveryFieldButNotTheTail) {
  const GUID a = IID_IDispatch;
  GUID b;  // the same fields over a tail of 0x22 bytes
  std::memset(&b, 0x22, sizeof b);
  b.Data1 = IID_IDispatch.Data1;
  b.Data2 = IID_IDispatch.Data2;
  b.Data3 = IID_IDispatch.Data3;
  std::memcpy(b.Data4, IID_IDispatch.Data4, 8);
  EXPECT_TRUE(IsEqualGUID(a, b));
  EXPECT_TRUE(IsEqualIID(a, b) && IsEqualCLSID(a, b) && a == b && !(a != b));

  // Each entry changes one bit of one field. Bit 40 of Data1 lies above the low 32 bits, so a
  // comparison cut to 32 bits would miss it. The first and last bytes of Data4 show that the whole
  // array is covered.
  const struct {
    const char* change;
    void (*apply)(GUID&);
  } changes[] = {
      {"Data1 low bit", [](GUID& g) { g.Data1 ^= 1; }},
      {"Data1 high bits", [](GUID& g) { g.Data1 |= 1ul << 40; }},
      {"Data2", [](GUID& g) { g.Data2 ^= 0x8000; }},
      {"Data3", [](GUID& g) { g.Data3 ^= 1; }},
      {"Data4[0]", [](GUID& g) { g.Data4[0] ^= 1; }},
      {"Data4[7]", [](GUID& g) { g.Data4[7] ^= 0x80; }},
  };
  for (const auto& c : changes) {
    // Starts again from b each time, so only one change is in effect and a failure points to one
    // field.
    GUID changed = b;
    c.apply(changed);
    EXPECT_FALSE(IsEqualGUID(a, changed)) << c.change;
    EXPECT_FALSE(a == changed) << c.change;
    EXPECT_TRUE(a != changed) << c.change;
  }
}

// IID_IUnknown is {00000000-0000-0000-C000-000000000046}: IID_IClassFactory
// with Data1 0.
TEST(Compat, IidIUnknownIsTheStandardIdentifier) {
  GUID expected = IID_IClassFactory;
  expected.Data1 = 0;
  EXPECT_TRUE(IsEqualIID(IID_IUnknown, expected));
  // IID_NULL also has zero in Data1, Data2 and Data3, so this difference can come only from Data4.
  EXPECT_FALSE(IsEqualIID(IID_IUnknown, IID_NULL));
  EXPECT_FALSE(IsEqualIID(IID_IUnknown, IID_IClassFactory));
}

}  // namespace
