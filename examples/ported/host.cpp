// A host in the usual style of the automation API's home platform: the
// platform's types, V_ accessors and HRESULT checks, the data-access
// component by ProgID, values, dates, an array and a class module. Only the
// include line is Quire's.
//
// Run it with REGISTRY naming a registry directory in which Quire.Connection
// and Ported.Calculator are registered. Exits 0 when every step succeeded.
#include <stdio.h>
#include <vevor_compat.h>
#include <wchar.h>

namespace {

int g_failures = 0;

void Check(const char* what, HRESULT hr) {
  if (FAILED(hr)) {
    printf("%s failed: 0x%08X\n", what, (unsigned int)hr);
    ++g_failures;
  }
}

// Prints a value's text form, as VariantChangeType makes it.
void PrintText(const char* label, VARIANT* pv) {
  VARIANT text;
  VariantInit(&text);
  HRESULT hr = VariantChangeType(&text, pv, 0, VT_BSTR);
  if (SUCCEEDED(hr))
    printf("%s: %ls\n", label, V_BSTR(&text));
  else
    Check(label, hr);
  VariantClear(&text);
}

HRESULT GetDispID(IDispatch* pDisp, LPCOLESTR name, DISPID* pid) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  return pDisp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, pid);
}

// Calls a member by name; rgvarg holds the arguments last to first.
HRESULT CallMember(IDispatch* pDisp, LPCOLESTR name, WORD wFlags, VARIANT* rgvarg, UINT cArgs,
                   VARIANT* pResult, UINT* puArgErr = NULL) {
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = GetDispID(pDisp, name, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS params = {rgvarg, NULL, cArgs, 0};
  return pDisp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, wFlags, &params, pResult, NULL, puArgErr);
}

HRESULT Create(LPCOLESTR progid, IDispatch** ppDisp) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(progid, &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, (LPVOID*)ppDisp);
}

void Connection() {
  IDispatch* pConn = NULL;
  HRESULT hr = Create(OLESTR("Quire.Connection"), &pConn);
  Check("create Quire.Connection", hr);
  if (FAILED(hr)) return;
  VARIANT result;
  VariantInit(&result);
  Check("open", CallMember(pConn, OLESTR("open"), DISPATCH_METHOD, NULL, 0, &result));
  VariantClear(&result);
  hr = CallMember(pConn, OLESTR("execute"), DISPATCH_METHOD, NULL, 0, &result);
  Check("execute", hr);
  if (SUCCEEDED(hr) && V_VT(&result) == VT_DISPATCH) {
    IDispatch* pRs = V_DISPATCH(&result);
    LONG records = 0;
    for (;;) {
      VARIANT eof;
      VariantInit(&eof);
      hr = CallMember(pRs, OLESTR("eof"), DISPATCH_PROPERTYGET, NULL, 0, &eof);
      Check("eof", hr);
      if (FAILED(hr) || V_VT(&eof) != VT_BOOL || V_BOOL(&eof) == VARIANT_TRUE) break;
      ++records;
    }
    printf("connection: opened, executed, %ld records\n", records);
  }
  VariantClear(&result);
  pConn->Release();
}

void Values() {
  VARIANT a, b, sum;
  VariantInit(&a);
  VariantInit(&b);
  VariantInit(&sum);
  V_VT(&a) = VT_R8;
  V_R8(&a) = 0.1;
  V_VT(&b) = VT_R8;
  V_R8(&b) = 0.2;
  Check("VarAdd", VarAdd(&a, &b, &sum));
  PrintText("0.1 + 0.2", &sum);

  V_VT(&a) = VT_R8;
  V_R8(&a) = 123456789.0;
  PrintText("123456789.0", &a);

  V_VT(&a) = VT_BOOL;
  V_BOOL(&a) = VARIANT_TRUE;
  PrintText("VARIANT_TRUE", &a);

  V_VT(&a) = VT_I4;
  V_I4(&a) = 4294967296L;  // LONG is 64 bits: nothing is cut
  PrintText("VT_I4 2^32", &a);

  V_VT(&a) = VT_I8;
  V_I8(&a) = 12;
  V_VT(&b) = VT_BSTR;
  V_BSTR(&b) = SysAllocString(OLESTR("ab"));
  VARIANT cat;
  VariantInit(&cat);
  Check("VarCat", VarCat(&a, &b, &cat));
  PrintText("VarCat(12, \"ab\")", &cat);
  VariantClear(&cat);

  // Text orders before numbers: 10 becomes "10", which sorts below "9".
  VARIANT ten;
  VariantInit(&ten);
  V_VT(&ten) = VT_R8;
  V_R8(&ten) = 10.0;
  SysFreeString(V_BSTR(&b));
  V_BSTR(&b) = SysAllocString(OLESTR("9"));
  HRESULT order = VarCmp(&ten, &b, LOCALE_USER_DEFAULT, 0);
  printf("VarCmp(10.0, \"9\"): %s\n", order == VARCMP_LT ? "less" : "not less");
  VariantClear(&b);
}

