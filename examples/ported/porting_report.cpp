// A value report in the usual style of the automation API's home platform,
// built for Unicode: _tmain is wmain, the helper classes _variant_t and
// _bstr_t carry the values, and the plain API fills, totals and sorts them.
// Only the include line is Quire's; wide strings are printed with %ls and the
// locale is made UTF-8, as the porting guide says.
//
//   porting_report
//
// Written for the porting profile. Fills an array with the mixed values of a
// form (integers, doubles, a number typed as text, a Boolean, Null, Empty),
// totals them with VarAdd, converts and rounds them, sorts them with VarCmp,
// prints Booleans as True/False and looks customers up by name ignoring case.
// Exits 0 when every check it makes holds.
#define _UNICODE
#define UNICODE

#include <locale.h>
#include <stdio.h>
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

// The text the report shows for a value: Booleans as True or False.
static _bstr_t TextOf(const VARIANT* pv) {
  if (V_VT(pv) == VT_NULL) return L"(null)";
  if (V_VT(pv) == VT_EMPTY) return L"(empty)";
  _variant_t vText;
  HRESULT hr = VariantChangeType(&vText, pv, VARIANT_ALPHABOOL, VT_BSTR);
  if (FAILED(hr)) return L"(no text)";
  return V_BSTR(&vText);
}

static const ULONG g_cFields = 8;
static const LPCWSTR g_rgszFields[g_cFields] = {L"quantity", L"rate",  L"price", L"taxable",
                                                L"discount", L"notes", L"boxes", L"ordered"};

static SAFEARRAY* FillValues() {
  long lOrdered = 40;
  VARIANT varNull;
  VariantInit(&varNull);
  V_VT(&varNull) = VT_NULL;
  _variant_t rgvValues[g_cFields] = {
      _variant_t(5L),      _variant_t(2.25), _variant_t(L"12.50"), _variant_t(true),
      _variant_t(varNull), _variant_t(),     _variant_t((short)7), _variant_t(lOrdered)};
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, g_cFields);
  if (psa == NULL) return NULL;
  for (LONG i = 0; i < (LONG)g_cFields; ++i)
    Check(SUCCEEDED(SafeArrayPutElement(psa, &i, &rgvValues[i])), L"SafeArrayPutElement");
  return psa;
}

static void PrintValues(SAFEARRAY* psa) {
  static const VARTYPE rgvt[g_cFields] = {VT_I4,   VT_R8,    VT_BSTR, VT_BOOL,
                                          VT_NULL, VT_EMPTY, VT_I2,   VT_I4};
  LONG lLBound = 0, lUBound = -1;
  SafeArrayGetLBound(psa, 1, &lLBound);
  SafeArrayGetUBound(psa, 1, &lUBound);
  wprintf(L"values: %ld, bounds %ld to %ld\n", lUBound - lLBound + 1, lLBound, lUBound);
  for (LONG i = lLBound; i <= lUBound; ++i) {
    _variant_t v;
    HRESULT hr = SafeArrayGetElement(psa, &i, &v);
    wprintf(L"%2ld %-9ls vt %2d  %ls\n", i, g_rgszFields[i], V_VT(&v), (const wchar_t*)TextOf(&v));
    Check(SUCCEEDED(hr) && V_VT(&v) == rgvt[i], L"each value keeps the type it was made with");
  }
}

