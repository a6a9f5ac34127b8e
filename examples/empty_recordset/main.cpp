// The empty-record-set client as a user of the automation API writes it:
// activate the connection by ProgID, open it, execute a command and read
// records until "eof", then release everything.
//
// Run it with REGISTRY naming a registry directory in which Quire.Connection
// is registered (see `quire register`). Exits 0 when every step succeeded.
#include <vevor.h>

#include <cstdio>
#include <cstdlib>

namespace {

int fail(const char* step, HRESULT hr) {
  printf("%s failed: 0x%08X\n", step, static_cast<unsigned int>(hr));
  return 1;
}

// Resolves one member name of obj.
HRESULT member_id(IDispatch* obj, const wchar_t* name, DISPID* id) {
  wchar_t* names[] = {const_cast<wchar_t*>(name)};
  return obj->GetIDsOfNames(IID_NULL, names, 1, 0, id);
}

// Calls a member that takes no arguments; the result is owned by the caller.
HRESULT call(IDispatch* obj, DISPID id, VARIANT* result) {
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  return obj->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, result, nullptr, nullptr);
}

int read_records(IDispatch* recordset) {
  DISPID eof_id = 0;
  HRESULT hr = member_id(recordset, L"eof", &eof_id);
  if (FAILED(hr)) return fail("resolve eof", hr);

  DISPID next_id = -1;
  long records = 0;
  for (;;) {
    VARIANT eof;
    VariantInit(&eof);
    hr = call(recordset, eof_id, &eof);
    if (FAILED(hr)) return fail("read eof", hr);
    if (eof.vt != VT_BOOL) {
      printf("read eof failed: not a Boolean (vt %u)\n", eof.vt);
      VariantClear(&eof);
      return 1;
    }
    if (eof.boolVal == VARIANT_TRUE) break;
    // A record is here: a real client reads its fields, then moves on.
    ++records;
    if (next_id < 0) {
      hr = member_id(recordset, L"movenext", &next_id);
      if (FAILED(hr)) return fail("resolve movenext", hr);
    }
    VARIANT ignored;
    VariantInit(&ignored);
    hr = call(recordset, next_id, &ignored);
    VariantClear(&ignored);
    if (FAILED(hr)) return fail("movenext", hr);
  }
  printf("records read: %ld\n", records);
  return 0;
}

// Opens the connection and executes a command; the record set it hands back
// is owned by the result VARIANT until that is cleared.
int use_connection(IDispatch* connection) {
  DISPID open_id = 0, execute_id = 0;
  HRESULT hr = member_id(connection, L"open", &open_id);
  if (FAILED(hr)) return fail("resolve open", hr);
  VARIANT ignored;
  VariantInit(&ignored);
  hr = call(connection, open_id, &ignored);
  VariantClear(&ignored);
  if (FAILED(hr)) return fail("open", hr);
  printf("opened the connection\n");

  hr = member_id(connection, L"execute", &execute_id);
  if (FAILED(hr)) return fail("resolve execute", hr);
  VARIANT executed;
  VariantInit(&executed);
  hr = call(connection, execute_id, &executed);
  if (FAILED(hr)) return fail("execute", hr);
  int rc = 1;
  if (executed.vt == VT_DISPATCH && executed.pdispVal) {
    printf("executed the command\n");
    rc = read_records(executed.pdispVal);
  } else {
    printf("execute failed: no record set (vt %u)\n", executed.vt);
  }
  VariantClear(&executed);
  printf("released the record set\n");
  return rc;
}

int run() {
  IDispatch* connection = nullptr;
  HRESULT hr = CoGetObject(L"new:Quire.Connection", nullptr, IID_IDispatch,
                           reinterpret_cast<void**>(&connection));
  if (FAILED(hr)) return fail("activate new:Quire.Connection", hr);
  if (!connection) return fail("activate new:Quire.Connection", E_FAIL);
  printf("activated new:Quire.Connection\n");
  int rc = use_connection(connection);
  connection->Release();
  printf("released the connection\n");
  return rc;
}

}  // namespace

int main() {
  if (!getenv("REGISTRY")) {
    printf("REGISTRY is not set: name the registry directory (with a trailing '/')\n");
    return 2;
  }
  CoInitializeEx(nullptr, 0);
  int rc = run();
  CoUninitialize();
  return rc;
}