void Dates() {
  DATE date = 0;
  Check("VarDateFromStr",
        VarDateFromStr(OLESTR("2024-02-29 12:00"), LOCALE_USER_DEFAULT, 0, &date));
  printf("2024-02-29 12:00 is serial date %.1f\n", date);
  SYSTEMTIME st;
  VariantTimeToSystemTime(date, &st);
  printf("SYSTEMTIME: %04u/%02u/%02u %02u:%02u:%02u, day of week %u\n", st.wYear, st.wMonth,
         st.wDay, st.wHour, st.wMinute, st.wSecond, st.wDayOfWeek);
  st.wDay = 1;
  st.wMonth = 3;
  DATE next = 0;
  SystemTimeToVariantTime(&st, &next);
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_DATE;
  V_DATE(&v) = next;
  PrintText("a day later", &v);
}

void Array() {
  SAFEARRAYBOUND rgsabound[1];
  rgsabound[0].lLbound = 1;
  rgsabound[0].cElements = 3;
  SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 1, rgsabound);
  if (!psa) {
    Check("SafeArrayCreate", E_OUTOFMEMORY);
    return;
  }
  LONG lLower = 0, lUpper = 0;
  Check("SafeArrayGetLBound", SafeArrayGetLBound(psa, 1, &lLower));
  Check("SafeArrayGetUBound", SafeArrayGetUBound(psa, 1, &lUpper));
  VARIANT* pData = NULL;
  Check("SafeArrayAccessData", SafeArrayAccessData(psa, (LPVOID*)&pData));
  if (pData) {
    V_VT(&pData[0]) = VT_I8;
    V_I8(&pData[0]) = 7;
    V_VT(&pData[1]) = VT_BSTR;
    V_BSTR(&pData[1]) = SysAllocString(OLESTR("seven"));
    V_VT(&pData[2]) = VT_R8;
    V_R8(&pData[2]) = 7.5;
    for (LONG i = lLower; i <= lUpper; ++i) {
      char label[32];
      snprintf(label, sizeof label, "array(%ld)", i);
      PrintText(label, &pData[i - lLower]);
    }
    SafeArrayUnaccessData(psa);
  }
  VARIANT copy;
  VariantInit(&copy);
  V_VT(&copy) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(&copy) = psa;  // the VARIANT owns the array from here
  printf("array: bounds %ld to %ld, V_ISARRAY %s\n", lLower, lUpper,
         V_ISARRAY(&copy) ? "yes" : "no");
  VariantClear(&copy);
}

typedef HRESULT (*CanUnloadFn)();

// The class module's DllCanUnloadNow, found through the module's file in the
// registry directory: the brace form of its CLSID followed by ".so".
CanUnloadFn FindCanUnload(REFCLSID clsid) {
  OLECHAR name[64];
  swprintf(name, 64, OLESTR("{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}.so"),
           clsid.Data1 & 0xFFFFFFFFul, clsid.Data2, clsid.Data3, clsid.Data4[0], clsid.Data4[1],
           clsid.Data4[2], clsid.Data4[3], clsid.Data4[4], clsid.Data4[5], clsid.Data4[6],
           clsid.Data4[7]);
  HMODULE hModule = LoadLibraryW(name);
  if (!hModule) return NULL;
  return (CanUnloadFn)GetProcAddress(hModule, "DllCanUnloadNow");
}

