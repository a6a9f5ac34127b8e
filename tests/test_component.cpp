// The data-access component as a host meets it: loaded with the platform
// loader, entry points found by their plain names, objects driven only through
// their interface tables.
#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "host.h"
#include "support/report_line.h"

namespace {

using GetClassObjectFn = HRESULT (*)(GUID const&, GUID const&, void**);
using CanUnloadNowFn = HRESULT (*)();

// The module as seen through dlopen/dlsym. The test program already links it,
// so this is the same copy whose symbols the header names.
struct Module {
  // Every member stays null until its lookup succeeds, which is how SetUp can name the step that
  // failed.
  void* handle = nullptr;
  GetClassObjectFn get_class_object = nullptr;
  CanUnloadNowFn can_unload_now = nullptr;
  IClassFactory* exported_factory = nullptr;

  // The lookup runs once, on first use, and later calls share the result. Initialization of a
  // local static is thread-safe, so the threads of CountsStayExactAcrossThreads may call this too.
  // The handle is never closed, which keeps the pointers valid until the program ends.
  static Module& get() {
    static Module m = [] {
      Module r;
      r.handle = dlopen(QUIRE_MODULE_PATH, RTLD_LAZY);
      if (!r.handle) return r;
      r.get_class_object = reinterpret_cast<GetClassObjectFn>(dlsym(r.handle, "DllGetClassObject"));
      r.can_unload_now = reinterpret_cast<CanUnloadNowFn>(dlsym(r.handle, "DllCanUnloadNow"));
      // dlsym gives the address of the symbol, and g_oFactory is the factory object itself, not a
      // pointer to it. The address is therefore used as the interface without another dereference.
      r.exported_factory = static_cast<IClassFactory*>(dlsym(r.handle, "g_oFactory"));
      return r;
    }();
    return m;
  }
};

// Gives each test one reference to the factory, taken in SetUp and returned in TearDown. The
// factory is one object shared by the whole program, so a test must leave its count as it found it
// or later tests see wrong numbers.
class Component : public testing::Test {
 protected:
  // A failed ASSERT leaves SetUp at once with factory still null, which is why TearDown checks it
  // before releasing.
  void SetUp() override {
    Module& m = Module::get();
    ASSERT_NE(m.handle, nullptr) << dlerror();
    ASSERT_NE(m.get_class_object, nullptr);
    ASSERT_NE(m.can_unload_now, nullptr);
    ASSERT_NE(m.exported_factory, nullptr);
    void* out = nullptr;
    ASSERT_EQ(m.get_class_object(CLSID_NULL, IID_IClassFactory, &out), S_OK);
    factory = static_cast<IClassFactory*>(out);
  }
  void TearDown() override {
    if (factory) factory->Release();
  }

  // The factory's count, read the only way a host can: through the values
  // AddRef and Release return.
  unsigned int factory_count() {
    // The two calls cancel out, so reading the count does not change it. The check between them
    // holds only while no other thread uses the factory, so call this before threads start or
    // after they are joined.
    unsigned int up = factory->AddRef();
    unsigned int down = factory->Release();
    EXPECT_EQ(up, down + 1);
    return down;
  }

  // The caller owns the one reference of the new connection. If creation fails, out is still null
  // and the callers' ASSERT_NE stops the test.
  IDispatch* new_connection() {
    void* out = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &out), S_OK);
    return static_cast<IDispatch*>(out);
  }

  // Invokes dispid 2, the "execute" member, on a connection. The reference in the result passes to
  // the caller, so r is not cleared here. Another result type gives null, because pdispVal would
  // then have no meaning.
  static IDispatch* execute(IDispatch* conn) {
    VARIANT r = host::make(VT_EMPTY);
    EXPECT_EQ(conn->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(r.vt, VT_DISPATCH);
    return r.vt == VT_DISPATCH ? r.pdispVal : nullptr;
  }

  // GetIDsOfNames of one name, with stdout captured.
  static HRESULT lookup(IDispatch* obj, const wchar_t* name, int* dispid, std::string* out) {
    // The interface takes pointers to non-const text, hence the cast.
    wchar_t* names[] = {const_cast<wchar_t*>(name)};
    HRESULT hr = S_OK;
    *out = host::capture_stdout([&] { hr = obj->GetIDsOfNames(IID_NULL, names, 1, 0, dispid); });
    return hr;
  }

  static DISPPARAMS params;
  IClassFactory* factory = nullptr;
};

