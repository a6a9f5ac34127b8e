// A class module for the activation tests, built once per behaviour:
// FIXTURE_NO_ENTRY      exports no DllGetClassObject
// FIXTURE_ENTRY_FAILS   DllGetClassObject fails, yet writes a live factory
// FIXTURE_S_FALSE       DllGetClassObject returns S_FALSE with a valid factory
// FIXTURE_NULL_FACTORY  DllGetClassObject succeeds but stores null
// FIXTURE_CREATE_FAILS  the factory's CreateInstance fails
#include "fixture.h"

namespace {

FixtureLog g_log;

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

#ifndef FIXTURE_NO_ENTRY
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(GUID const& rclsid,
                                                                            GUID const& riid,
                                                                            void** ppv) {
  ++g_log.get_class_object_calls;
  g_log.last_clsid = rclsid;
  g_log.last_iid = riid;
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
