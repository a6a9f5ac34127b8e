// A host process whose stdout orientation the test chooses, so the report can
// be seen on each: "untouched" (nothing written before the first report),
// "narrow" (printf first) or "wide" (wprintf first). Exits nonzero when an
// operation returns other than its documented failure code.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "vevor.h"

namespace {

bool lookup_fails(IDispatch* obj, const wchar_t* name) {
  wchar_t* names[] = {const_cast<wchar_t*>(name)};
  int dispid = 0;
  return obj->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid) == DISP_E_MEMBERNOTFOUND;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  const bool narrow = std::strcmp(mode, "narrow") == 0;
  const bool wide = std::strcmp(mode, "wide") == 0;
  if (!narrow && !wide && std::strcmp(mode, "untouched") != 0) return 2;

  if (narrow) std::printf("host before\n");
  if (wide) {
    std::fwide(stdout, 1);
    std::wprintf(L"host before\n");
  }

  bool ok = true;
  void* out = nullptr;
  void* obj = nullptr;
  if (DllGetClassObject(CLSID_NULL, IID_IClassFactory, &out) != S_OK) return 3;
  auto* factory = static_cast<IClassFactory*>(out);
  if (factory->CreateInstance(nullptr, IID_IDispatch, &obj) != S_OK) return 3;
  auto* conn = static_cast<IDispatch*>(obj);

  ok &= lookup_fails(conn, L"Missing");
  // A wide stream in the C locale cannot carry this; a byte stream gets UTF-8.
  if (narrow) ok &= lookup_fails(conn, L"Gr\u00f6\u00dfe");

  GUID g = {};
  ok &= CLSIDFromString(L"{00000000-0000-0000-0000-000000000000}", &g) == E_NOTIMPL;

  VARIANT i8 = {};
  i8.vt = VT_I8;
  i8.llVal = 3;
  VARIANT result = {};
  ok &= VarNot(&i8, &result) == E_NOTIMPL;

  VARIANT text = {};
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(L"2");
  ok &= VarAdd(&text, &i8, &result) == E_NOTIMPL;
  VariantClear(&text);

  conn->Release();
  factory->Release();

  const int orientation = std::fwide(stdout, 0);
  if (narrow) {
    std::printf("host after\norientation %s\n", orientation < 0 ? "narrow" : "not narrow");
  } else {
    std::wprintf(L"host after\norientation %ls\n", orientation > 0 ? L"wide" : L"not wide");
  }
  return ok ? 0 : 1;
}