// An empty argument list that the tests share: no values, no named ids, both counts zero.
DISPPARAMS Component::params = {nullptr, nullptr, 0, 0};

// The line expected on stdout when a name is not a member. It is compared with the captured output
// after mask_line has been applied to that.
std::string name_report(const std::string& name) {
  return host::report_line("GetIDsOfNames", "QUIRE.cpp", name) + "\n";
}

// ---- Exports

TEST(ComponentExports, PlainNamesAndGuidConstants) {
  // Does the lookup itself instead of using the fixture, so a missing export is reported by name
  // here even if the fixture cannot be set up.
  void* h = dlopen(QUIRE_MODULE_PATH, RTLD_LAZY);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "g_oFactory"}) {
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  }
  const unsigned char tail46[] = {0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  struct Case {
    const char* name;
    const GUID* linked;
    unsigned long data1;
    bool ole;  // Data4 is C0 00 .. 46
  };
  const Case cases[] = {
      {"CLSID_NULL", &CLSID_NULL, 0, false},
      {"IID_NULL", &IID_NULL, 0, false},
      {"IID_IClassFactory", &IID_IClassFactory, 1, true},
      {"IID_IDispatch", &IID_IDispatch, 0x20400, true},
      {"IID_IEnumVARIANT", &IID_IEnumVARIANT, 0x20404, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const void* sym = dlsym(h, c.name);
    ASSERT_NE(sym, nullptr);
    // All 24 bytes as stored: Data1 in 8 bytes, Data2/Data3 zero, Data4, zero
    // tail. The copy a linked host sees (it may be relocated into the program)
    // holds the same bytes.
    unsigned char expected[24] = {};
    std::memcpy(expected, &c.data1, 8);
    // Data4 starts at byte 12: 8 bytes of Data1 and 2 each for Data2 and Data3. The last 4 of the
    // 24 bytes stay zero from the initializer.
    if (c.ole) std::memcpy(expected + 12, tail46, 8);
    EXPECT_EQ(std::memcmp(sym, expected, 24), 0);
    EXPECT_EQ(std::memcmp(c.linked, expected, 24), 0);
  }
}

// ---- The host's road

TEST_F(Component, HostRoadFromFactoryToEof) {
  // The whole path in order: factory, connection, "execute", recordset, "eof". Each id comes from
  // a name lookup and is then passed to Invoke, as a host without prior knowledge would do it.
  Module& m = Module::get();
  EXPECT_EQ(factory, m.exported_factory);
  // The module refuses to be unloaded before any object exists and again after all are released,
  // so this answer does not follow the number of live objects.
  EXPECT_EQ(m.can_unload_now(), S_FALSE);

  void* out = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &out), S_OK);
  IDispatch* conn = static_cast<IDispatch*>(out);
  ASSERT_NE(conn, nullptr);

  wchar_t open_name[] = L"open";
  wchar_t execute_name[] = L"execute";
  wchar_t eof_name[] = L"eof";
  wchar_t* names[1] = {open_name};
  // -1 is none of the expected ids, so a lookup that reports success without writing would be
  // noticed.
  int open_id = -1, execute_id = -1, eof_id = -1;
  ASSERT_EQ(conn->GetIDsOfNames(IID_NULL, names, 1, 0, &open_id), S_OK);
  names[0] = execute_name;
  ASSERT_EQ(conn->GetIDsOfNames(IID_NULL, names, 1, 0, &execute_id), S_OK);
  EXPECT_EQ(open_id, 1);
  EXPECT_EQ(execute_id, 2);

  VARIANT r = host::make(VT_EMPTY);
  EXPECT_EQ(conn->Invoke(open_id, IID_NULL, 0, DISPATCH_METHOD, &params, &r, nullptr, nullptr),
            S_OK);
  // "open" leaves the result as it was, so the same variant can be used again for "execute"
  // without clearing.
  EXPECT_EQ(r.vt, VT_EMPTY);
  ASSERT_EQ(conn->Invoke(execute_id, IID_NULL, 0, DISPATCH_METHOD, &params, &r, nullptr, nullptr),
            S_OK);
  ASSERT_EQ(r.vt, VT_DISPATCH);
  IDispatch* rs = r.pdispVal;
  ASSERT_NE(rs, nullptr);

  names[0] = eof_name;
  ASSERT_EQ(rs->GetIDsOfNames(IID_NULL, names, 1, 0, &eof_id), S_OK);
  EXPECT_EQ(eof_id, 1);
  VARIANT eof = host::make(VT_EMPTY);
  ASSERT_EQ(rs->Invoke(eof_id, IID_NULL, 0, 2 /* property get */, &params, &eof, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(eof.vt, VT_BOOL);
  // The recordset is at its end from the start, with no call needed to move through it.
  EXPECT_EQ(eof.boolVal, VARIANT_TRUE);

  // Zero shows that the caller held the last reference, so neither object is kept alive by the
  // other or by the module.
  EXPECT_EQ(rs->Release(), 0u);
  EXPECT_EQ(conn->Release(), 0u);
  EXPECT_EQ(m.can_unload_now(), S_FALSE);
}

// ---- Reference counts

TEST_F(Component, FactoryCountsThroughItsLifecycle) {
  // SetUp holds one reference on top of the module's own.
  EXPECT_EQ(factory_count(), 2u);

  // The next calls run 2, 3, 2: a second request hands out the same object with one more
  // reference, and releasing it restores the count.
  void* second = nullptr;
  ASSERT_EQ(Module::get().get_class_object(IID_IDispatch, IID_NULL, &second), S_OK);
  EXPECT_EQ(second, factory);  // identifiers are ignored; one factory for all
  EXPECT_EQ(factory_count(), 3u);
  EXPECT_EQ(factory->Release(), 2u);

  // A lock is one more reference on the same count, and an unlock gives it back. A flag of 7 adds
  // one, not seven, so a single unlock is enough to return to 2.
  EXPECT_EQ(factory->LockServer(1), S_OK);
  EXPECT_EQ(factory_count(), 3u);
  EXPECT_EQ(factory->LockServer(0), S_OK);
  EXPECT_EQ(factory_count(), 2u);
  EXPECT_EQ(factory->LockServer(7), S_OK);  // any nonzero flag locks
  EXPECT_EQ(factory->LockServer(0), S_OK);
  EXPECT_EQ(factory_count(), 2u);

  IDispatch* conn = new_connection();
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(factory_count(), 2u);  // creating does not touch the factory's count
  EXPECT_EQ(conn->AddRef(), 2u);
  EXPECT_EQ(conn->Release(), 1u);
  EXPECT_EQ(conn->Release(), 0u);
}

TEST_F(Component, FactoryReleasedToZeroKeepsWorking) {
  // The count goes 2, 1, 0 and is brought back to 2 at the end. Those last two AddRef calls are
  // needed: TearDown releases once more, and the other tests expect the module's own reference to
  // be there.
  EXPECT_EQ(factory->Release(), 1u);
  EXPECT_EQ(factory->Release(), 0u);   // the module's own reference, given back wrongly
  IDispatch* conn = new_connection();  // the static object is still there
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->Release(), 0u);
  EXPECT_EQ(factory->AddRef(), 1u);
  EXPECT_EQ(factory->AddRef(), 2u);
}

