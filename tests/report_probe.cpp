// A host process that meets every form of the not-implemented report on a
// stdout it set up itself, then writes its own lines, so a test can read the
// whole output in order.
//   report_probe BEFORE AFTER
// BEFORE: "untouched" (nothing written before the first report), "narrow"
// (printf first), "wide" (wprintf first, C locale) or "wide-utf8" (wprintf
// first in a UTF-8 locale). AFTER: "narrow" (printf, puts, std::cout) or
// "wide" (wprintf). Exits nonzero when an operation returns other than its
// documented failure code.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <string>

#include "vevor.h"

namespace {

bool lookup_fails(IDispatch* obj, const std::wstring& name) {
  wchar_t* names[] = {const_cast<wchar_t*>(name.c_str())};
  int dispid = 0;
  return obj->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid) == DISP_E_MEMBERNOTFOUND;
}

const char* orientation_name(int o) { return o > 0 ? "wide" : o < 0 ? "narrow" : "none"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string before = argv[1];
  const std::string after = argv[2];
  if (before != "untouched" && before != "narrow" && before != "wide" && before != "wide-utf8")
    return 2;
  if (after != "narrow" && after != "wide") return 2;

  if (before == "narrow") std::printf("host before\n");
  if (before == "wide-utf8" && !std::setlocale(LC_ALL, "C.UTF-8")) return 4;
  if (before == "wide" || before == "wide-utf8") std::wprintf(L"host before\n");

  bool ok = true;
  void* out = nullptr;
  void* obj = nullptr;
  if (DllGetClassObject(CLSID_NULL, IID_IClassFactory, &out) != S_OK) return 3;
  auto* factory = static_cast<IClassFactory*>(out);
  if (factory->CreateInstance(nullptr, IID_IDispatch, &obj) != S_OK) return 3;
  auto* conn = static_cast<IDispatch*>(obj);

  ok &= lookup_fails(conn, L"Missing");
  // A wide stream in the C locale cannot carry characters outside ASCII, so
  // there the long name is plain letters.
  if (before == "wide") {
    ok &= lookup_fails(conn, std::wstring(300, L'x'));
  } else {
    ok &= lookup_fails(conn, L"Gr\u00f6\u00dfe \u20ac \U0001F600");
    std::wstring long_name(150, L'x');
    for (int i = 0; i < 100; ++i) long_name += L'\u00f6';
    for (int i = 0; i < 10; ++i) long_name += L'\U0001F600';
    ok &= lookup_fails(conn, long_name);
  }

  // A stale EINTR from the host's own calls must not make a line repeat.
  errno = EINTR;
  GUID g = {};
  ok &= CLSIDFromString(L"{00000000-0000-0000-0000-000000000000}", &g) == E_NOTIMPL;

  // Cases both profiles report: a VT_ERROR is named only, in either.
  VARIANT i8 = {};
  i8.vt = VT_I8;
  i8.llVal = 3;
  VARIANT error = {};
  error.vt = VT_ERROR;
  VARIANT result = {};
  ok &= VarNot(&error, &result) == E_NOTIMPL;
  VARIANT empty = {};  // the type form of type 0, which the porting profile answers
  if (QUIRE_PORTING_PROFILE)
    ok &= VarAbs(&error, &result) == E_INVALIDARG;
  else
    ok &= VarNot(&empty, &result) == E_NOTIMPL;

  VARIANT text = {};
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(L"2");
  ok &= VarAdd(&text, &error, &result) == E_NOTIMPL;
  VariantClear(&text);
  ok &= VariantChangeType(&result, &i8, 0, VT_EMPTY) == E_INVALIDARG;

  conn->Release();
  factory->Release();

  const char* orientation = orientation_name(std::fwide(stdout, 0));
  if (after == "narrow") {
    std::printf("orientation after the reports: %s\n", orientation);
    std::printf("printf after\n");
    std::puts("puts after");
    std::cout << "cout after" << std::endl;
  } else {
    std::wprintf(L"orientation after the reports: %s\n", orientation);
    std::wprintf(L"wprintf after\n");
  }
  return ok ? 0 : 1;
}
