// Null pointers from a host, one row per exported function and pointer
// argument that may be null: the result the host sees, whether anything it
// passed was written, and whether a report line appeared. Each row names a
// real target the call would otherwise reach (a class-id file that exists, a
// symbol the process has, an array with a bound), so a guard that is missing
// shows as a wrong result or a crash rather than passing by luck.
#include <dlfcn.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "host.h"
#include "support/registry_dir.h"
#include "support/stub_dispatch.h"

namespace {

const GUID kClsid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

std::string code(long long hr) {
  switch (hr) {
    case S_OK: return "S_OK";
    case S_FALSE: return "S_FALSE";
    case E_INVALIDARG: return "E_INVALIDARG";
    case E_NOTIMPL: return "E_NOTIMPL";
    case E_FAIL: return "E_FAIL";
    case CO_E_CLASSSTRING: return "CO_E_CLASSSTRING";
    case E_POINTER: return "E_POINTER";
    case static_cast<HRESULT>(0x80020005u): return "DISP_E_TYPEMISMATCH";
    case kFixtureCreated: return "kFixtureCreated";
  }
  return "hr " + std::to_string(hr);
}

std::string ptr(const void* p) { return p ? "non-null" : "null"; }

// "" when the bytes are as they were, ", wrote" otherwise.
template <class T>
std::string kept(const T& now, const T& before) {
  return std::memcmp(&now, &before, sizeof now) == 0 ? "" : ", wrote";
}

SAFEARRAY* array_of(unsigned int n, long lbound) {
  SAFEARRAYBOUND b{n, lbound};
  return SafeArrayCreate(VT_VARIANT, 1, &b);
}

struct Row {
  std::string call;
  std::function<std::string()> run;  // the effect as the host sees it
  const char* effect;
};

void expect_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    std::string effect;
    std::string out = host::capture_stdout([&] { effect = r.run(); });
    if (!out.empty()) effect += ", report";
    EXPECT_EQ(effect, r.effect) << r.call;
  }
}

// ", called" when the fixture module's DllGetClassObject ran during fn.
template <class Fn>
std::string calls_into(FixtureLog* log, Fn&& fn) {
  const int before = log->get_class_object_calls;
  std::string e = fn();
  return e + (log->get_class_object_calls == before ? "" : ", called");
}

