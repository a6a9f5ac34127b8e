// A class module for the tool tests whose one object shows what a call gave it:
//   echo(ARG, ...)   an array of copies of the arguments, in the order written
//   types(ARG, ...)  the value types of the arguments, in that order, as text
//   nothing          VT_EMPTY
//   none             an array of no elements
//   self             the object itself, so calls can be chained
//   crash            kills its host with SIGSEGV, as a module's bad pointer would
#include <csignal>
#include <new>
#include <string>

#include "vevor.h"

namespace {

enum Member { kEcho = 1, kTypes, kNothing, kNone, kSelf, kCrash };

const struct {
  const wchar_t* name;
  Member id;
} kMembers[] = {
    {L"echo", kEcho}, {L"types", kTypes}, {L"nothing", kNothing},
    {L"none", kNone}, {L"self", kSelf},   {L"crash", kCrash},
};

class Echo : public IDispatch {
 public:
  HRESULT QueryInterface(GUID const&, void**) override { return E_NOTIMPL; }
  unsigned int AddRef() override { return ++count_; }
  unsigned int Release() override {
    unsigned int n = --count_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetTypeInfoCount(unsigned int*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(unsigned int, unsigned int, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(GUID const&, wchar_t** names, unsigned int count, unsigned int,
                        int* ids) override {
    if (!names || !names[0] || count != 1 || !ids) return E_INVALIDARG;
    for (const auto& m : kMembers)
      if (wcscasecmp(names[0], m.name) == 0) {
        ids[0] = m.id;
        return S_OK;
      }
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT Invoke(int id, GUID const&, unsigned int, unsigned short, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO*, unsigned int*) override {
    if (!params || !result) return E_INVALIDARG;
    // rgvarg holds the arguments last to first.
    const unsigned int n = params->cArgs;
    switch (id) {
      case kEcho: return array_of(params->rgvarg, n, result);
      case kTypes: {
        std::wstring text;
        for (unsigned int i = n; i-- > 0;)
          text += (text.empty() ? L"" : L" ") + std::to_wstring(params->rgvarg[i].vt);
        result->bstrVal = SysAllocString(text.c_str());
        if (!result->bstrVal) return E_OUTOFMEMORY;
        result->vt = VT_BSTR;
        return S_OK;
      }
      case kNothing: return S_OK;
      case kNone: return array_of(nullptr, 0, result);
      case kSelf:
        AddRef();
        result->vt = VT_DISPATCH;
        result->pdispVal = this;
        return S_OK;
      case kCrash: raise(SIGSEGV); return E_FAIL;
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }
  virtual ~Echo() {}

 private:
  static HRESULT array_of(const VARIANT* reversed, unsigned int n, VARIANT* result) {
    SAFEARRAYBOUND bound = {n, 0};
    SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 1, &bound);
    if (!sa) return E_OUTOFMEMORY;
    VARIANT* items = static_cast<VARIANT*>(sa->pvData);
    for (unsigned int i = 0; i < n; ++i) {
      HRESULT hr = VariantCopy(&items[i], &reversed[n - 1 - i]);
      if (FAILED(hr)) {
        SafeArrayDestroy(sa);
        return hr;
      }
    }
    result->vt = VT_ARRAY | VT_VARIANT;
    result->parray = sa;
    return S_OK;
  }

  unsigned int count_ = 1;
};

class Factory : public IClassFactory {
 public:
  HRESULT QueryInterface(GUID const&, void**) override { return E_NOTIMPL; }
  unsigned int AddRef() override { return 2; }
  unsigned int Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, GUID const&, void** ppv) override {
    if (outer) return E_NOTIMPL;
    Echo* e = new (std::nothrow) Echo;
    if (!e) return E_OUTOFMEMORY;
    *ppv = static_cast<IDispatch*>(e);
    return S_OK;
  }
  HRESULT LockServer(int) override { return S_OK; }
} g_factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(GUID const&,
                                                                            GUID const&,
                                                                            void** ppv) {
  *ppv = static_cast<IClassFactory*>(&g_factory);
  return S_OK;
}