TEST_F(Component, ExecuteMakesDistinctRecordsetsOfCountOne) {
  IDispatch* conn = new_connection();
  ASSERT_NE(conn, nullptr);
  IDispatch* a = execute(conn);
  IDispatch* b = execute(conn);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(static_cast<void*>(a), static_cast<void*>(conn));
  // Raising one count and lowering it again must show 2 and 1 for each object, which it would not
  // if the two shared a counter.
  for (IDispatch* rs : {a, b}) {
    EXPECT_EQ(rs->AddRef(), 2u);
    EXPECT_EQ(rs->Release(), 1u);
  }
  // Neither depends on the connection: it can go first.
  EXPECT_EQ(conn->Release(), 0u);
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(b->Release(), 0u);
}

// Eight threads make 20000 rounds each, so the factory is taken and released 160000 times. If
// increments and decrements were not atomic, lost updates would leave the final count different
// from the first.
TEST_F(Component, CountsStayExactAcrossThreads) {
  const unsigned int before = factory_count();
  // Written by all threads, hence atomic. The threads record failures here and the test checks the
  // flag after joining them.
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        void* out = nullptr;
        void* obj = nullptr;
        if (Module::get().get_class_object(CLSID_NULL, IID_IClassFactory, &out) != S_OK || !out) {
          ok = false;
          return;
        }
        auto* f = static_cast<IClassFactory*>(out);
        if (f->CreateInstance(nullptr, IID_IDispatch, &obj) == S_OK && obj) {
          auto* conn = static_cast<IDispatch*>(obj);
          conn->AddRef();
          // The connection belongs to one thread alone, so its counts are exact: 2 after AddRef,
          // then 1, then 0. The factory's count moves under the other threads, so the value
          // returned by its Release is not checked.
          if (conn->Release() != 1u || conn->Release() != 0u) ok = false;
        } else {
          ok = false;
        }
        f->Release();
      }
    });
  }
  // Joining comes before the flag and the count are read, and before ok, which the threads use by
  // reference, goes out of scope.
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(factory_count(), before);
}

