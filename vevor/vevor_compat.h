// vevor_compat: the usual names of the automation API, for code ported from
// the API's home platform. Include it in place of that platform's headers:
//
//   #include <vevor_compat.h>
//
// It includes vevor.h and adds only names: type aliases, accessor macros,
// constants, header-only identifiers and inline functions. Every width below
// is chosen so that code in the usual style both compiles and overrides the
// interface operations of vevor.h exactly; where that differs from the home
// platform, the group's comment says so. Nothing here is exported by
// QUIRE.so, and nothing in vevor.h changes.
#pragma once

#include "vevor.h"

// ---- Scalar types
// Widths as on the home platform: BYTE 8 bits, WORD 16, DWORD/UINT/ULONG 32,
// LONGLONG/ULONGLONG 64. DWORD and ULONG are unsigned int here (unsigned long
// is 64 bits), so STDMETHODIMP_(ULONG) AddRef() overrides the unsigned int
// AddRef() of vevor.h.
// Differs: LONG is long, 64 bits, because the runtime's long parameters
// (SafeArrayGetUBound, SAFEARRAYBOUND::lLbound, VARIANT::lVal) are 64 bits
// and a LONG* must convert to long*. Code that relies on LONG being 32 bits
// (wraparound, binary layouts) must use int.

typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned int DWORD;
typedef unsigned int UINT;
typedef int INT;
typedef int BOOL;
typedef short SHORT;
typedef unsigned short USHORT;
typedef char CHAR;
typedef unsigned int ULONG;
typedef long LONG;
typedef long long LONGLONG;
typedef unsigned long long ULONGLONG;
typedef long LONG_PTR;
typedef unsigned long ULONG_PTR;
typedef unsigned long DWORD_PTR;
typedef HRESULT SCODE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// ---- Pointers and text
// Differs: OLECHAR and WCHAR are wchar_t, 4 bytes holding one UTF-32 code
// point (2-byte UTF-16 units on the home platform); OLESTR("x") is L"x".

typedef void* LPVOID;
typedef const void* LPCVOID;
typedef wchar_t WCHAR;
typedef wchar_t OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef wchar_t* LPWSTR;
typedef const wchar_t* LPCWSTR;
typedef BSTR* LPBSTR;
typedef void* HMODULE;
typedef void* HINSTANCE;

#define OLESTR(str) L##str

// ---- Identifiers, records and interfaces

typedef GUID* LPGUID;
typedef CLSID* LPCLSID;
typedef IID* LPIID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef VARIANT VARIANTARG;
typedef VARIANT* LPVARIANT;
typedef VARIANT* LPVARIANTARG;
typedef SAFEARRAY* LPSAFEARRAY;
typedef IUnknown* LPUNKNOWN;
typedef IDispatch* LPDISPATCH;
typedef IClassFactory* LPCLASSFACTORY;

// ---- VARIANT accessors
// Each takes a VARIANT*, as on the home platform. The value types are the
// ones the runtime has; the only by-reference form is VT_BYREF|VT_VARIANT,
// so V_VARIANTREF is the only REF accessor. Differs: V_I4 is lVal, a long of
// 64 bits that the runtime never narrows.

#define V_VT(X) ((X)->vt)
#define V_ISBYREF(X) (V_VT(X) & VT_BYREF)
#define V_ISARRAY(X) (V_VT(X) & VT_ARRAY)
#define V_BSTR(X) ((X)->bstrVal)
#define V_I4(X) ((X)->lVal)
#define V_I8(X) ((X)->llVal)
#define V_UI8(X) ((X)->ullVal)
#define V_UI1(X) ((X)->bVal)
#define V_R8(X) ((X)->dblVal)
#define V_DATE(X) ((X)->date)
#define V_BOOL(X) ((X)->boolVal)
#define V_DISPATCH(X) ((X)->pdispVal)
#define V_ARRAY(X) ((X)->parray)
#define V_VARIANTREF(X) ((X)->pvarVal)

// ---- Constants, with their standard values
// LCID is accepted and never interpreted, and CoInitializeEx does nothing, so
// the locale and apartment values only need to compile. The runtime itself
// returns only the codes vevor.h declares; these are for hosts and class
// modules to return and test.

const LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
const LCID LOCALE_USER_DEFAULT = 0x0400;
const LCID LOCALE_NEUTRAL = 0x0000;

const DWORD COINIT_MULTITHREADED = 0x0;
const DWORD COINIT_APARTMENTTHREADED = 0x2;
const DWORD COINIT_DISABLE_OLE1DDE = 0x4;
const DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// CLSCTX_INPROC_SERVER comes from vevor.h.
const DWORD CLSCTX_INPROC_HANDLER = 0x2;
const DWORD CLSCTX_LOCAL_SERVER = 0x4;
const DWORD CLSCTX_REMOTE_SERVER = 0x10;
const DWORD CLSCTX_SERVER = 0x15;
const DWORD CLSCTX_ALL = 0x17;

// DISPATCH_METHOD and DISPID_VALUE come from vevor.h.
const WORD DISPATCH_PROPERTYGET = 0x2;
const WORD DISPATCH_PROPERTYPUT = 0x4;
const WORD DISPATCH_PROPERTYPUTREF = 0x8;

const DISPID DISPID_UNKNOWN = -1;
const DISPID DISPID_PROPERTYPUT = -3;
const DISPID DISPID_NEWENUM = -4;

// S_OK, S_FALSE, E_NOTIMPL, E_POINTER, E_FAIL, E_INVALIDARG, E_OUTOFMEMORY,
// CO_E_CLASSSTRING, DISP_E_MEMBERNOTFOUND, DISP_E_BADINDEX and
// DISP_E_DIVBYZERO come from vevor.h. Differs: these are enumerators, not
// macros, so #ifdef does not see them.
enum : HRESULT {
  NOERROR = 0,
  E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu),
  E_NOINTERFACE = static_cast<HRESULT>(0x80004002u),
  E_ABORT = static_cast<HRESULT>(0x80004004u),
  E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u),
  E_HANDLE = static_cast<HRESULT>(0x80070006u),
  CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u),
  CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u),
  REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u),
  CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u),
  DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u),
  DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u),
  DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u),
  DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u),
  DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007u),
  DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u),
  DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u),
  DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au),
  DISP_E_UNKNOWNLCID = static_cast<HRESULT>(0x8002000Cu),
  DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du),
  DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu),
  DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000Fu),
  DISP_E_BADCALLEE = static_cast<HRESULT>(0x80020010u),
  DISP_E_NOTACOLLECTION = static_cast<HRESULT>(0x80020011u),
};

// ---- IID_IUnknown and GUID comparison
// Differs: IID_IUnknown is defined in this header, one copy per translation
// unit with internal linkage, so it is never exported and QUIRE.so keeps its
// export list; compare it by value (IsEqualIID or ==), not by address.
// Equality compares every field of the record, all 64 bits of Data1
// included, and never the 4-byte tail.

static constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }
inline bool operator!=(const GUID& a, const GUID& b) { return !IsEqualGUID(a, b); }

// ---- Method and entry-point macros
// Differs: there is one calling convention on x86-64 Linux, so
// STDMETHODCALLTYPE and STDAPICALLTYPE are empty. STDAPI also gives default
// visibility, so a class module built with -fvisibility=hidden still exports
// DllGetClassObject under its plain name.

#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define PURE = 0
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDAPI extern "C" VEVOR_API HRESULT STDAPICALLTYPE
#define STDAPI_(type) extern "C" VEVOR_API type STDAPICALLTYPE