TEST(NullArgs, Activation) {
  host::Registry reg;
  ASSERT_TRUE(reg.add_progid("QUIRE.NULLTEST", kClsid));
  // The class module a null out-pointer must not reach: its factory would
  // write through it.
  ASSERT_TRUE(reg.add_module(kClsid, QUIRE_FIXTURE_S_FALSE));
  void* fixture = dlopen(QUIRE_FIXTURE_S_FALSE, RTLD_LAZY);
  auto log_fn = fixture ? reinterpret_cast<FixtureLogFn>(dlsym(fixture, "fixture_log")) : nullptr;
  ASSERT_NE(log_fn, nullptr);
  FixtureLog* log = log_fn();
  void* self = dlopen(QUIRE_MODULE_PATH, RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  auto entry = reinterpret_cast<HRESULT (*)(GUID const&, GUID const&, void**)>(
      dlsym(self, "DllGetClassObject"));
  auto* factory = static_cast<IClassFactory*>(dlsym(self, "g_oFactory"));
  ASSERT_TRUE(entry && factory);
  // The factory's count, read by a reference taken and given back.
  auto count = [factory] {
    factory->AddRef();
    return factory->Release();
  };
  // The process-wide search a null handle must not turn into.
  ASSERT_NE(dlsym(RTLD_DEFAULT, "DllGetClassObject"), nullptr);
  static const GUID untouched = {0xA5A5A5A5, 0x5A5A, 0xA5A5, {9, 9, 9, 9, 9, 9, 9, 9}};
  const std::vector<Row> rows = {
      {"LoadLibraryW(null)", [] { return ptr(LoadLibraryW(nullptr)); }, "null"},
      {"GetModuleHandleW(null) is the main program",
       [] {
         void* h = GetModuleHandleW(nullptr);
         return ptr(h) + (h == dlopen(nullptr, RTLD_LAZY) ? "" : ", other handle");
       },
       "non-null"},
      {"GetProcAddress(null, \"DllGetClassObject\")",
       [] { return ptr(GetProcAddress(nullptr, "DllGetClassObject")); }, "null"},
      {"GetProcAddress(module, null)", [&] { return ptr(GetProcAddress(self, nullptr)); }, "null"},
      {"GetProcAddress(module, name) beside them",
       [&] { return ptr(GetProcAddress(self, "DllGetClassObject")); }, "non-null"},
      {"CLSIDFromProgID(null, guid)",
       [&] {
         GUID g;
         std::memcpy(&g, &untouched, sizeof g);  // padding too, which kept() compares
         return code(CLSIDFromProgID(nullptr, &g)) + kept(g, untouched);
       },
       "E_INVALIDARG"},
      {"CLSIDFromProgID(existing ProgID, null)",
       [] { return code(CLSIDFromProgID(L"Quire.NullTest", nullptr)); }, "E_INVALIDARG"},
      {"CLSIDFromProgID(existing ProgID, guid) beside them",
       [] {
         GUID g = CLSID_NULL;
         HRESULT hr = CLSIDFromProgID(L"Quire.NullTest", &g);
         return code(hr) + kept(g, kClsid);
       },
       "S_OK"},
      {"CLSIDFromString(null, null) reads neither",
       [] { return code(CLSIDFromString(nullptr, nullptr)); }, "E_NOTIMPL, report"},
      {"CoGetObject(null, ...)",
       [] {
         void* obj = &obj;
         void* const before = obj;
         return code(CoGetObject(nullptr, nullptr, IID_IDispatch, &obj)) + kept(obj, before);
       },
       "E_FAIL"},
      {"CoCreateInstance(registered class, ..., null)",
       [&] {
         return calls_into(log, [] {
           return code(CoCreateInstance(kClsid, nullptr, 1, IID_IDispatch, nullptr));
         });
       },
       "E_POINTER"},
      {"CoCreateInstance(registered class, ..., out) beside it",
       [&] {
         void* obj = nullptr;
         return calls_into(log, [&] {
           HRESULT hr = CoCreateInstance(kClsid, nullptr, 1, IID_IDispatch, &obj);
           return code(hr) + ", " + ptr(obj);
         });
       },
       "kFixtureCreated, non-null, called"},
      {"CoGetObject(\"new:\" and a registered ProgID, ..., null)",
       [&] {
         return calls_into(log, [] {
           return code(CoGetObject(L"new:Quire.NullTest", nullptr, IID_IDispatch, nullptr));
         });
       },
       "E_POINTER"},
      {"CoGetObject(null, ..., null)",
       [] { return code(CoGetObject(nullptr, nullptr, IID_IDispatch, nullptr)); }, "E_POINTER"},
      {"DllGetClassObject(..., null) takes no reference",
       [&] {
         const unsigned int before = count();
         HRESULT hr = entry(CLSID_NULL, IID_IClassFactory, nullptr);
         return code(hr) + (count() == before ? "" : ", reference taken");
       },
       "E_POINTER"},
      {"DllGetClassObject(..., out) beside it",
       [&] {
         void* f = nullptr;
         HRESULT hr = entry(CLSID_NULL, IID_IClassFactory, &f);
         if (f) static_cast<IClassFactory*>(f)->Release();
         return code(hr) + (f == factory ? ", the factory" : ", " + ptr(f));
       },
       "S_OK, the factory"},
      {"CoInitializeEx(null, 0)", [] { return code(CoInitializeEx(nullptr, 0)); }, "S_OK"},
  };
  expect_rows(rows);
}

TEST(NullArgs, StringsAndUtf8) {
  const std::vector<Row> rows = {
      {"SysAllocString(null)", [] { return ptr(SysAllocString(nullptr)); }, "null"},
      {"SysAllocStringLen(null, 3) has room for 3",
       [] {
         BSTR s = SysAllocStringLen(nullptr, 3);
         std::string e = ptr(s) + ", length " + std::to_string(SysStringLen(s)) +
                         (s && s[3] == 0 ? "" : ", no terminator");
         SysFreeString(s);
         return e;
       },
       "non-null, length 3"},
      {"SysAllocStringLen(null, 0) is a valid empty string",
       [] {
         BSTR s = SysAllocStringLen(nullptr, 0);
         std::string e = ptr(s) + ", length " + std::to_string(SysStringLen(s)) +
                         (s && s[0] == 0 ? "" : ", no terminator");
         SysFreeString(s);
         return e;
       },
       "non-null, length 0"},
      {"SysStringLen(null)", [] { return std::to_string(SysStringLen(nullptr)); }, "0"},
      {"SysFreeString(null)",
       [] {
         SysFreeString(nullptr);
         return std::string("nothing");
       },
       "nothing"},
      {"wchar_utf8(null, 0, text) measures",
       [] { return std::to_string(wchar_utf8(nullptr, 0, L"a\u00e9")); }, "4"},
      {"utf8_wchar(null, 0, text) measures",
       [] { return std::to_string(utf8_wchar(nullptr, 0, "a\xc3\xa9")); }, "3"},
      {"wchar_utf8(buf, 8, null)",
       [] {
         char buf[8];
         std::memset(buf, 0x5A, sizeof buf);
         char before[8];
         std::memcpy(before, buf, sizeof buf);
         return std::to_string(wchar_utf8(buf, sizeof buf, nullptr)) + kept(buf, before);
       },
       "0"},
      {"wchar_utf8(null, 0, null)", [] { return std::to_string(wchar_utf8(nullptr, 0, nullptr)); },
       "0"},
      {"utf8_wchar(buf, 8, null)",
       [] {
         wchar_t buf[8];
         std::wmemset(buf, 0x5A5A, 8);
         wchar_t before[8];
         std::wmemcpy(before, buf, 8);
         return std::to_string(utf8_wchar(buf, 8, nullptr)) + kept(buf, before);
       },
       "0"},
      {"utf8_wchar(null, 0, null)", [] { return std::to_string(utf8_wchar(nullptr, 0, nullptr)); },
       "0"},
  };
  expect_rows(rows);
}

TEST(NullArgs, VariantsAndArrays) {
  SAFEARRAY* sa = array_of(3, 5);
  ASSERT_NE(sa, nullptr);
  const long kSentinel = 0x5EED;
  const std::vector<Row> rows = {
      {"VariantInit(null)",
       [] {
         VariantInit(nullptr);
         return std::string("nothing");
       },
       "nothing"},
      {"VariantClear(null)", [] { return code(VariantClear(nullptr)); }, "E_INVALIDARG"},
      {"VariantCopy(null, src)",
       [] {
         VARIANT src = host::make_i8(1);
         return code(VariantCopy(nullptr, &src));
       },
       "E_INVALIDARG"},
      {"VariantCopy(dst, null)",
       [] {
         VARIANT dst = host::make_i8(2);
         const VARIANT before = dst;
         return code(VariantCopy(&dst, nullptr)) + kept(dst, before);
       },
       "E_INVALIDARG"},
      {"SafeArrayCreate(VT_VARIANT, 1, null)",
       [] { return ptr(SafeArrayCreate(VT_VARIANT, 1, nullptr)); }, "null"},
      {"SafeArrayCreate(VT_VARIANT, 0, null) is an empty array",
       [] {
         SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, 0, nullptr);
         std::string e = ptr(a);
         if (a) e += ", " + std::to_string(a->cbElements) + " bytes";
         SafeArrayDestroy(a);
         return e;
       },
       "non-null, 0 bytes"},
      {"SafeArrayDestroy(null)", [] { return code(SafeArrayDestroy(nullptr)); }, "E_INVALIDARG"},
      {"SafeArrayCopy(null, out)",
       [] {
         SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(&out);
         SAFEARRAY* const before = out;
         return code(SafeArrayCopy(nullptr, &out)) + kept(out, before);
       },
       "E_INVALIDARG"},
      {"SafeArrayCopy(array, null)", [&] { return code(SafeArrayCopy(sa, nullptr)); },
       "E_INVALIDARG"},
      {"SafeArrayGetUBound(null, 1, out)",
       [&] {
         long u = kSentinel;
         return code(SafeArrayGetUBound(nullptr, 1, &u)) + kept(u, kSentinel);
       },
       "E_INVALIDARG"},
      {"SafeArrayGetUBound(array, 1, null)",
       [&] { return code(SafeArrayGetUBound(sa, 1, nullptr)); }, "E_INVALIDARG"},
      {"SafeArrayGetUBound(array, 1, out) beside them",
       [&] {
         long u = kSentinel;
         HRESULT hr = SafeArrayGetUBound(sa, 1, &u);
         return code(hr) + ", " + std::to_string(u);
       },
       "S_OK, 7"},
      {"SafeArrayGetLBound(null, 1, out)",
       [&] {
         long l = kSentinel;
         return code(SafeArrayGetLBound(nullptr, 1, &l)) + kept(l, kSentinel);
       },
       "E_INVALIDARG"},
      {"SafeArrayGetLBound(array, 1, null)",
       [&] { return code(SafeArrayGetLBound(sa, 1, nullptr)); }, "E_INVALIDARG"},
      {"SafeArrayAccessData(null, out)",
       [] {
         void* p = &p;
         void* const before = p;
         return code(SafeArrayAccessData(nullptr, &p)) + kept(p, before);
       },
       "E_INVALIDARG"},
      {"SafeArrayAccessData(array, null)", [&] { return code(SafeArrayAccessData(sa, nullptr)); },
       "E_INVALIDARG"},
      {"SafeArrayUnaccessData(null)", [] { return code(SafeArrayUnaccessData(nullptr)); },
       "E_INVALIDARG"},
  };
  expect_rows(rows);
  EXPECT_EQ(sa->cLocks, 0u);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

TEST(NullArgs, Conversion) {
  // A null text is the empty text: no number and no date.
  const std::string no_number = code(host::kNoNumber);
  const char* kNoNumberName = no_number.c_str();
  const std::vector<Row> rows = {
      {"VariantChangeType(null, src)",
       [] {
         VARIANT src = host::make_i8(5);
         return code(VariantChangeType(nullptr, &src, 0, VT_BSTR));
       },
       "E_INVALIDARG"},
      {"VariantChangeType(dst, null)",
       [] {
         VARIANT dst = host::make_i8(6);
         const VARIANT before = dst;
         return code(VariantChangeType(&dst, nullptr, 0, VT_BSTR)) + kept(dst, before);
       },
       "E_INVALIDARG"},
      {"VariantChangeType of BYREF|VARIANT to null",
       [] {
         VARIANT src = host::make_ref(nullptr);
         VARIANT dst = host::make_i8(6);
         const VARIANT before = dst;
         return code(VariantChangeType(&dst, &src, 0, VT_BSTR)) + kept(dst, before);
       },
       "E_INVALIDARG"},
      {"VT_DISPATCH with null pdispVal to VT_BSTR",
       [] {
         VARIANT src = host::make_dispatch(nullptr);
         VARIANT dst = host::make_i8(6);
         const VARIANT before = dst;
         return code(VariantChangeType(&dst, &src, 0, VT_BSTR)) + kept(dst, before);
       },
       "E_INVALIDARG"},
      {"VT_BSTR with null bstrVal to VT_I8 reads as \"\"",
       [] {
         VARIANT src = host::make(VT_BSTR);
         VARIANT dst = host::make_i8(6);
         const VARIANT before = dst;
         return code(VariantChangeType(&dst, &src, 0, VT_I8)) + kept(dst, before);
       },
       kNoNumberName},
      {"VT_BSTR with null bstrVal to VT_R8",
       [] {
         VARIANT src = host::make(VT_BSTR);
         VARIANT dst = host::make_i8(6);
         const VARIANT before = dst;
         return code(VariantChangeType(&dst, &src, 0, VT_R8)) + kept(dst, before);
       },
       kNoNumberName},
      {"VT_BSTR with null bstrVal to VT_BOOL",
       [] {
         VARIANT src = host::make(VT_BSTR);
         VARIANT dst = host::make_i8(6);
         const VARIANT before = dst;
         return code(VariantChangeType(&dst, &src, 0, VT_BOOL)) + kept(dst, before);
       },
       kNoNumberName},
      {"VT_BSTR with null bstrVal to VT_DATE",
       [] {
         VARIANT src = host::make(VT_BSTR);
         VARIANT dst = host::make_i8(6);
         const VARIANT before = dst;
         return code(VariantChangeType(&dst, &src, 0, VT_DATE)) + kept(dst, before);
       },
       kNoNumberName},
      {"VT_BSTR with null bstrVal to VT_BSTR copies the null",
       [] {
         VARIANT src = host::make(VT_BSTR);
         VARIANT dst = host::make(VT_EMPTY);
         HRESULT hr = VariantChangeType(&dst, &src, 0, VT_BSTR);
         return code(hr) + ", " + ptr(dst.bstrVal);
       },
       "S_OK, null"},
  };
  expect_rows(rows);
}

TEST(NullArgs, Dates) {
  const double kSentinel = 12345.678;
  SYSTEMTIME st2000 = {2000, 2, 0, 29, 12, 0, 0, 0};
  const std::vector<Row> rows = {
      {"VarDateFromStr(null, ..., out)",
       [&] {
         double d = kSentinel;
         return code(VarDateFromStr(nullptr, 0, 0, &d)) + kept(d, kSentinel);
       },
       "E_INVALIDARG"},
      {"VarDateFromStr(valid text, ..., null)",
       [] { return code(VarDateFromStr(L"2000-02-29", 0, 0, nullptr)); }, "E_INVALIDARG"},
      {"SystemTimeToVariantTime(null, out)",
       [&] {
         double d = kSentinel;
         return std::to_string(SystemTimeToVariantTime(nullptr, &d)) + kept(d, kSentinel);
       },
       "0"},
      {"SystemTimeToVariantTime(record, null)",
       [&] {
         SYSTEMTIME st = st2000;
         return std::to_string(SystemTimeToVariantTime(&st, nullptr)) + kept(st, st2000);
       },
       "0"},
      {"SystemTimeToVariantTime(record, out) beside them",
       [&] {
         double d = kSentinel;
         int ok = SystemTimeToVariantTime(&st2000, &d);
         return std::to_string(ok) + (d == 36585.5 ? "" : ", wrong");
       },
       "1"},
      {"VariantTimeToSystemTime(date, null)",
       [] { return std::to_string(VariantTimeToSystemTime(36585.5, nullptr)); }, "0"},
      {"GetLocalTime(null)",
       [] {
         GetLocalTime(nullptr);
         return std::string("nothing");
       },
       "nothing"},
  };
  expect_rows(rows);
}

TEST(NullArgs, Operators) {
  using Binary = HRESULT (*)(VARIANT*, VARIANT*, VARIANT*);
  using Unary = HRESULT (*)(VARIANT*, VARIANT*);
  const struct {
    const char* name;
    Binary fn;
  } binaries[] = {{"VarAdd", VarAdd}, {"VarSub", VarSub}, {"VarMul", VarMul}, {"VarDiv", VarDiv},
                  {"VarMod", VarMod}, {"VarPow", VarPow}, {"VarCat", VarCat}, {"VarAnd", VarAnd},
                  {"VarOr", VarOr},   {"VarXor", VarXor}};
  const struct {
    const char* name;
    Unary fn;
  } unaries[] = {{"VarNot", VarNot}, {"VarInt", VarInt}, {"VarFix", VarFix}, {"VarAbs", VarAbs}};

  // Operands every operator accepts when no pointer is null; the result
  // starts as a sentinel that a missing guard would overwrite.
  std::vector<Row> rows;
  for (const auto& b : binaries) {
    const bool logic = b.name[3] == 'A' || b.name[3] == 'O' || b.name[3] == 'X';
    auto operand = [logic] { return logic ? host::make_bool(VARIANT_TRUE) : host::make_i8(3); };
    for (int which = 0; which < 4; ++which) {
      static const char* const kWhich[] = {"null left", "null right", "null result",
                                           "BYREF to null"};
      std::string call = std::string(b.name) + ", " + kWhich[which];
      rows.push_back({call,
                      [=] {
                        VARIANT l = operand(), r = operand(), res = host::make_i8(0x77);
                        VARIANT dangling = host::make_ref(nullptr);
                        const VARIANT before = res;
                        HRESULT hr = b.fn(which == 0   ? nullptr
                                          : which == 3 ? &dangling
                                                       : &l,
                                          which == 1 ? nullptr : &r, which == 2 ? nullptr : &res);
                        return code(hr) + kept(res, before);
                      },
                      "E_INVALIDARG"});
    }
  }
  for (const auto& u : unaries) {
    for (int which = 0; which < 2; ++which) {
      std::string call = std::string(u.name) + (which ? ", null result" : ", null operand");
      rows.push_back({call,
                      [=] {
                        VARIANT v = u.fn == VarNot ? host::make_bool(0) : host::make_i8(3);
                        VARIANT res = host::make_i8(0x77);
                        const VARIANT before = res;
                        HRESULT hr = u.fn(which ? &v : nullptr, which ? nullptr : &res);
                        return code(hr) + kept(res, before);
                      },
                      "E_INVALIDARG"});
    }
  }
  rows.push_back({"VarRound, null operand",
                  [] {
                    VARIANT res = host::make_i8(0x77);
                    const VARIANT before = res;
                    return code(VarRound(nullptr, 2, &res)) + kept(res, before);
                  },
                  "E_INVALIDARG"});
  rows.push_back({"VarRound, null result",
                  [] {
                    VARIANT v = host::make_r8(1.25);
                    return code(VarRound(&v, 1, nullptr));
                  },
                  "E_INVALIDARG"});
  rows.push_back({"VarNot, BYREF to null",
                  [] {
                    VARIANT dangling = host::make_ref(nullptr), res = host::make_i8(0x77);
                    const VARIANT before = res;
                    return code(VarNot(&dangling, &res)) + kept(res, before);
                  },
                  "E_INVALIDARG"});
  for (int which = 0; which < 3; ++which) {
    static const char* const kWhich[] = {"null left", "null right", "BYREF to null"};
    rows.push_back({std::string("VarCmp, ") + kWhich[which],
                    [=] {
                      VARIANT v = host::make_i8(3), dangling = host::make_ref(nullptr);
                      return code(VarCmp(which == 0   ? nullptr
                                         : which == 2 ? &dangling
                                                      : &v,
                                         which == 1 ? nullptr : &v, 0, 0));
                    },
                    "E_INVALIDARG"});
  }
  expect_rows(rows);
}

}  // namespace
