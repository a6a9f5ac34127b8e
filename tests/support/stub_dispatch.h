// An object of the host's own for the runtime to hold, copy and call: it
// counts what is done to its references, records what its last Invoke was
// handed and answers the default member with a value of its choosing or a
// failure code. On the stack it never deletes itself; made with new and
// `heap` set, it deletes itself when the last reference goes.
#pragma once

#include <cstring>

#include "vevor.h"

namespace host {

// A VARIANT holding d without taking a reference of its own.
inline VARIANT make_dispatch(IDispatch* d) {
  VARIANT v;
  std::memset(&v, 0, sizeof v);
  v.vt = VT_DISPATCH;
  v.pdispVal = d;
  return v;
}

class StubDispatch final : public IDispatch {
 public:
  unsigned int refs = 1;  // the creator's own reference
  int addrefs = 0;
  int releases = 0;
  bool heap = false;

  VARIANT answer{};  // owned; handed out as a copy
  HRESULT answer_hr = S_OK;

  // What the last Invoke saw.
  int invokes = 0;
  DISPID dispid = -1;
  GUID riid{};
  unsigned int lcid = 0xFFFFFFFF;
  unsigned short flags = 0xFFFF;
  bool params_empty = false;
  VARTYPE result_vt_on_entry = 0xFFFF;
  VARIANT* result = nullptr;
  bool excep_null = false;
  bool argerr_null = false;

  StubDispatch() = default;
  StubDispatch(const StubDispatch&) = delete;
  StubDispatch& operator=(const StubDispatch&) = delete;
  ~StubDispatch() { VariantClear(&answer); }

  HRESULT QueryInterface(GUID const&, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  unsigned int AddRef() override {
    ++addrefs;
    return ++refs;
  }
  unsigned int Release() override {
    ++releases;
    unsigned int n = --refs;
    if (n == 0 && heap) destroy();
    return n;
  }
  // Out of line, so that a stub on the stack, whose heap flag stays false,
  // is not seen by the compiler as a candidate for delete.
  [[gnu::noinline]] void destroy() { delete this; }
  HRESULT GetTypeInfoCount(unsigned int*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(unsigned int, unsigned int, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(GUID const&, wchar_t**, unsigned int, unsigned int, int*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(int id, GUID const& iid, unsigned int lc, unsigned short fl, DISPPARAMS* params,
                 VARIANT* res, EXCEPINFO* excep, unsigned int* argerr) override {
    ++invokes;
    dispid = id;
    riid = iid;
    lcid = lc;
    flags = fl;
    params_empty = params && !params->rgvarg && !params->rgdispidNamedArgs && params->cArgs == 0 &&
                   params->cNamedArgs == 0;
    result = res;
    result_vt_on_entry = res ? res->vt : 0xFFFF;
    excep_null = excep == nullptr;
    argerr_null = argerr == nullptr;
    if (!res) return E_INVALIDARG;
    HRESULT hr = id == DISPID_VALUE ? answer_hr : DISP_E_MEMBERNOTFOUND;
    if (FAILED(hr)) {
      // A careless server leaves something behind on failure; the caller's
      // temporary still has to release it.
      res->vt = VT_BSTR;
      res->bstrVal = SysAllocString(L"left behind");
      return hr;
    }
    VARIANT copy;
    VariantInit(&copy);
    HRESULT copied = VariantCopy(&copy, &answer);
    if (FAILED(copied)) return copied;
    // The result is written without being released, as any producer does.
    *res = copy;
    return hr;
  }

  // A VARIANT holding a new reference to this object.
  VARIANT held() {
    AddRef();
    return make_dispatch(this);
  }
};

}  // namespace host
