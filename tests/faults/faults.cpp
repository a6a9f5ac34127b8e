// Allocation failure, swept: the heap functions of this program fail on the
// Nth call while an operation runs, for every N the operation reaches. Calls
// from QUIRE.so (and operator new, which calls malloc) resolve to these
// definitions. Each operation must then give its documented failure, leave
// its destination as documented, and leave no block behind.
#include <fcntl.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "host.h"
#include "support/registry_dir.h"
#include "support/stub_dispatch.h"

// A sanitizer brings its own allocator, which the definitions below would
// bypass: there the sweep skips itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUIRE_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QUIRE_OWN_ALLOCATOR 1
#endif
#endif
#ifndef QUIRE_OWN_ALLOCATOR
#define QUIRE_OWN_ALLOCATOR 0
#endif

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

long g_live = 0;      // blocks handed out and not yet freed
long g_calls = 0;     // allocations since the sweep armed
long g_fail_at = 0;   // the allocation that fails while armed; 0 for none
long g_next = 0;      // the allocation the current sweep step fails
long g_injected = 0;  // failures injected over the whole run

#if !QUIRE_OWN_ALLOCATOR
bool fail_now() {
  if (g_fail_at == 0) return false;
  if (++g_calls != g_fail_at) return false;
  ++g_injected;
  return true;
}
#endif

}  // namespace

#if !QUIRE_OWN_ALLOCATOR
extern "C" {
void* malloc(size_t n) {
  if (fail_now()) return nullptr;
  void* p = __libc_malloc(n);
  if (p) ++g_live;
  return p;
}
void* calloc(size_t n, size_t m) {
  if (fail_now()) return nullptr;
  void* p = __libc_calloc(n, m);
  if (p) ++g_live;
  return p;
}
void* realloc(void* old, size_t n) {
  if (!old) return malloc(n);
  if (n == 0) {
    free(old);
    return nullptr;
  }
  if (fail_now()) return nullptr;
  return __libc_realloc(old, n);
}
void free(void* p) {
  if (p) --g_live;
  __libc_free(p);
}
void* memalign(size_t align, size_t n) {
  if (fail_now()) return nullptr;
  void* p = __libc_memalign(align, n);
  if (p) ++g_live;
  return p;
}
void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void** out, size_t align, size_t n) {
  void* p = memalign(align, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}
#endif

namespace {

// The call under test: only its allocations are counted and failed.
template <class Fn>
auto armed(Fn fn) {
  struct Arm {
    Arm() {
      g_calls = 0;
      g_fail_at = g_next;
    }
    ~Arm() { g_fail_at = 0; }
  } arm;
  return fn();
}

// Runs op with allocation n of its armed call failing, for n = 1, 2, ...
// until the call makes fewer than n allocations. op checks the outcome and
// releases what it made. Returns how many failures were injected, and checks
// that no run left a block behind.
long sweep(const char* what, const std::function<void()>& op) {
  long injected = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(std::string(what) + ", allocation " + std::to_string(n) + " fails");
    const long live = g_live;
    g_next = n;
    g_calls = 0;
    op();
    const long leaked = g_live - live;
    EXPECT_EQ(leaked, 0) << "blocks left behind";
    if (g_calls < n) break;  // this run injected nothing: every allocation was covered
    ++injected;
  }
  EXPECT_GT(injected, 0) << what << " allocates nothing";
  return injected;
}

bool failing() { return g_calls >= g_next; }

VARIANT pattern_empty() {
  VARIANT v;
  std::memset(&v, 0xA5, sizeof v);
  v.vt = VT_EMPTY;
  return v;
}

// An array of a string, a nested array of two strings and a number.
SAFEARRAY* sample_array() {
  SAFEARRAYBOUND b = {3, 0};
  SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 1, &b);
  VARIANT* el = static_cast<VARIANT*>(sa->pvData);
  el[0] = host::make_bstr(L"first");
  SAFEARRAYBOUND ib = {2, 1};
  SAFEARRAY* inner = SafeArrayCreate(VT_VARIANT, 1, &ib);
  static_cast<VARIANT*>(inner->pvData)[0] = host::make_bstr(L"in");
  static_cast<VARIANT*>(inner->pvData)[1] = host::make_bstr(L"ner");
  el[1] = host::make(VT_ARRAY | VT_VARIANT);
  el[1].parray = inner;
  el[2] = host::make_i8(7);
  return sa;
}