static void Totals(SAFEARRAY* psa) {
  _variant_t vTotal;      // Empty: the first VarAdd hands the other side back unchanged
  _variant_t vWithNulls;  // the same sum, Null not skipped
  _variant_t vUnits(0L);  // the integer fields only
  for (LONG i = 0; i < (LONG)g_cFields; ++i) {
    _variant_t v, vSum, vSumWithNulls, vUnitSum;
    SafeArrayGetElement(psa, &i, &v);
    Check(SUCCEEDED(VarAdd(&vWithNulls, &v, &vSumWithNulls)), L"VarAdd, Null propagated");
    vWithNulls = vSumWithNulls;
    if (V_VT(&v) == VT_NULL) continue;  // a field left blank adds nothing
    Check(SUCCEEDED(VarAdd(&vTotal, &v, &vSum)), L"VarAdd");
    vTotal = vSum;
    if (V_VT(&v) == VT_I4 || V_VT(&v) == VT_I2) {
      Check(SUCCEEDED(VarAdd(&vUnits, &v, &vUnitSum)), L"VarAdd of integers");
      vUnits = vUnitSum;
    }
  }
  // 5 + 2.25 + "12.50" + True (-1) + Empty + 7 + 40: a Double once a Double
  // takes part, the text read as a number.
  wprintf(L"total, nulls skipped: %ls (vt %d)\n", (const wchar_t*)TextOf(&vTotal), V_VT(&vTotal));
  Check(V_VT(&vTotal) == VT_R8 && V_R8(&vTotal) == 65.75, L"the total is the VT_R8 65.75");
  wprintf(L"total, nulls propagated: %ls (vt %d)\n", (const wchar_t*)TextOf(&vWithNulls),
          V_VT(&vWithNulls));
  Check(V_VT(&vWithNulls) == VT_NULL, L"a Null operand makes the sum Null");
  // Long + Long and Long + Integer stay Long: 5 + 7 + 40.
  Check(V_VT(&vUnits) == VT_I4 && V_I4(&vUnits) == 52, L"the integer total is the VT_I4 52");
  try {
    double dblUnits = (double)vUnits;
    long lUnits = (long)vUnits;
    wprintf(L"units: %ls (vt %d), as double %g, as long %ld\n", (const wchar_t*)TextOf(&vUnits),
            V_VT(&vUnits), dblUnits, lUnits);
    Check(dblUnits == 52.0 && lUnits == 52, L"(double) and (long) of the VT_I4 total");
    // To an integer a double is rounded, an exact half to the even neighbour.
    long lRounded = (long)vTotal;
    long lHalfEven = (long)_variant_t(2.5);
    long lHalfOdd = (long)_variant_t(3.5);
    wprintf(L"as long: %ld (from 65.75), %ld (from 2.5), %ld (from 3.5)\n", lRounded, lHalfEven,
            lHalfOdd);
    Check(lRounded == 66 && lHalfEven == 2 && lHalfOdd == 4, L"(long) rounds half to even");
  } catch (_com_error& e) {
    wprintf(L"an extractor failed: 0x%08X %ls\n", (unsigned)e.Error(), e.ErrorMessage());
    Check(false, L"the extractors convert the totals");
  }
  _variant_t vEmpty1, vEmpty2, vNothing;
  HRESULT hr = VarAdd(&vEmpty1, &vEmpty2, &vNothing);
  wprintf(L"empty + empty: %ls (vt %d)\n", (const wchar_t*)TextOf(&vNothing), V_VT(&vNothing));
  Check(SUCCEEDED(hr) && V_VT(&vNothing) == VT_I2 && V_I2(&vNothing) == 0,
        L"two Empty operands add to the Integer 0");
}

static void Conversions() {
  _variant_t vTaxable(true), vExported(false);
  _variant_t vTaxableText, vExportedText, vBack;
  HRESULT hr1 = VariantChangeType(&vTaxableText, &vTaxable, VARIANT_ALPHABOOL, VT_BSTR);
  HRESULT hr2 = VariantChangeType(&vExportedText, &vExported, VARIANT_ALPHABOOL, VT_BSTR);
  wprintf(L"taxable: %ls, exported: %ls\n", (const wchar_t*)TextOf(&vTaxableText),
          (const wchar_t*)TextOf(&vExportedText));
  Check(SUCCEEDED(hr1) && SUCCEEDED(hr2) && (_bstr_t)vTaxableText == L"True" &&
            (_bstr_t)vExportedText == L"False",
        L"VARIANT_ALPHABOOL writes True and False");
  HRESULT hr = VariantChangeType(&vBack, &vExportedText, VARIANT_ALPHABOOL, VT_BOOL);
  Check(SUCCEEDED(hr) && V_VT(&vBack) == VT_BOOL && V_BOOL(&vBack) == VARIANT_FALSE,
        L"\"False\" reads back as VARIANT_FALSE");

  // An Integer (VT_I2) holds -32768 to 32767.
  _variant_t vLow(-32768L), vHigh(40000L), vLowShort, vHighShort;
  HRESULT hrLow = VariantChangeType(&vLowShort, &vLow, 0, VT_I2);
  HRESULT hrHigh = VariantChangeType(&vHighShort, &vHigh, 0, VT_I2);
  wprintf(L"as VT_I2: -32768 gives 0x%08X, 40000 gives 0x%08X\n", (unsigned)hrLow,
          (unsigned)hrHigh);
  Check(hrLow == S_OK && V_VT(&vLowShort) == VT_I2 && V_I2(&vLowShort) == -32768 &&
            hrHigh == DISP_E_OVERFLOW,
        L"VT_I4 to VT_I2 within range, DISP_E_OVERFLOW past it");
}

