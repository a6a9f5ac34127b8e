// A class module for the activation tests, built once per behaviour:
// FIXTURE_NO_ENTRY      exports no DllGetClassObject
// FIXTURE_ENTRY_FAILS   DllGetClassObject fails, yet writes a live factory
// FIXTURE_S_FALSE       DllGetClassObject returns S_FALSE with a valid factory
// FIXTURE_NULL_FACTORY  DllGetClassObject succeeds but stores null
// FIXTURE_CREATE_FAILS  the factory's CreateInstance fails
// FIXTURE_CHECKING      DllGetClassObject serves its own class id only, as
//                       home-platform modules do: any other id, CLSID_NULL
//                       included, gets CLASS_E_CLASSNOTAVAILABLE and null.
//                       The id is exported as checking_class(), so a test
//                       registers it without a copy of the constant.
#include <cstring>

#include "fixture.h"

namespace {

FixtureLog g_log;

#ifdef FIXTURE_CHECKING
const GUID kOwnClass = {
    0x5EC0C1A5, 0x0C1A, 0x4C1A, {0x8C, 0x1A, 0x55, 0x0C, 0x1A, 0x55, 0x0C, 0x1A}};
const HRESULT kClassNotAvailable = static_cast<HRESULT>(0x80040111u);

// The low 32 bits of Data1 name the class, as in its brace form.
bool own_class(const GUID& g) {
  return (g.Data1 & 0xFFFFFFFFul) == kOwnClass.Data1 && g.Data2 == kOwnClass.Data2 &&
         g.Data3 == kOwnClass.Data3 && std::memcmp(g.Data4, kOwnClass.Data4, 8) == 0;
}
#endif

// Stands for the object CreateInstance hands out; the tests compare addresses only.
struct Made : IUnknown {
  HRESULT QueryInterface(GUID const&, void**) override { return E_NOTIMPL; }
  unsigned int AddRef() override { return 2; }
  unsigned int Release() override { return 1; }
} g_made;

struct Factory : IClassFactory {
  HRESULT QueryInterface(GUID const&, void**) override { return E_NOTIMPL; }
  unsigned int AddRef() override {
    ++g_log.add_refs;
    return ++g_log.count;
  }
  unsigned int Release() override {
    ++g_log.releases;
    return --g_log.count;
  }
  HRESULT CreateInstance(IUnknown* outer, GUID const& riid, void** ppv) override {
    ++g_log.create_calls;
    g_log.last_outer = outer;
    g_log.last_create_iid = &riid;
    g_log.last_ppv = ppv;
#ifdef FIXTURE_CREATE_FAILS
    return kFixtureCreateFailed;
#else
    *ppv = &g_made;
    return kFixtureCreated;
#endif
  }
  HRESULT LockServer(int) override { return S_OK; }
} g_factory [[maybe_unused]];

}  // namespace

extern "C" __attribute__((visibility("default"))) FixtureLog* fixture_log() { return &g_log; }
extern "C" __attribute__((visibility("default"))) void* fixture_made() { return &g_made; }
#ifdef FIXTURE_CHECKING
extern "C" __attribute__((visibility("default"))) const GUID* checking_class() {
  return &kOwnClass;
}
#endif

#ifndef FIXTURE_NO_ENTRY
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(GUID const& rclsid,
                                                                            GUID const& riid,
                                                                            void** ppv) {
  ++g_log.get_class_object_calls;
  g_log.last_clsid = rclsid;
  g_log.last_iid = riid;
#ifdef FIXTURE_CHECKING
  if (!own_class(rclsid)) {
    *ppv = nullptr;
    return kClassNotAvailable;
  }
#endif
#ifdef FIXTURE_NULL_FACTORY
  *ppv = nullptr;
  return S_OK;
#else
  g_factory.AddRef();
  *ppv = static_cast<IClassFactory*>(&g_factory);
#if defined(FIXTURE_ENTRY_FAILS)
  return kFixtureEntryFailed;
#elif defined(FIXTURE_S_FALSE)
  return S_FALSE;
#else
  return S_OK;
#endif
#endif
}
#endif