class Faults : public testing::Test {
 protected:
  void SetUp() override {
    if (QUIRE_OWN_ALLOCATOR) GTEST_SKIP() << "a sanitizer replaces the allocator";
  }
  static void TearDownTestSuite() {
    printf("[ faults   ] %ld allocation failures injected\n", g_injected);
  }
};

TEST_F(Faults, Strings) {
  sweep("SysAllocString", [] {
    BSTR s = armed([] { return SysAllocString(L"hello"); });
    if (failing())
      EXPECT_EQ(s, nullptr);
    else
      EXPECT_EQ(SysStringLen(s), 5u);
    SysFreeString(s);
  });
  sweep("SysAllocStringLen", [] {
    BSTR s = armed([] { return SysAllocStringLen(nullptr, 0); });
    if (failing())
      EXPECT_EQ(s, nullptr);
    else
      EXPECT_NE(s, nullptr);
    SysFreeString(s);
  });
}

// A failed copy leaves the destination VT_EMPTY, with its old string freed,
// and reports E_OUTOFMEMORY; the source is unchanged.
TEST_F(Faults, VariantCopy) {
  sweep("VariantCopy of a string", [] {
    VARIANT src = host::make_bstr(L"text\0more");
    VARIANT dst = host::make_bstr(L"old");
    HRESULT hr = armed([&] { return VariantCopy(&dst, &src); });
    if (failing()) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_EQ(dst.vt, VT_EMPTY);
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(host::text(dst), L"text");
    }
    EXPECT_EQ(host::text(src), L"text");
    VariantClear(&dst);
    VariantClear(&src);
  });
  SAFEARRAY* sa = sample_array();
  sweep("VariantCopy of an array", [sa] {
    VARIANT src = host::make(VT_ARRAY | VT_VARIANT);
    src.parray = sa;
    VARIANT dst = host::make_i8(3);
    HRESULT hr = armed([&] { return VariantCopy(&dst, &src); });
    if (failing()) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_EQ(dst.vt, VT_EMPTY);
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_NE(dst.parray, sa);
      VariantClear(&dst);
    }
  });
  SafeArrayDestroy(sa);
}

TEST_F(Faults, Arrays) {
  sweep("SafeArrayCreate", [] {
    SAFEARRAYBOUND b[2] = {{3, 0}, {4, 1}};
    SAFEARRAY* sa = armed([&] { return SafeArrayCreate(VT_VARIANT, 2, b); });
    if (failing())
      EXPECT_EQ(sa, nullptr);
    else
      EXPECT_EQ(sa->cbElements, 192u);
    if (sa) SafeArrayDestroy(sa);
  });
  SAFEARRAY* sa = sample_array();
  sweep("SafeArrayCopy", [sa] {
    SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(0x1);
    HRESULT hr = armed([&] { return SafeArrayCopy(sa, &out); });
    if (failing()) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_EQ(out, reinterpret_cast<SAFEARRAY*>(0x1));
    } else {
      EXPECT_EQ(hr, S_OK);
      SafeArrayDestroy(out);
    }
  });
  SafeArrayDestroy(sa);
}