// Null sorts after every value; VarCmp gives VARCMP_NULL for it.
static bool SortsBefore(VARIANT* pLeft, VARIANT* pRight) {
  HRESULT hr = VarCmp(pLeft, pRight, LOCALE_USER_DEFAULT, 0);
  if (hr == VARCMP_NULL) return V_VT(pLeft) != VT_NULL && V_VT(pRight) == VT_NULL;
  return hr == VARCMP_LT;
}

static void SortValues(SAFEARRAY* psa) {
  VARIANT rgvar[g_cFields];
  for (LONG i = 0; i < (LONG)g_cFields; ++i) {
    VariantInit(&rgvar[i]);
    SafeArrayGetElement(psa, &i, &rgvar[i]);
    // A number typed as text is read as a number before it is sorted.
    if (V_VT(&rgvar[i]) == VT_BSTR)
      Check(SUCCEEDED(VariantChangeType(&rgvar[i], &rgvar[i], 0, VT_R8)), L"text to VT_R8");
  }
  Check(VarCmp(&rgvar[0], &rgvar[4], LOCALE_USER_DEFAULT, 0) == VARCMP_NULL,
        L"VarCmp with a Null gives VARCMP_NULL");
  for (ULONG i = 1; i < g_cFields; ++i) {
    for (ULONG j = i; j > 0 && SortsBefore(&rgvar[j], &rgvar[j - 1]); --j) {
      VARIANT varSwap = rgvar[j];
      rgvar[j] = rgvar[j - 1];
      rgvar[j - 1] = varSwap;
    }
  }
  _bstr_t bstrSorted;
  for (ULONG i = 0; i < g_cFields; ++i) {
    if (i > 0) bstrSorted += L", ";
    bstrSorted += TextOf(&rgvar[i]);
    VariantClear(&rgvar[i]);
  }
  wprintf(L"sorted: %ls\n", (const wchar_t*)bstrSorted);
  // True is -1 and Empty compares as 0.
  Check(bstrSorted == L"True, (empty), 2.25, 5, 7, 12.5, 40, (null)", L"the sorted values");
}

static const LPCWSTR g_rgszCustomers[] = {L"Acme Corp", L"Baker & Sons", L"Castle Ltd"};

// The index of the customer of that name, or -1.
static LONG FindCustomer(LPCWSTR pszName, ULONG dwFlags) {
  _variant_t vName(pszName);
  for (LONG i = 0; i < (LONG)_countof(g_rgszCustomers); ++i) {
    _variant_t vCustomer(g_rgszCustomers[i]);
    if (VarCmp(&vName, &vCustomer, LOCALE_USER_DEFAULT, dwFlags) == VARCMP_EQ) return i;
  }
  return -1;
}

static void Customers() {
  LONG iAcme = FindCustomer(L"acme corp", NORM_IGNORECASE);
  LONG iAcmeCase = FindCustomer(L"acme corp", 0);
  LONG iCastle = FindCustomer(L"CASTLE LTD", NORM_IGNORECASE);
  LONG iDune = FindCustomer(L"Dune Inc", NORM_IGNORECASE);
  wprintf(
      L"customers: \"acme corp\" at %ld ignoring case, %ld by case; \"CASTLE LTD\" at %ld; "
      L"\"Dune Inc\" at %ld\n",
      iAcme, iAcmeCase, iCastle, iDune);
  Check(iAcme == 0 && iAcmeCase == -1 && iCastle == 2 && iDune == -1, L"the customer look-ups");
  _variant_t vLower(L"acme corp"), vBaker(g_rgszCustomers[1]);
  HRESULT hr = VarCmp(&vLower, &vBaker, LOCALE_USER_DEFAULT, NORM_IGNORECASE);
  wprintf(L"\"acme corp\" sorts %ls \"Baker & Sons\" ignoring case\n",
          hr == VARCMP_LT ? L"before" : L"not before");
  Check(hr == VARCMP_LT, L"NORM_IGNORECASE orders by letters, not by case");
}

int _tmain(int /*argc*/, _TCHAR* /*argv*/[]) {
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
  SAFEARRAY* psa = FillValues();
  if (psa == NULL) {
    wprintf(L"SafeArrayCreateVector failed\n");
    return 1;
  }
  PrintValues(psa);
  Totals(psa);
  Conversions();
  SortValues(psa);
  SafeArrayDestroy(psa);
  Customers();
  CoUninitialize();
  wprintf(L"%ld checks, %ld failed\n", g_cChecks, g_cFailures);
  return g_cFailures == 0 ? 0 : 1;
}
