// A console report in the usual style of the automation API's home platform,
// built for Unicode: _tmain is wmain, the helper classes _variant_t and
// _bstr_t carry the values, IDispatchPtr holds the data-access component and
// _com_error reports what a conversion refused. Only the include line is
// Quire's, and wide strings are printed with %ls as the porting guide says.
//
//   REGISTRY=/path/to/registry/ ported_report [ARGUMENTS...]
//
// Quire.Connection must be registered. Prints its arguments, prices an order
// held in an array of values, runs a command and reads its records until
// "eof". Exits 0 when every check it makes holds.
#define _UNICODE
#define UNICODE

#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <vevor_compat.h>
#include <wchar.h>

static LONG g_cChecks = 0;
static LONG g_cFailures = 0;

static void Check(bool bOk, LPCWSTR pszWhat) {
  InterlockedIncrement(&g_cChecks);
  if (!bOk) {
    InterlockedIncrement(&g_cFailures);
    wprintf(L"check failed: %ls\n", pszWhat);
  }
}

// Calls a member that takes no arguments, by name.
static HRESULT CallByName(const IDispatchPtr& pDisp, LPCOLESTR pszName, WORD wFlags,
                          VARIANT* pResult) {
  LPOLESTR rgszNames[] = {const_cast<LPOLESTR>(pszName)};
  DISPID dispid = DISPID_UNKNOWN;
  HRESULT hr = pDisp->GetIDsOfNames(IID_NULL, rgszNames, 1, LOCALE_USER_DEFAULT, &dispid);
  if (FAILED(hr)) return hr;
  DISPPARAMS dpNoArgs;
  ZeroMemory(&dpNoArgs, sizeof(dpNoArgs));
  return pDisp->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, wFlags, &dpNoArgs, pResult, NULL,
                       NULL);
}

static void PrintArguments(int argc, _TCHAR* argv[]) {
  wprintf(L"arguments: %d\n", argc - 1);
  for (int i = 1; i < argc; ++i) {
    _bstr_t bstrArg(argv[i]);
    const char* pszUtf8 = (const char*)bstrArg;
    wprintf(L"argument %d: %ls, %u characters, %u bytes as UTF-8: %s\n", i, (const wchar_t*)bstrArg,
            bstrArg.length(), (unsigned)strlen(pszUtf8), pszUtf8);
    Check(_bstr_t(pszUtf8) == bstrArg, L"the UTF-8 form reads back as the argument");
  }
}

static void Values() {
  _variant_t vCount(3L);
  _variant_t vRate(0.25);
  _variant_t vPaid(true);
  _variant_t vCode(L"Q-17");
  _bstr_t bstrName(L"Quire");
  _variant_t vName(bstrName);
  wprintf(L"types: %d %d %d %d %d\n", V_VT(&vCount), V_VT(&vRate), V_VT(&vPaid), V_VT(&vCode),
          V_VT(&vName));
  Check((long)vCount == 3 && (double)vRate == 0.25, L"(long) and (double) of their own types");

  _bstr_t bstrText = (_bstr_t)vCount + L", " + (_bstr_t)vRate + L", " + (_bstr_t)vPaid + L", " +
                     (_bstr_t)vCode + L", " + (_bstr_t)vName;
  wprintf(L"as text: %ls\n", (const wchar_t*)bstrText);
  Check(bstrText == L"3, 0.25, -1, Q-17, Quire", L"the text forms");

  _variant_t vCopy(vName);
  Check(vCopy == vName && V_BSTR(&vCopy) != V_BSTR(&vName), L"a copy has its own string");
  vCopy = vRate;
  Check(V_VT(&vCopy) == VT_R8 && (double)vCopy == 0.25, L"assignment takes the type");

  _variant_t vField(L"12.5");
  vField.ChangeType(VT_R8);
  wprintf(L"\"12.5\" as VT_R8: %g\n", V_R8(&vField));
  Check(V_VT(&vField) == VT_R8 && V_R8(&vField) == 12.5, L"ChangeType(VT_R8) of text");

  VARIANT varRaw;
  VariantInit(&varRaw);
  V_VT(&varRaw) = VT_BSTR;
  V_BSTR(&varRaw) = SysAllocString(L"attached");
  _variant_t vHeld;
  vHeld.Attach(varRaw);
  Check(V_VT(&varRaw) == VT_EMPTY && (_bstr_t)vHeld == L"attached", L"Attach takes the value");
  VARIANT varOut = vHeld.Detach();
  Check(V_VT(&vHeld) == VT_EMPTY && V_VT(&varOut) == VT_BSTR &&
            wcscmp(V_BSTR(&varOut), L"attached") == 0,
        L"Detach hands the value back");
  VariantClear(&varOut);

  // The runtime has no rule from VT_I4 to VT_R8: the extractor throws, and the
  // holder keeps its value.
  try {
    double dblCount = (double)vCount;
    wprintf(L"(double) of a VT_I4 gave %g\n", dblCount);
    Check(false, L"(double) of a VT_I4 is refused");
  } catch (_com_error& e) {
    wprintf(L"(double) of a VT_I4: 0x%08X %ls\n", (unsigned)e.Error(), e.ErrorMessage());
    Check(e.Error() == E_INVALIDARG, L"the refusal is E_INVALIDARG");
  }
  Check(V_VT(&vCount) == VT_I4 && (long)vCount == 3, L"the VT_I4 keeps its value");
}

struct OrderLine {
  LPCWSTR pszItem;
  double dblPrice;
  LONG lQuantity;
};

static const OrderLine g_rgOrder[] = {
    {L"paper", 2.5, 4},
    {L"ink", 12.25, 2},
    {L"stapler", 7.0, 1},
};