// A copy that fails part way gives back what it took: the strings made so
// far are freed (the sweep sees any block left), the object's references
// return to what they were, the out-parameter stays. Owners sit across the
// 16-element blocks that the copy scans at a time.
TEST_F(Faults, ArrayCopyGivesBackWhatItTook) {
  host::StubDispatch obj;
  SAFEARRAYBOUND b = {40, 0};
  SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 1, &b);
  VARIANT* el = static_cast<VARIANT*>(sa->pvData);
  for (unsigned int i = 0; i < 40; ++i) el[i] = host::make_i8(i);
  for (unsigned int i : {0u, 15u, 16u, 33u}) el[i] = host::make_bstr(L"text");
  for (unsigned int i : {1u, 17u}) {
    el[i] = host::make(VT_DISPATCH);
    el[i].pdispVal = &obj;
    obj.AddRef();
  }
  SAFEARRAYBOUND ib = {1, 0};
  el[39] = host::make(VT_ARRAY | VT_VARIANT);
  el[39].parray = SafeArrayCreate(VT_VARIANT, 1, &ib);
  static_cast<VARIANT*>(el[39].parray->pvData)[0] = host::make_bstr(L"inner");
  const unsigned int refs = obj.refs;
  sweep("SafeArrayCopy across blocks", [&] {
    SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(0x1);
    HRESULT hr = armed([&] { return SafeArrayCopy(sa, &out); });
    if (failing()) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_EQ(out, reinterpret_cast<SAFEARRAY*>(0x1));
      EXPECT_EQ(obj.refs, refs);
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(obj.refs, refs + 2);
      SafeArrayDestroy(out);
      EXPECT_EQ(obj.refs, refs);
    }
  });
  SafeArrayDestroy(sa);
  EXPECT_EQ(obj.refs, 1u);
}

// Conversions to text: E_OUTOFMEMORY, destination byte for byte as it was.
TEST_F(Faults, ConversionsToText) {
  // An object whose default value is a string: text of it allocates twice.
  host::StubDispatch obj;
  obj.answer = host::make_bstr(L"named");
  struct Case {
    const char* what;
    VARIANT src;
    const wchar_t* text;
  } cases[] = {
      {"empty", host::make(VT_EMPTY), L""},
      {"I8", host::make_i8(-5), L"-5"},
      {"R8", host::make_r8(0.5), L"0.5"},
      {"DATE", host::make_date(36585.5), L"2000/02/29 12:00:00"},
      {"BOOL", host::make_bool(VARIANT_TRUE), L"-1"},
      {"UI8", host::make_ui8(18446744073709551615ull), L"18446744073709551615"},
      {"DISPATCH", host::make(VT_DISPATCH), L"named"},
      {"BSTR", host::make_bstr(L"same"), L"same"},
  };
  cases[6].src.pdispVal = &obj;
  for (Case& c : cases) {
    sweep(c.what, [&c] {
      VARIANT dst = pattern_empty();
      const VARIANT before = dst;
      HRESULT hr = armed([&] { return VariantChangeType(&dst, &c.src, 0, VT_BSTR); });
      if (failing()) {
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_TRUE(host::same_bytes(dst, before));
      } else {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(host::text(dst), c.text);
        VariantClear(&dst);
      }
    });
  }
  VariantClear(&cases[7].src);
  EXPECT_EQ(obj.refs, 1u);
  // In place: on failure the value stays what it was.
  sweep("in place", [] {
    VARIANT v = host::make_i8(42);
    HRESULT hr = armed([&] { return VariantChangeType(&v, &v, 0, VT_BSTR); });
    if (failing()) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_TRUE(host::same_bytes(v, host::make_i8(42)));
    } else {
      EXPECT_EQ(host::text(v), L"42");
    }
    VariantClear(&v);
  });
}

