// An object of the test's own that counts what the runtime does to it, so
// ownership (who adds and who drops a reference) can be seen from outside.
// It lives on the test's stack and never deletes itself.
#pragma once

#include "host.h"

namespace host {

class CountingDispatch : public IDispatch {
 public:
  unsigned int refs = 1;  // the test's own reference
  int addrefs = 0;
  int releases = 0;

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
    return --refs;
  }
  HRESULT GetTypeInfoCount(unsigned int*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(unsigned int, unsigned int, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(GUID const&, wchar_t**, unsigned int, unsigned int, int*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(int, GUID const&, unsigned int, unsigned short, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 unsigned int*) override {
    return E_NOTIMPL;
  }
  virtual ~CountingDispatch() {}
};

inline VARIANT make_dispatch(IDispatch* d) {
  VARIANT v = make(VT_DISPATCH);
  v.pdispVal = d;
  return v;
}

}  // namespace host
