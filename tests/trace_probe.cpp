// A host program of a porter's kind for `quire trace`: activations that fail
// and operations that write not-implemented lines, each call on a line of its
// own. It prints "NAME line N" for each call, so a test knows the source line
// a trace must name without counting lines itself.
//   trace_probe PROGID
// PROGID names a registered class module that refuses CLSID_NULL. Exits 5,
// or 1 when a call answers other than its documented failure.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vevor.h"

// The line of the call, then the call; the call must stay on the one line.
#define AT(name, call) (std::printf("%s line %d\n", name, __LINE__), (call))

namespace {

// {5EC0C1A5-0000-4000-8000-000000000001}, registered nowhere.
const GUID kUnregistered = {0x5EC0C1A5, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::wstring display = L"new:";
  for (const char* p = argv[1]; *p; ++p) display += static_cast<wchar_t>(*p);
  bool ok = true;
  void* obj = nullptr;
  ok &= AT("CoGetObject", CoGetObject(display.c_str(), nullptr, IID_IDispatch, &obj)) == E_FAIL;
  GUID g;
  ok &= FAILED(AT("CLSIDFromProgID", CLSIDFromProgID(L"Empty.Class.Id", &g)));
  const GUID& c = kUnregistered;
  const GUID& i = IID_IDispatch;
  // The same call twice: one failure, counted; then under another REGISTRY.
  for (int k = 0; k < 2; ++k)
    ok &= AT("CoCreateInstance", CoCreateInstance(c, nullptr, 1, i, &obj)) == E_FAIL;
  setenv("REGISTRY", "/no/such/registry/", 1);
  ok &= AT("CoCreateInstance", CoCreateInstance(c, nullptr, 1, i, &obj)) == E_FAIL;

  VARIANT error = {};
  error.vt = VT_ERROR;
  VARIANT i8 = {};
  i8.vt = VT_I8;
  VARIANT result = {};
  for (int k = 0; k < 2; ++k) ok &= AT("VarNot", VarNot(&error, &result)) == E_NOTIMPL;
  ok &= AT("VarNot", VarNot(&error, &result)) == E_NOTIMPL;
  ok &= AT("VariantChangeType", VariantChangeType(&result, &i8, 0, VT_EMPTY)) == E_INVALIDARG;
  ok &= AT("CLSIDFromString", CLSIDFromString(L"{5EC0C1A5-0000-4000-8000-000000000001}", &g)) ==
        E_NOTIMPL;
  return ok ? 5 : 1;
}