// VarCat: the new string failing gives E_OUTOFMEMORY; a failed conversion of
// an operand to text leaves its temporary empty, so the pair is unsupported
// (report, E_NOTIMPL). Either way the result is untouched and nothing leaks.
TEST_F(Faults, Concatenation) {
  struct Case {
    const char* what;
    VARIANT left, right;
    const wchar_t* text;
  } cases[] = {
      {"two strings", host::make_bstr(L"ab"), host::make_bstr(L"cd"), L"abcd"},
      {"number and string", host::make_i8(12), host::make_bstr(L"cd"), L"12cd"},
      {"null and number", host::make(VT_NULL), host::make_r8(2.5), L"2.5"},
  };
  // The reports of the unsupported pairs go nowhere: capturing them would allocate.
  fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  for (Case& c : cases) {
    for (auto op : {VarCat, VarAdd}) {
      if (op == VarAdd && c.left.vt != VT_BSTR) continue;
      sweep(c.what, [&c, op] {
        VARIANT result = pattern_empty();
        const VARIANT before = result;
        HRESULT hr = armed([&] { return op(&c.left, &c.right, &result); });
        if (failing()) {
          // Two strings need no conversion: only the new string can fail.
          if (c.left.vt == VT_BSTR && c.right.vt == VT_BSTR)
            EXPECT_EQ(hr, E_OUTOFMEMORY);
          else
            EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == E_NOTIMPL) << std::hex << hr;
          EXPECT_TRUE(host::same_bytes(result, before));
        } else {
          EXPECT_EQ(hr, S_OK);
          EXPECT_EQ(host::text(result), c.text);
          VariantClear(&result);
        }
      });
    }
    VariantClear(&c.left);
    VariantClear(&c.right);
  }
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
}

// The component: a failed creation writes nothing and gives E_OUTOFMEMORY.
TEST_F(Faults, Component) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  sweep("CreateInstance", [factory] {
    void* out = &out;
    HRESULT hr = armed([&] { return factory->CreateInstance(nullptr, IID_IDispatch, &out); });
    if (failing()) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_EQ(out, &out);
    } else {
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(static_cast<IDispatch*>(out)->Release(), 0u);
    }
  });
  void* conn_out = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &conn_out), S_OK);
  IDispatch* conn = static_cast<IDispatch*>(conn_out);
  sweep("execute", [conn] {
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result = pattern_empty();
    const VARIANT before = result;
    HRESULT hr = armed([&] {
      return conn->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
    });
    if (failing()) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_TRUE(host::same_bytes(result, before));
    } else {
      ASSERT_EQ(result.vt, VT_DISPATCH);
      VariantClear(&result);
    }
  });
  EXPECT_EQ(conn->Release(), 0u);
  factory->Release();
}

// The report of a member name longer than any fixed buffer (390 bytes of
// UTF-8), on the byte-oriented stdout of this program: it takes nothing from
// the heap, so with the first allocation set to fail it still writes the whole
// line.
TEST_F(Faults, LongNameReport) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  void* out = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &out), S_OK);
  IDispatch* conn = static_cast<IDispatch*>(out);
  std::wstring name(150, L'x');
  std::string utf8(150, 'x');
  for (int i = 0; i < 100; ++i) {
    name += L'\u00e9';
    utf8 += "\xC3\xA9";
  }
  for (int i = 0; i < 10; ++i) {
    name += L'\U0001F600';
    utf8 += "\xF0\x9F\x98\x80";
  }
  wchar_t* names[] = {name.data()};
  int id = 0;
  HRESULT hr = S_OK;
  g_next = 1;
  const std::string line = host::mask_line(host::capture_stdout(
      [&] { hr = armed([&] { return conn->GetIDsOfNames(IID_NULL, names, 1, 0, &id); }); }));
  EXPECT_EQ(g_calls, 0) << "the report allocated";
  EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(line, "###GetIDsOfNames: Implement here 'QUIRE.cpp' line N. (" + utf8 + ")\n");
  EXPECT_EQ(conn->Release(), 0u);
  factory->Release();
}

