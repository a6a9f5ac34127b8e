// A class module in the usual style of the automation API's home platform:
// a class factory, one dispatch object and the two entry points, written
// with the platform's own vocabulary. Only the include line is Quire's.
//
// Ported.Calculator has a default member (its name), "Add"(a, b), whose
// arguments are converted to 64-bit integers, "Describe"(value), which
// returns the value's text, and "Objects", the number of live objects.
#include <vevor_compat.h>
#include <wchar.h>
#include <wctype.h>

#include <atomic>
#include <new>

namespace {

std::atomic<LONG> g_cObjects(0);  // live Calculator objects
std::atomic<LONG> g_cLocks(0);    // LockServer(TRUE) not yet undone

enum : DISPID { DISPID_ADD = 1, DISPID_DESCRIBE = 2, DISPID_OBJECTS = 3 };

struct MemberName {
  LPCOLESTR name;
  DISPID id;
};
const MemberName g_members[] = {
    {OLESTR("Add"), DISPID_ADD},
    {OLESTR("Describe"), DISPID_DESCRIBE},
    {OLESTR("Objects"), DISPID_OBJECTS},
};

// Member names are matched without regard to case.
bool SameName(LPCOLESTR a, LPCOLESTR b) {
  for (; *a && towlower(*a) == towlower(*b); ++a, ++b) {
  }
  return towlower(*a) == towlower(*b);
}

class Calculator : public IDispatch {
 public:
  Calculator() : m_cRef(1) { ++g_cObjects; }
  virtual ~Calculator() { --g_cObjects; }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, LPVOID* ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG cRef = --m_cRef;
    if (cRef == 0) delete this;
    return cRef;
  }

  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo) *ppTInfo = NULL;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID,
                             DISPID* rgDispId) override {
    if (!rgszNames || !rgDispId) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < cNames; ++i) {
      rgDispId[i] = DISPID_UNKNOWN;
      if (i == 0) {
        for (const MemberName& m : g_members)
          if (SameName(rgszNames[0], m.name)) rgDispId[0] = m.id;
      }
      if (rgDispId[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  STDMETHODIMP Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO*, UINT* puArgErr) override {
    if (!(wFlags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    if (!pDispParams) return E_POINTER;
    if (pDispParams->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    VARIANT* args = pDispParams->rgvarg;  // last argument first
    switch (dispIdMember) {
      case DISPID_VALUE:
        if (pDispParams->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        return Text(OLESTR("Ported.Calculator"), pVarResult);
      case DISPID_ADD: {
        if (pDispParams->cArgs != 2) return DISP_E_BADPARAMCOUNT;
        VARIANT a, b;
        VariantInit(&a);
        VariantInit(&b);
        if (FAILED(VariantChangeType(&a, &args[1], 0, VT_I8))) return Mismatch(1, puArgErr);
        if (FAILED(VariantChangeType(&b, &args[0], 0, VT_I8))) return Mismatch(0, puArgErr);
        if (pVarResult) {
          V_VT(pVarResult) = VT_I8;
          V_I8(pVarResult) = V_I8(&a) + V_I8(&b);
        }
        return S_OK;
      }
      case DISPID_DESCRIBE: {
        if (pDispParams->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        VARIANT text;
        VariantInit(&text);
        if (FAILED(VariantChangeType(&text, &args[0], 0, VT_BSTR))) return Mismatch(0, puArgErr);
        HRESULT hr = S_OK;
        if (pVarResult) {
          BSTR joined = SysAllocStringLen(NULL, 7 + SysStringLen(V_BSTR(&text)));
          if (joined) {
            wcscpy(joined, OLESTR("value: "));
            wcscat(joined, V_BSTR(&text));
            V_VT(pVarResult) = VT_BSTR;
            V_BSTR(pVarResult) = joined;
          } else {
            hr = E_OUTOFMEMORY;
          }
        }
        VariantClear(&text);
        return hr;
      }
      case DISPID_OBJECTS:
        if (pDispParams->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        if (pVarResult) {
          V_VT(pVarResult) = VT_I4;
          V_I4(pVarResult) = g_cObjects;
        }
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  static HRESULT Text(LPCOLESTR text, VARIANT* pVarResult) {
    if (!pVarResult) return S_OK;
    BSTR bstr = SysAllocString(text);
    if (!bstr) return E_OUTOFMEMORY;
    V_VT(pVarResult) = VT_BSTR;
    V_BSTR(pVarResult) = bstr;
    return S_OK;
  }
  static HRESULT Mismatch(UINT index, UINT* puArgErr) {
    if (puArgErr) *puArgErr = index;
    return DISP_E_TYPEMISMATCH;
  }

  std::atomic<ULONG> m_cRef;
};

class CalculatorFactory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, LPVOID* ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
  }
  // The factory is static and lives as long as the module.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, LPVOID* ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = NULL;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    Calculator* pCalc = new (std::nothrow) Calculator;
    if (!pCalc) return E_OUTOFMEMORY;
    HRESULT hr = pCalc->QueryInterface(riid, ppv);
    pCalc->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL fLock) override {
    if (fLock)
      ++g_cLocks;
    else
      --g_cLocks;
    return S_OK;
  }
  virtual ~CalculatorFactory() {}
};

CalculatorFactory g_factory;

}  // namespace

// The class is chosen by the module's file name in the registry directory, so
// the class id passed here is not checked.
STDAPI DllGetClassObject(REFCLSID, REFIID riid, LPVOID* ppv) {
  return g_factory.QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() { return g_cObjects == 0 && g_cLocks == 0 ? S_OK : S_FALSE; }