// ---- Operations that are not offered

TEST_F(Component, QueryAndTypeInfoAreNotImplementedAndWriteNothing) {
  IDispatch* conn = new_connection();
  ASSERT_NE(conn, nullptr);
  IDispatch* rs = execute(conn);
  ASSERT_NE(rs, nullptr);
  // A recognizable address that is never dereferenced. An output still equal to it was not
  // written, not even with null.
  void* const sentinel = reinterpret_cast<void*>(0x5151);
  const GUID* iids[] = {&IID_NULL, &IID_IDispatch, &IID_IClassFactory, &IID_IEnumVARIANT};
  IUnknown* objects[] = {factory, conn, rs};
  for (IUnknown* obj : objects) {
    // Even the interface an object really implements is refused, so a host has to use the pointer
    // it was given and cannot ask for another.
    for (const GUID* iid : iids) {
      void* out = sentinel;
      EXPECT_EQ(obj->QueryInterface(*iid, &out), E_NOTIMPL);
      EXPECT_EQ(out, sentinel);
    }
  }
  for (IDispatch* d : {conn, rs}) {
    unsigned int n = 77;
    EXPECT_EQ(d->GetTypeInfoCount(&n), E_NOTIMPL);
    EXPECT_EQ(n, 77u);
    ITypeInfo* info = static_cast<ITypeInfo*>(sentinel);
    EXPECT_EQ(d->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(info, sentinel);
    // 2 here means the count was still 1, so none of the refused calls added a reference.
    EXPECT_EQ(d->AddRef(), 2u);  // none of them took a reference
    EXPECT_EQ(d->Release(), 1u);
  }
  EXPECT_EQ(factory_count(), 2u);
  EXPECT_EQ(rs->Release(), 0u);
  EXPECT_EQ(conn->Release(), 0u);
}

// ---- Member lookup

TEST_F(Component, MemberNamesMatchWholeInAnyCase) {
  // Looks up each name on one of the two objects. A match gives the id and prints nothing; a miss
  // returns an error, leaves the id alone and reports the name exactly as it was passed, including
  // case and leading space.
  IDispatch* conn = new_connection();
  ASSERT_NE(conn, nullptr);
  IDispatch* rs = execute(conn);
  ASSERT_NE(rs, nullptr);
  struct Case {
    bool on_recordset;
    const wchar_t* name;
    int dispid;  // 0: not a member; the report names it as passed
    const char* shown;
  };
  const Case cases[] = {
      {false, L"open", 1, nullptr},
      {false, L"OPEN", 1, nullptr},
      {false, L"oPeN", 1, nullptr},
      {false, L"execute", 2, nullptr},
      {false, L"EXECUTE", 2, nullptr},
      {false, L"ExEcUtE", 2, nullptr},
      {true, L"eof", 1, nullptr},
      {true, L"EOF", 1, nullptr},
      {true, L"eOf", 1, nullptr},
      {false, L"ope", 0, "ope"},      // a beginning is not enough
      {false, L"OpenX", 0, "OpenX"},  // nor is a member name with more after it
      {false, L"execut", 0, "execut"},
      {false, L"executes", 0, "executes"},
      {false, L"eof", 0, "eof"},  // members do not cross classes
      {false, L" open", 0, " open"},
      {false, L"", 0, ""},
      {true, L"eo", 0, "eo"},
      {true, L"EOFs", 0, "EOFs"},
      {true, L"open", 0, "open"},
      {true, L"Execute", 0, "Execute"},
      {true, L"\u00e9of", 0, "\xC3\xA9of"},  // reaches the byte-oriented stdout as UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.on_recordset ? "Recordset " : "Connection ") << c.name);
    // 4321 is no member's id, so finding it afterwards shows that a failed lookup wrote nothing.
    int dispid = 4321;
    std::string out;
    HRESULT hr = lookup(c.on_recordset ? rs : conn, c.name, &dispid, &out);
    if (c.dispid) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(dispid, c.dispid);
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);
      EXPECT_EQ(dispid, 4321);
      EXPECT_EQ(host::mask_line(out), name_report(c.shown));
    }
  }
  EXPECT_EQ(rs->Release(), 0u);
  EXPECT_EQ(conn->Release(), 0u);
}