// Reading a class-id file: the stream's allocations failing makes the file
// one that cannot be opened (CO_E_CLASSSTRING, GUID untouched); the
// descriptor is closed either way.
TEST_F(Faults, ClassIdFile) {
  host::Registry reg;
  const GUID id = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_TRUE(reg.add_progid("FAULT.THING", id));
  const int fd_before = dup(0);
  close(fd_before);
  sweep("CLSIDFromProgID", [&id] {
    GUID g;
    std::memset(&g, 0xEE, sizeof g);
    HRESULT hr = armed([&] { return CLSIDFromProgID(L"Fault.Thing", &g); });
    if (hr == S_OK) {
      EXPECT_EQ(g.Data1, id.Data1);
    } else {
      EXPECT_EQ(hr, CO_E_CLASSSTRING);
      EXPECT_EQ(g.Data1, 0xEEEEEEEEEEEEEEEEul);
    }
  });
  const int fd_after = dup(0);
  close(fd_after);
  EXPECT_EQ(fd_after, fd_before);
}

// The helper classes, in a program without exceptions: a failed allocation
// goes to the handler as E_OUTOFMEMORY, the object keeps what it had (the
// left operand for +), and nothing is left behind.
HRESULT g_issued = S_OK;
void note_issued(HRESULT hr, IErrorInfo*) { g_issued = hr; }

TEST_F(Faults, HelperClasses) {
  _set_com_error_handler(note_issued);
  auto issued = [] {
    HRESULT hr = g_issued;
    g_issued = S_OK;
    return hr;
  };
  sweep("_bstr_t +", [&] {
    _bstr_t left(L"left");
    _bstr_t joined = armed([&] { return left + L"right"; });
    if (failing()) {
      EXPECT_EQ(issued(), E_OUTOFMEMORY);
      EXPECT_EQ(std::wstring(joined), L"left");
    } else {
      EXPECT_EQ(issued(), S_OK);
      EXPECT_EQ(std::wstring(joined), L"leftright");
    }
  });
  sweep("_bstr_t to UTF-8", [&] {
    _bstr_t text(L"\u00FCber");
    const char* utf8 = armed([&] { return static_cast<const char*>(text); });
    if (failing()) {
      EXPECT_EQ(issued(), E_OUTOFMEMORY);
      EXPECT_EQ(utf8, nullptr);
    } else {
      EXPECT_STREQ(utf8,
                   "\xC3\xBC"
                   "ber");
    }
  });
  sweep("_variant_t from UTF-8", [&] {
    alignas(_variant_t) unsigned char place[sizeof(_variant_t)];
    _variant_t* made = armed([&] {
      return new (place) _variant_t(
          "\xC3\xBC"
          "ber");
    });
    if (failing()) {
      EXPECT_EQ(issued(), E_OUTOFMEMORY);
      EXPECT_EQ(made->vt, VT_EMPTY);
    } else {
      EXPECT_EQ(host::text(*made), L"\u00FCber");
    }
    made->~_variant_t();
  });
  sweep("_variant_t copy of an array", [&] {
    _variant_t src;
    src.vt = VT_ARRAY | VT_VARIANT;
    src.parray = sample_array();
    _variant_t copy = armed([&] { return _variant_t(src); });
    if (failing()) {
      EXPECT_EQ(issued(), E_OUTOFMEMORY);
      EXPECT_EQ(copy.vt, VT_EMPTY);
    } else {
      EXPECT_EQ(copy.vt, VT_ARRAY | VT_VARIANT);
      EXPECT_NE(copy.parray, src.parray);
    }
  });
  sweep("_variant_t to _bstr_t", [&] {
    _variant_t number(12LL);
    _bstr_t text = armed([&] { return static_cast<_bstr_t>(number); });
    if (failing()) {
      EXPECT_EQ(issued(), E_OUTOFMEMORY);
      EXPECT_EQ(text.length(), 0u);
    } else {
      EXPECT_EQ(std::wstring(text), L"12");
    }
  });
  _set_com_error_handler(nullptr);
}

}  // namespace
