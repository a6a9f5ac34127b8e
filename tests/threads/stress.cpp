// Eight host threads, each creating, using and releasing its own objects
// through CoCreateInstance and CoGetObject from a real registry, and doing its
// own value work. Built once more under ThreadSanitizer (run_tsan.sh): the
// shared factory's count is the one state the threads have in common.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "support/registry_dir.h"

namespace {

const GUID kClsid = {0x0DA7A5E7, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
const int kThreads = 8;
const int kRounds = 2000;

unsigned int factory_count() {
  void* out = nullptr;
  if (FAILED(DllGetClassObject(CLSID_NULL, IID_IClassFactory, &out))) return 0;
  return static_cast<IClassFactory*>(out)->Release();
}

int dispid(IDispatch* obj, const wchar_t* name) {
  wchar_t* names[] = {const_cast<wchar_t*>(name)};
  int id = -1;
  return SUCCEEDED(obj->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) ? id : -1;
}

// One round of a host's work; returns the number of checks that failed.
int round_of_work(int thread, int round) {
  int bad = 0;
  auto check = [&bad](bool ok) { bad += ok ? 0 : 1; };
  DISPPARAMS none = {nullptr, nullptr, 0, 0};

  void* out = nullptr;
  HRESULT hr = (round & 1)
                   ? CoGetObject(L"new:Quire.Stress", nullptr, IID_IDispatch, &out)
                   : CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &out);
  check(hr == S_OK && out);
  if (hr != S_OK || !out) return bad;
  IDispatch* conn = static_cast<IDispatch*>(out);
  check(conn->AddRef() == 2 && conn->Release() == 1);
  VARIANT rs = host::make(VT_EMPTY);
  check(conn->Invoke(dispid(conn, L"open"), IID_NULL, 0, DISPATCH_METHOD, &none, &rs, nullptr,
                     nullptr) == S_OK);
  check(conn->Invoke(dispid(conn, L"execute"), IID_NULL, 0, DISPATCH_METHOD, &none, &rs, nullptr,
                     nullptr) == S_OK);
  check(rs.vt == VT_DISPATCH);
  if (rs.vt == VT_DISPATCH) {
    VARIANT eof = host::make(VT_EMPTY);
    check(rs.pdispVal->Invoke(dispid(rs.pdispVal, L"eof"), IID_NULL, 0, DISPATCH_METHOD, &none,
                              &eof, nullptr, nullptr) == S_OK);
    check(eof.vt == VT_BOOL && eof.boolVal == VARIANT_TRUE);
    VariantClear(&rs);
  }
  check(conn->Release() == 0);

  // Values of this thread only.
  const long long n = 1000LL * thread + round;
  VARIANT num = host::make_i8(n), text = host::make(VT_EMPTY);
  check(VariantChangeType(&text, &num, 0, VT_BSTR) == S_OK);
  check(host::text(text) == std::to_wstring(n));
  VARIANT tail = host::make_bstr(L"-x"), joined = host::make(VT_EMPTY);
  check(VarCat(&text, &tail, &joined) == S_OK && host::text(joined) == std::to_wstring(n) + L"-x");
  VARIANT sum = host::make(VT_EMPTY), half = host::make_r8(0.5);
  check(VarAdd(&num, &half, &sum) == S_OK && sum.vt == VT_R8 && sum.dblVal == n + 0.5);
  check(VarCmp(&num, &text, 0, 0) == VARCMP_EQ);

  SAFEARRAYBOUND b = {4, 0};
  SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 1, &b);
  check(sa != nullptr);
  if (sa) {
    VARIANT* el = static_cast<VARIANT*>(sa->pvData);
    VariantCopy(&el[0], &joined);
    VariantCopy(&el[1], &num);
    SAFEARRAY* copy = nullptr;
    check(SafeArrayCopy(sa, &copy) == S_OK);
    if (copy) {
      check(host::text(static_cast<VARIANT*>(copy->pvData)[0]) == host::text(joined));
      SafeArrayDestroy(copy);
    }
    SafeArrayDestroy(sa);
  }
  double d = 0;
  check(VarDateFromStr(L"2000/02/29 12:00:00", 0, 0, &d) == S_OK && d == 36585.5);
  char utf8[16];
  check(wchar_utf8(utf8, sizeof utf8, L"\u20ac1") == 5 && std::strcmp(utf8,
                                                                      "\xE2\x82\xAC"
                                                                      "1") == 0);
  VariantClear(&text);
  VariantClear(&tail);
  VariantClear(&joined);
  return bad;
}

TEST(Threads, EachHostThreadWithItsOwnObjects) {
  host::Registry reg;
  ASSERT_TRUE(reg.add_module(kClsid, QUIRE_MODULE_PATH));
  ASSERT_TRUE(reg.add_progid("QUIRE.STRESS", kClsid));
  const unsigned int before = factory_count();

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      int bad = 0;
      for (int r = 0; r < kRounds; ++r) bad += round_of_work(t, r);
      failures += bad;
    });
  }
  for (std::thread& th : threads) th.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(factory_count(), before);
  printf("[ threads  ] %d threads x %d rounds\n", kThreads, kRounds);
}

}  // namespace
