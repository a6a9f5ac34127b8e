// The data-access component: one static class factory whose Connection hands
// out Recordsets that are always at their end.
//
// Bad input policy: callers must pass valid out-pointers; the checks made are
// on the out-pointer of DllGetClassObject, the entry every host and loader
// calls first (E_POINTER, no reference taken), and on the name array of
// GetIDsOfNames, which comes straight from a host's user. Allocation failure
// is reported as E_OUTOFMEMORY with nothing written.
#include <atomic>
#include <new>

#include "report.h"
#include "vevor.h"

namespace {

const char kFile[] = "QUIRE.cpp";

struct Member {
  const wchar_t* name;
  DISPID id;
};

const Member kConnectionMembers[] = {{L"open", 1}, {L"execute", 2}};
const Member kRecordsetMembers[] = {{L"eof", 1}};

// Only the first name is looked up; further names get no DISPID.
template <size_t N>
HRESULT find_member(const Member (&members)[N], wchar_t** names, unsigned int count, int* ids,
                    int line) {
  if (!names || !names[0] || count == 0) return E_INVALIDARG;
  for (const Member& m : members) {
    if (wcscasecmp(names[0], m.name) == 0) {
      ids[0] = m.id;
      return S_OK;
    }
  }
  vevor_detail::report("GetIDsOfNames", kFile, line, names[0], -1, -1);
  return DISP_E_MEMBERNOTFOUND;
}

// What Connection and Recordset share: a count of 1 from birth that deletes
// the object at zero, and no interfaces or type information to offer. Counts
// are atomic so that hosts creating their own objects on several threads do
// not race on the shared factory's count.
class DispatchObject : public IDispatch {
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
  virtual ~DispatchObject() {}

 private:
  std::atomic<unsigned int> count_{1};
};

class Recordset : public DispatchObject {
 public:
  HRESULT GetIDsOfNames(GUID const&, wchar_t** names, unsigned int count, unsigned int,
                        int* ids) override {
    return find_member(kRecordsetMembers, names, count, ids, __LINE__);
  }
  HRESULT Invoke(int id, GUID const&, unsigned int, unsigned short, DISPPARAMS*, VARIANT* result,
                 EXCEPINFO*, unsigned int*) override {
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    result->vt = VT_BOOL;
    result->boolVal = VARIANT_TRUE;
    return S_OK;
  }
  ~Recordset() override {}
};

class Connection : public DispatchObject {
 public:
  HRESULT GetIDsOfNames(GUID const&, wchar_t** names, unsigned int count, unsigned int,
                        int* ids) override {
    return find_member(kConnectionMembers, names, count, ids, __LINE__);
  }
  HRESULT Invoke(int id, GUID const&, unsigned int, unsigned short, DISPPARAMS*, VARIANT* result,
                 EXCEPINFO*, unsigned int*) override {
    if (id == 1) return S_OK;
    if (id != 2) return DISP_E_MEMBERNOTFOUND;
    Recordset* rs = new (std::nothrow) Recordset;
    if (!rs) return E_OUTOFMEMORY;
    result->vt = VT_DISPATCH;
    result->pdispVal = rs;
    return S_OK;
  }
  ~Connection() override {}
};

}  // namespace

class CFactory : public IClassFactory {
 public:
  HRESULT QueryInterface(GUID const&, void**) override { return E_NOTIMPL; }
  unsigned int AddRef() override { return ++count_; }
  // Never destroys: the factory is static and the module keeps its own reference.
  unsigned int Release() override { return --count_; }
  HRESULT CreateInstance(IUnknown*, GUID const&, void** ppv) override {
    Connection* c = new (std::nothrow) Connection;
    if (!c) return E_OUTOFMEMORY;
    *ppv = static_cast<IDispatch*>(c);
    return S_OK;
  }
  HRESULT LockServer(int lock) override {
    if (lock)
      ++count_;
    else
      --count_;
    return S_OK;
  }
  virtual ~CFactory() {}

 private:
  std::atomic<unsigned int> count_{1};
};

VEVOR_API CFactory g_oFactory;

extern "C" VEVOR_API HRESULT DllGetClassObject(GUID const&, GUID const&, void** ppv) {
  if (!ppv) return E_POINTER;
  g_oFactory.AddRef();
  *ppv = static_cast<IClassFactory*>(&g_oFactory);
  return S_OK;
}

extern "C" VEVOR_API HRESULT DllCanUnloadNow() { return S_FALSE; }