void ClassModule() {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(OLESTR("Ported.Calculator"), &clsid);
  Check("CLSIDFromProgID(Ported.Calculator)", hr);
  if (FAILED(hr)) return;
  IDispatch* pCalc = NULL;
  hr = CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, (LPVOID*)&pCalc);
  Check("create Ported.Calculator", hr);
  if (FAILED(hr)) return;

  IUnknown* pUnk = NULL;
  hr = pCalc->QueryInterface(IID_IUnknown, (LPVOID*)&pUnk);
  printf("QueryInterface(IID_IUnknown): %s\n",
         SUCCEEDED(hr) && pUnk == static_cast<IUnknown*>(pCalc) ? "same object" : "failed");
  if (pUnk) pUnk->Release();
  LPVOID pv = NULL;
  hr = pCalc->QueryInterface(IID_IClassFactory, &pv);
  printf("QueryInterface(IID_IClassFactory): %s\n",
         hr == E_NOINTERFACE && pv == NULL ? "E_NOINTERFACE" : "unexpected");

  VARIANT args[2], result;
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  VariantInit(&result);
  V_VT(&args[1]) = VT_I4;  // Add(2, "40")
  V_I4(&args[1]) = 2;
  V_VT(&args[0]) = VT_BSTR;
  V_BSTR(&args[0]) = SysAllocString(OLESTR("40"));
  hr = CallMember(pCalc, OLESTR("Add"), DISPATCH_METHOD, args, 2, &result);
  Check("Add", hr);
  if (SUCCEEDED(hr)) printf("Add(2, \"40\"): %lld\n", V_I8(&result));
  VariantClear(&result);

  hr = CallMember(pCalc, OLESTR("Add"), DISPATCH_METHOD, args, 1, &result);
  printf("Add(\"40\"): %s\n", hr == DISP_E_BADPARAMCOUNT ? "DISP_E_BADPARAMCOUNT" : "unexpected");

  VariantClear(&args[1]);
  V_VT(&args[1]) = VT_BSTR;  // Add("x", "40")
  V_BSTR(&args[1]) = SysAllocString(OLESTR("x"));
  UINT uArgErr = 99;
  hr = CallMember(pCalc, OLESTR("Add"), DISPATCH_METHOD, args, 2, &result, &uArgErr);
  printf("Add(\"x\", \"40\"): %s, argument %u\n",
         hr == DISP_E_TYPEMISMATCH ? "DISP_E_TYPEMISMATCH" : "unexpected", uArgErr);
  VariantClear(&args[0]);
  VariantClear(&args[1]);

  V_VT(&args[0]) = VT_BOOL;
  V_BOOL(&args[0]) = VARIANT_TRUE;
  hr = CallMember(pCalc, OLESTR("Describe"), DISPATCH_METHOD, args, 1, &result);
  Check("Describe", hr);
  if (SUCCEEDED(hr)) printf("Describe(VARIANT_TRUE): %ls\n", V_BSTR(&result));
  VariantClear(&result);

  hr = CallMember(pCalc, OLESTR("Objects"), DISPATCH_PROPERTYGET, NULL, 0, &result);
  Check("Objects", hr);
  if (SUCCEEDED(hr)) printf("Objects: %ld\n", V_I4(&result));
  VariantClear(&result);

  DISPID id = 0;
  hr = GetDispID(pCalc, OLESTR("Missing"), &id);
  printf("GetIDsOfNames(Missing): %s\n",
         hr == DISP_E_UNKNOWNNAME && id == DISPID_UNKNOWN ? "DISP_E_UNKNOWNNAME" : "unexpected");

  // An object's text is its default member's value.
  VARIANT obj;
  VariantInit(&obj);
  V_VT(&obj) = VT_DISPATCH;
  V_DISPATCH(&obj) = pCalc;
  PrintText("the object as text", &obj);

  CanUnloadFn canUnload = FindCanUnload(clsid);
  if (!canUnload) {
    Check("find DllCanUnloadNow", E_FAIL);
    pCalc->Release();
    return;
  }
  printf("DllCanUnloadNow with an object: %s\n", canUnload() == S_FALSE ? "S_FALSE" : "S_OK");
  pCalc->Release();
  printf("DllCanUnloadNow after Release: %s\n", canUnload() == S_OK ? "S_OK" : "S_FALSE");
}

}  // namespace

int main() {
  // Before the host has printed anything: in the exact profile, a case the
  // runtime does not have writes its line, and every line of the host still
  // follows it; the porting profile adds the two VT_I4 values.
  VARIANT a, b, sum;
  VariantInit(&a);
  VariantInit(&b);
  VariantInit(&sum);
  V_VT(&a) = VT_I4;
  V_I4(&a) = 1;
  V_VT(&b) = VT_I4;
  V_I4(&b) = 2;
  HRESULT hr = VarAdd(&a, &b, &sum);
  if (SUCCEEDED(hr))
    printf("VarAdd(VT_I4, VT_I4): %ld (type %d)\n", V_I4(&sum), V_VT(&sum));
  else
    printf("VarAdd(VT_I4, VT_I4): %s\n", hr == E_NOTIMPL ? "E_NOTIMPL" : "unexpected");

  Check("CoInitializeEx", CoInitializeEx(NULL, COINIT_MULTITHREADED));
  Connection();
  Values();
  Dates();
  Array();
  ClassModule();
  CoUninitialize();
  return g_failures == 0 ? 0 : 1;
}
