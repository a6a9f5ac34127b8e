// The embedding host: the header comes with Quire::QUIRE, the module links
// and loads from the host's own build tree. Asks the runtime for a text form
// and the component for an empty record set; exits 0 when both answer.
#include <vevor.h>

#include <cstdio>
#include <cwchar>

namespace {

HRESULT call(IDispatch* obj, const wchar_t* name, VARIANT* result) {
  wchar_t* names[] = {const_cast<wchar_t*>(name)};
  DISPID id = 0;
  HRESULT hr = obj->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  return obj->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, result, nullptr, nullptr);
}

}  // namespace

int main() {
  VARIANT n;
  VariantInit(&n);
  n.vt = VT_I4;
  n.lVal = -42;
  VARIANT text;
  VariantInit(&text);
  if (FAILED(VariantChangeType(&text, &n, 0, VT_BSTR)) || text.vt != VT_BSTR ||
      std::wcscmp(text.bstrVal, L"-42") != 0) {
    puts("embed: VT_I4 -42 did not convert to the text -42");
    return 1;
  }
  VariantClear(&text);

  IClassFactory* factory = nullptr;
  IDispatch* conn = nullptr;
  if (FAILED(
          DllGetClassObject(CLSID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
      FAILED(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&conn)))) {
    puts("embed: no connection from the class factory");
    return 1;
  }
  factory->Release();
  VARIANT records, eof;
  VariantInit(&records);
  VariantInit(&eof);
  const bool empty = SUCCEEDED(call(conn, L"execute", &records)) && records.vt == VT_DISPATCH &&
                     SUCCEEDED(call(records.pdispVal, L"eof", &eof)) && eof.vt == VT_BOOL &&
                     eof.boolVal == VARIANT_TRUE;
  VariantClear(&eof);
  VariantClear(&records);
  conn->Release();
  puts(empty ? "embed: -42 as text, an empty record set"
             : "embed: execute gave no empty record set");
  return empty ? 0 : 1;
}
