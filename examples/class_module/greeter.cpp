// A minimal class module: a factory and one dispatch object, "Greeter", whose
// one member, "greeting", returns a string. The runtime loads the module from
// the registry directory and asks its DllGetClassObject for the factory.
#include <vevor.h>

#include <atomic>
#include <new>

namespace {

const DISPID kGreeting = 1;

class Greeter : public IDispatch {
 public:
  // The runtime never asks for other interfaces; hosts use the pointer as given.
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
    if (!names || !names[0] || count == 0 || !ids) return E_INVALIDARG;
    if (wcscasecmp(names[0], L"greeting") != 0) return DISP_E_MEMBERNOTFOUND;
    ids[0] = kGreeting;
    return S_OK;
  }
  HRESULT Invoke(int id, GUID const&, unsigned int, unsigned short, DISPPARAMS*, VARIANT* result,
                 EXCEPINFO*, unsigned int*) override {
    if (id != kGreeting) return DISP_E_MEMBERNOTFOUND;
    if (!result) return E_INVALIDARG;
    // The caller owns the string from here and frees it with VariantClear.
    BSTR text = SysAllocString(L"Hello from a class module");
    if (!text) return E_OUTOFMEMORY;
    result->vt = VT_BSTR;
    result->bstrVal = text;
    return S_OK;
  }
  virtual ~Greeter() {}

 private:
  std::atomic<unsigned int> count_{1};
};

// One static factory for the life of the process: the runtime never unloads a
// class module, so nothing here needs to.
class GreeterFactory : public IClassFactory {
 public:
  HRESULT QueryInterface(GUID const&, void**) override { return E_NOTIMPL; }
  unsigned int AddRef() override { return ++count_; }
  unsigned int Release() override { return --count_; }
  HRESULT CreateInstance(IUnknown* outer, GUID const&, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    if (outer) return E_NOTIMPL;  // no aggregation
    Greeter* g = new (std::nothrow) Greeter;
    if (!g) return E_OUTOFMEMORY;
    *ppv = static_cast<IDispatch*>(g);
    return S_OK;
  }
  HRESULT LockServer(int) override { return S_OK; }
  virtual ~GreeterFactory() {}

 private:
  std::atomic<unsigned int> count_{1};
};

GreeterFactory factory;

}  // namespace

// The one entry point the runtime looks up. It is called with CLSID_NULL and
// IID_IClassFactory; the reference it hands out is released by the caller.
extern "C" VEVOR_API HRESULT DllGetClassObject(GUID const&, GUID const&, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  factory.AddRef();
  *ppv = static_cast<IClassFactory*>(&factory);
  return S_OK;
}