static void PriceOrder() {
  const ULONG cLines = _countof(g_rgOrder);
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, cLines);
  if (psa == NULL) {
    Check(false, L"SafeArrayCreateVector");
    return;
  }
  for (LONG i = 0; i < (LONG)cLines; ++i) {
    _variant_t vPrice(g_rgOrder[i].dblPrice);
    Check(SUCCEEDED(SafeArrayPutElement(psa, &i, &vPrice)), L"SafeArrayPutElement");
  }
  LONG lLBound = -1, lUBound = -1;
  Check(SUCCEEDED(SafeArrayGetLBound(psa, 1, &lLBound)) &&
            SUCCEEDED(SafeArrayGetUBound(psa, 1, &lUBound)),
        L"the array's bounds");
  _variant_t vLabel(L"order lines: ");
  _variant_t vLines((long)cLines);
  _variant_t vHeader;
  Check(SUCCEEDED(VarCat(&vLabel, &vLines, &vHeader)), L"VarCat");
  wprintf(L"%ls, bounds %ld to %ld\n", V_BSTR(&vHeader), lLBound, lUBound);

  _variant_t vTotal(0.0);
  for (LONG i = lLBound; i <= lUBound; ++i) {
    _variant_t vPrice;
    Check(SUCCEEDED(SafeArrayGetElement(psa, &i, &vPrice)) && V_VT(&vPrice) == VT_R8,
          L"SafeArrayGetElement");
    // A VT_I4 takes part in no arithmetic here: the quantity goes as VT_I8.
    _variant_t vQuantity(g_rgOrder[i].lQuantity);
    vQuantity.ChangeType(VT_I8);
    _variant_t vAmount, vSum;
    Check(SUCCEEDED(VarMul(&vPrice, &vQuantity, &vAmount)), L"VarMul");
    Check(SUCCEEDED(VarAdd(&vTotal, &vAmount, &vSum)), L"VarAdd");
    vTotal = vSum;
    WCHAR szLine[64];
    swprintf_s(szLine, _countof(szLine), L"%-8ls %2ld x %6.2f = %6.2f", g_rgOrder[i].pszItem,
               (long)vQuantity, (double)vPrice, (double)vAmount);
    wprintf(L"%ls\n", szLine);
  }
  SafeArrayDestroy(psa);

  _bstr_t bstrTotal = L"total: " + (_bstr_t)vTotal;
  bstrTotal += L" EUR";
  wprintf(L"%ls (%u characters)\n", (const wchar_t*)bstrTotal, bstrTotal.length());
  Check(bstrTotal == L"total: 41.5 EUR" && bstrTotal.length() == 15, L"the total");

  // The discount comes as text, as from a form; VarSub reads it as a number.
  _variant_t vDiscount(L"1.5");
  _variant_t vNet;
  Check(
      SUCCEEDED(VarSub(&vTotal, &vDiscount, &vNet)) && V_VT(&vNet) == VT_R8 && (double)vNet == 40.0,
      L"VarSub");
  _variant_t vBudget(50.0);
  HRESULT hrCmp = VarCmp(&vNet, &vBudget, LOCALE_USER_DEFAULT, 0);
  wprintf(L"net: %ls, %ls the budget of %ls\n", (const wchar_t*)(_bstr_t)vNet,
          hrCmp == VARCMP_LT ? L"below" : L"not below", (const wchar_t*)(_bstr_t)vBudget);
  Check(hrCmp == VARCMP_LT, L"VarCmp");
}

static void RunCommand() {
  IDispatchPtr pConnection;
  HRESULT hr = pConnection.CreateInstance(L"Quire.Connection");
  if (FAILED(hr)) {
    wprintf(L"CreateInstance(Quire.Connection) failed: 0x%08X\n", (unsigned)hr);
    Check(false, L"Quire.Connection is registered");
    return;
  }
  _variant_t vResult;
  Check(SUCCEEDED(CallByName(pConnection, L"open", DISPATCH_METHOD, &vResult)), L"open");
  hr = CallByName(pConnection, L"execute", DISPATCH_METHOD, &vResult);
  Check(SUCCEEDED(hr) && V_VT(&vResult) == VT_DISPATCH, L"execute gives a record set");
  IDispatchPtr pRecordset(vResult);
  if (!pRecordset) return;
  LONG cRecords = 0;
  for (;;) {
    _variant_t vEof;
    hr = CallByName(pRecordset, L"eof", DISPATCH_PROPERTYGET, &vEof);
    Check(SUCCEEDED(hr) && V_VT(&vEof) == VT_BOOL, L"eof is a Boolean");
    if (FAILED(hr) || V_VT(&vEof) != VT_BOOL || V_BOOL(&vEof) != VARIANT_FALSE) break;
    ++cRecords;
  }
  wprintf(L"command: opened, executed, %ld records before eof\n", cRecords);
  Check(cRecords == 0, L"the record set is empty");
}

int _tmain(int argc, _TCHAR* argv[]) {
  // Wide output of text beyond ASCII needs a UTF-8 locale.
  if (setlocale(LC_ALL, "C.UTF-8") == NULL) {
    wprintf(L"no UTF-8 locale\n");
    return 1;
  }
  HRESULT hr = CoInitialize(NULL);
  if (FAILED(hr)) {
    wprintf(L"CoInitialize failed: 0x%08X\n", (unsigned)hr);
    return 1;
  }
  PrintArguments(argc, argv);
  Values();
  PriceOrder();
  RunCommand();
  CoUninitialize();
  wprintf(L"%ld checks, %ld failed\n", g_cChecks, g_cFailures);
  return g_cFailures == 0 ? 0 : 1;
}