// A long name reaches stdout whole, in exact UTF-8, whatever the width of its
// characters and wherever the runtime's pieces of it end.
TEST_F(Component, LongNamesAreReportedWhole) {
  IDispatch* conn = new_connection();
  ASSERT_NE(conn, nullptr);
  struct Width {
    wchar_t ch;
    const char* utf8;
  };
  // One character for each UTF-8 length from 1 to 4 bytes. The last fits in a single wchar_t only
  // where that type has 32 bits.
  const Width widths[] = {{L'x', "x"},
                          {L'\u00f6', "\xC3\xB6"},
                          {L'\u20ac', "\xE2\x82\xAC"},
                          {L'\U0001F600', "\xF0\x9F\x98\x80"}};
  for (const Width& w : widths) {
    // The lengths lie just below, at and above 64 and 128, where a piece of a split name may end,
    // and 300 spans several pieces. With 4-byte characters 300 of them make 1200 bytes, so limits
    // counted in bytes are crossed as well.
    for (size_t n : {63u, 64u, 65u, 128u, 130u, 300u}) {
      SCOPED_TRACE(testing::Message() << std::strlen(w.utf8) << "-byte characters, " << n);
      const std::wstring name(n, w.ch);
      std::string shown;
      // The expected text is put together from the known byte sequences, so it does not depend on
      // the conversion being tested.
      for (size_t i = 0; i < n; ++i) shown += w.utf8;
      int dispid = 4321;
      std::string out;
      EXPECT_EQ(lookup(conn, name.c_str(), &dispid, &out), DISP_E_MEMBERNOTFOUND);
      EXPECT_EQ(host::mask_line(out), name_report(shown));
    }
  }
  EXPECT_EQ(conn->Release(), 0u);
}

TEST_F(Component, OnlyTheFirstNameIsLookedUp) {
  IDispatch* conn = new_connection();
  ASSERT_NE(conn, nullptr);
  wchar_t first[] = L"open";
  // An unknown name, so looking it up would change the result or print a report. Its id slot keeps
  // 55 below, which shows that it is not even marked as unknown.
  wchar_t second[] = L"nosuchmember";
  wchar_t* names[] = {first, second};
  int dispids[2] = {55, 55};
  HRESULT hr = S_OK;
  std::string out =
      host::capture_stdout([&] { hr = conn->GetIDsOfNames(IID_NULL, names, 2, 0, dispids); });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(dispids[0], 1);
  EXPECT_EQ(dispids[1], 55);
  EXPECT_EQ(out, "");
  EXPECT_EQ(conn->Release(), 0u);
}

// These calls are turned down before any lookup: the code differs from that of an unknown name,
// and nothing is printed because there is no name to report.
TEST_F(Component, MissingNamesAreInvalidArguments) {
  IDispatch* conn = new_connection();
  ASSERT_NE(conn, nullptr);
  IDispatch* rs = execute(conn);
  ASSERT_NE(rs, nullptr);
  wchar_t open_name[] = L"open";
  wchar_t* null_first[] = {nullptr};
  wchar_t* one[] = {open_name};
  struct Case {
    const char* what;
    wchar_t** names;
    unsigned int count;
  };
  // In the last row the array is valid and its name is a real member of the connection, so only
  // the count of zero can cause the refusal.
  const Case cases[] = {
      {"null name array", nullptr, 1},
      {"null first name", null_first, 1},
      {"zero names", one, 0},
  };
  for (IDispatch* obj : {conn, rs}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      int dispid = 99;
      HRESULT hr = S_OK;
      std::string out = host::capture_stdout(
          [&] { hr = obj->GetIDsOfNames(IID_NULL, c.names, c.count, 0, &dispid); });
      EXPECT_EQ(hr, E_INVALIDARG);
      EXPECT_EQ(dispid, 99);
      EXPECT_EQ(out, "");
    }
  }
  EXPECT_EQ(rs->Release(), 0u);
  EXPECT_EQ(conn->Release(), 0u);
}

// ---- Invoke

// A result VARIANT whose every byte is known, to see exactly what Invoke wrote.
VARIANT patterned() {
  // vt is filled with the pattern too and names no real type, so such a variant must not be
  // cleared until a member has written a proper result.
  VARIANT v;
  std::memset(&v, 0xA5, sizeof v);
  return v;
}

TEST_F(Component, InvokeWritesOnlyWhatTheMemberDefines) {
  IDispatch* conn = new_connection();
  ASSERT_NE(conn, nullptr);
  VARIANT arg = host::make_i8(5);
  DISPPARAMS with_args = {&arg, nullptr, 1, 0};

  // "open" does nothing, whatever the flags and arguments.
  for (unsigned short flags : {1, 2, 4}) {
    VARIANT r = patterned();
    const VARIANT before = r;
    EXPECT_EQ(conn->Invoke(1, IID_NULL, 0, flags, &with_args, &r, nullptr, nullptr), S_OK);
    EXPECT_TRUE(host::same_bytes(r, before));
  }

  // "execute" writes vt and pdispVal only; the reserved words keep their content.
  VARIANT r = patterned();
  ASSERT_EQ(conn->Invoke(2, IID_NULL, 0, 2, &with_args, &r, nullptr, nullptr), S_OK);
  ASSERT_EQ(r.vt, VT_DISPATCH);
  EXPECT_EQ(r.wReserved1, 0xA5A5);
  EXPECT_EQ(r.wReserved2, 0xA5A5);
  EXPECT_EQ(r.wReserved3, 0xA5A5);
  IDispatch* rs = r.pdispVal;
  ASSERT_NE(rs, nullptr);

  // "eof" writes vt and the 16-bit boolVal only.
  VARIANT eof = patterned();
  // Called here as a method, while HostRoadFromFactoryToEof reads it as a property; both give the
  // same value.
  ASSERT_EQ(rs->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &with_args, &eof, nullptr, nullptr), S_OK);
  // Repeats the two expected writes on a fresh pattern and then compares every byte. A flag
  // written as 32 bits would overwrite two more bytes of the pattern and fail.
  VARIANT expected = patterned();
  expected.vt = VT_BOOL;
  expected.boolVal = VARIANT_TRUE;
  EXPECT_TRUE(host::same_bytes(eof, expected));

  EXPECT_EQ(rs->Release(), 0u);
  EXPECT_EQ(conn->Release(), 0u);
}

TEST_F(Component, UnknownDispidsFailQuietlyAndLeaveTheResult) {
  IDispatch* conn = new_connection();
  ASSERT_NE(conn, nullptr);
  IDispatch* rs = execute(conn);
  ASSERT_NE(rs, nullptr);
  struct Case {
    IDispatch* obj;
    int dispid;
  };
  // Ids are valid per object: 2 is "execute" on the connection but nothing on the recordset.
  // Neither object has a default member, so DISPID_VALUE is refused. The negative and extreme ids
  // would break a lookup that used the id as an unchecked index.
  const Case cases[] = {
      {conn, DISPID_VALUE}, {conn, 3}, {conn, -1}, {conn, INT_MAX}, {conn, INT_MIN},
      {rs, DISPID_VALUE},   {rs, 2},   {rs, -1},   {rs, INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.obj == rs ? "Recordset " : "Connection ") << c.dispid);
    VARIANT r = patterned();
    const VARIANT before = r;
    HRESULT hr = S_OK;
    std::string out = host::capture_stdout([&] {
      hr = c.obj->Invoke(c.dispid, IID_NULL, 0, DISPATCH_METHOD, &params, &r, nullptr, nullptr);
    });
    EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);
    EXPECT_TRUE(host::same_bytes(r, before));
    // An unknown id is reported only through the return code, unlike an unknown name, which
    // GetIDsOfNames also prints.
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(rs->Release(), 0u);
  EXPECT_EQ(conn->Release(), 0u);
}

}  // namespace
