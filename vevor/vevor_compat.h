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
// QUIRE.so. The helper classes _variant_t, _bstr_t and _com_error come with
// vevor.h; the smart pointers are at the end of this file.
#pragma once

#include <strings.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cwchar>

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

// S_OK, S_FALSE, E_NOTIMPL, E_FAIL, E_INVALIDARG, E_OUTOFMEMORY, E_POINTER,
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

// ---- More value types, flags and comparison results, with their standard
// values. The runtime converts and computes none of these types and reads
// none of these flags; they compile so that code naming them does.

enum : VARTYPE { VT_CY = 6, VT_UNKNOWN = 13, VT_DECIMAL = 14 };

#define V_I2(X) ((X)->iVal)
#define V_R4(X) ((X)->fltVal)
#define V_ERROR(X) ((X)->scode)
#define V_I1(X) ((X)->cVal)
#define V_UI2(X) ((X)->uiVal)
#define V_UI4(X) ((X)->ulVal)
#define V_INT(X) ((X)->intVal)
#define V_UINT(X) ((X)->uintVal)

enum : HRESULT { VARCMP_NULL = 3 };

const ULONG NORM_IGNORECASE = 0x00000001;
const USHORT VARIANT_NOVALUEPROP = 0x01;
const USHORT VARIANT_ALPHABOOL = 0x02;
const USHORT VARIANT_NOUSEROVERRIDE = 0x04;
const USHORT VARIANT_LOCALBOOL = 0x10;

// ---- Text macros
// _TCHAR follows _UNICODE and TCHAR follows UNICODE, as on the home platform.
// Under _UNICODE, _tmain is wmain: link Quire::wmain, whose main converts the
// arguments from UTF-8.

#if defined(_UNICODE)
typedef wchar_t _TCHAR;
#define _T(x) L##x
#define _tmain wmain
#define _tprintf wprintf
#define _tcslen wcslen
#define _tcscmp wcscmp
#define _tcsicmp wcscasecmp
#else
typedef char _TCHAR;
#define _T(x) x
#define _tmain main
#define _tprintf printf
#define _tcslen strlen
#define _tcscmp strcmp
#define _tcsicmp strcasecmp
#endif
#define __T(x) _T(x)
#define _TEXT(x) _T(x)
#if defined(UNICODE)
typedef wchar_t TCHAR;
#define TEXT(x) L##x
#else
typedef char TCHAR;
#define TEXT(x) x
#endif
typedef TCHAR* LPTSTR;
typedef const TCHAR* LPCTSTR;

// ---- Entry-point vocabulary of a class module
// Differs: nothing calls DllMain on Linux. A module that does work there
// moves it into a static initialiser; DllMain still compiles.

#define WINAPI
#define APIENTRY
#define CALLBACK
const DWORD DLL_PROCESS_DETACH = 0;
const DWORD DLL_PROCESS_ATTACH = 1;
const DWORD DLL_THREAD_ATTACH = 2;
const DWORD DLL_THREAD_DETACH = 3;
inline BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }

// ---- Small functions of the C library and the platform

template <class T, size_t N>
char (&quire_countof_helper(T (&)[N]))[N];
#define _countof(array) (sizeof(quire_countof_helper(array)))

#define ZeroMemory(dst, len) memset((dst), 0, (len))
#define CopyMemory(dst, src, len) memcpy((dst), (src), (len))
#define MoveMemory(dst, src, len) memmove((dst), (src), (len))
#define FillMemory(dst, len, fill) memset((dst), (fill), (len))

inline int _wcsicmp(const wchar_t* a, const wchar_t* b) { return wcscasecmp(a, b); }
inline int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n) { return wcsncasecmp(a, b, n); }
inline int _stricmp(const char* a, const char* b) { return strcasecmp(a, b); }
inline int _strnicmp(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }

// Differs: in these formats, as in every wide printf here, %s is a narrow
// string and %ls a wide one (on the home platform %s follows the function).
// Text that does not fit leaves an empty buffer and gives -1.
inline int quire_vswprintf_s(wchar_t* buffer, size_t size, const wchar_t* format, va_list args) {
  if (!buffer || size == 0 || !format) return -1;
  int n = vswprintf(buffer, size, format, args);
  if (n < 0) buffer[0] = 0;
  return n;
}
inline int swprintf_s(wchar_t* buffer, size_t size, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = quire_vswprintf_s(buffer, size, format, args);
  va_end(args);
  return n;
}
template <size_t N>
inline int swprintf_s(wchar_t (&buffer)[N], const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = quire_vswprintf_s(buffer, N, format, args);
  va_end(args);
  return n;
}
inline int quire_vsprintf_s(char* buffer, size_t size, const char* format, va_list args) {
  if (!buffer || size == 0 || !format) return -1;
  int n = vsnprintf(buffer, size, format, args);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buffer[0] = 0;
    return -1;
  }
  return n;
}
inline int sprintf_s(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = quire_vsprintf_s(buffer, size, format, args);
  va_end(args);
  return n;
}
template <size_t N>
inline int sprintf_s(char (&buffer)[N], const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = quire_vsprintf_s(buffer, N, format, args);
  va_end(args);
  return n;
}
// 0, or EINVAL / ERANGE with an empty destination.
inline int wcscpy_s(wchar_t* dst, size_t size, const wchar_t* src) {
  if (!dst || size == 0) return EINVAL;
  if (!src) {
    dst[0] = 0;
    return EINVAL;
  }
  size_t n = wcslen(src);
  if (n >= size) {
    dst[0] = 0;
    return ERANGE;
  }
  wmemcpy(dst, src, n + 1);
  return 0;
}
template <size_t N>
inline int wcscpy_s(wchar_t (&dst)[N], const wchar_t* src) {
  return wcscpy_s(dst, N, src);
}

// Atomic on the counter's own width: LONG (64 bits here), ULONG and INT
// (32 bits). Differs: a ULONG counter cast to LONG* would be written 8 bytes
// wide; pass it as it is.
#define QUIRE_INTERLOCKED(type)                                                             \
  inline type InterlockedIncrement(type volatile* p) {                                      \
    return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);                                      \
  }                                                                                         \
  inline type InterlockedDecrement(type volatile* p) {                                      \
    return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);                                      \
  }                                                                                         \
  inline type InterlockedExchange(type volatile* p, type value) {                           \
    return __atomic_exchange_n(p, value, __ATOMIC_SEQ_CST);                                 \
  }                                                                                         \
  inline type InterlockedExchangeAdd(type volatile* p, type value) {                        \
    return __atomic_fetch_add(p, value, __ATOMIC_SEQ_CST);                                  \
  }                                                                                         \
  inline type InterlockedCompareExchange(type volatile* p, type exchange, type comparand) { \
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST,           \
                                __ATOMIC_SEQ_CST);                                          \
    return comparand;                                                                       \
  }
QUIRE_INTERLOCKED(LONG)
QUIRE_INTERLOCKED(ULONG)
QUIRE_INTERLOCKED(INT)
#undef QUIRE_INTERLOCKED

// ---- COM functions over the exported ones

inline HRESULT CoInitialize(LPVOID reserved) {
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

// The brace form, 38 characters and the terminator; 0 when cchMax is less
// than 39. Data1 gives its low 32 bits, as everywhere here.
inline int StringFromGUID2(REFGUID guid, LPOLESTR text, int cchMax) {
  if (!text || cchMax < 39) return 0;
  swprintf(text, 39, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           static_cast<unsigned int>(guid.Data1 & 0xFFFFFFFFu), guid.Data2, guid.Data3,
           guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
           guid.Data4[6], guid.Data4[7]);
  return 39;
}

// ---- SAFEARRAY element access: one dimension, VARIANT elements
// An index outside the bounds is DISP_E_BADINDEX; an array of more
// dimensions, or one this runtime did not make, is E_INVALIDARG (the runtime
// keeps no layout for several dimensions: how they share the block is the
// caller's affair).

inline UINT SafeArrayGetDim(LPSAFEARRAY psa) { return psa ? psa->cDims : 0; }

inline HRESULT SafeArrayGetVartype(LPSAFEARRAY psa, VARTYPE* pvt) {
  if (!psa || !pvt || !(psa->fFeatures & FADF_VARIANT)) return E_INVALIDARG;
  *pvt = VT_VARIANT;
  return S_OK;
}

inline LPSAFEARRAY SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND bound = {cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

inline HRESULT SafeArrayPtrOfIndex(LPSAFEARRAY psa, const LONG* rgIndices, void** ppvData) {
  if (!psa || !rgIndices || !ppvData || !(psa->fFeatures & FADF_VARIANT) || psa->cDims != 1)
    return E_INVALIDARG;
  // Unsigned, so an index below the lower bound wraps past every count.
  unsigned long offset = static_cast<unsigned long>(rgIndices[0]) -
                         static_cast<unsigned long>(psa->rgsabound[0].lLbound);
  if (offset >= psa->rgsabound[0].cElements || offset >= psa->cbElements / sizeof(VARIANT))
    return DISP_E_BADINDEX;
  if (!psa->pvData) return E_INVALIDARG;
  *ppvData = static_cast<VARIANT*>(psa->pvData) + offset;
  return S_OK;
}

// pv is a VARIANT that holds a valid value: it is released, then given a copy.
inline HRESULT SafeArrayGetElement(LPSAFEARRAY psa, const LONG* rgIndices, void* pv) {
  void* element = nullptr;
  if (!pv) return E_INVALIDARG;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &element);
  if (FAILED(hr)) return hr;
  return VariantCopy(static_cast<VARIANT*>(pv), static_cast<VARIANT*>(element));
}

// The element is released, then given a copy of pv.
inline HRESULT SafeArrayPutElement(LPSAFEARRAY psa, const LONG* rgIndices, void* pv) {
  void* element = nullptr;
  if (!pv) return E_INVALIDARG;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &element);
  if (FAILED(hr)) return hr;
  return VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv));
}

// ---- __uuidof and smart pointers
// __uuidof names the interfaces the runtime knows (IUnknown, IDispatch,
// IClassFactory); QUIRE_DEFINE_UUIDOF adds one of the program's own:
//   QUIRE_DEFINE_UUIDOF(ICounter, 0x12345678, 0x1234, 0x1234, 0x12, ..., 0x12)
// Differs: it takes a type only, not an expression, and __declspec(uuid)
// has no effect here.

template <class Interface>
struct quire_uuid;
template <class Interface>
struct quire_uuid<Interface*> : quire_uuid<Interface> {};
template <class Interface>
struct quire_uuid<const Interface> : quire_uuid<Interface> {};
#define QUIRE_DEFINE_UUIDOF(Interface, d1, d2, d3, ...)     \
  template <>                                               \
  struct quire_uuid<Interface> {                            \
    static constexpr IID iid = {d1, d2, d3, {__VA_ARGS__}}; \
  }
QUIRE_DEFINE_UUIDOF(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
QUIRE_DEFINE_UUIDOF(IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
QUIRE_DEFINE_UUIDOF(IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
#define __uuidof(Interface) quire_uuid<Interface>::iid

template <class Char>
struct quire_name_char {};
template <>
struct quire_name_char<wchar_t> {
  typedef wchar_t type;
};
template <>
struct quire_name_char<char> {
  typedef char type;
};

template <class Interface, const IID* piid>
class _com_IIID {
 public:
  typedef Interface Interface_t;
  static const IID& GetIID() { return *piid; }
};

// One reference to an object, released when the pointer goes. Failures that
// home-platform code sees as exceptions (-> on a null pointer, a constructor
// that creates an object) issue the error as the helper classes do;
// CreateInstance and QueryInterface return their HRESULT.
template <class IIID>
class _com_ptr_t {
 public:
  typedef typename IIID::Interface_t Interface;

  _com_ptr_t() noexcept : p_(nullptr) {}
  // Also the one null pointer: p = NULL, p = nullptr, IDispatchPtr p(NULL).
  _com_ptr_t(Interface* p) noexcept : p_(p) { add_ref(); }
  _com_ptr_t(Interface* p, bool fAddRef) noexcept : p_(p) {
    if (fAddRef) add_ref();
  }
  _com_ptr_t(const _com_ptr_t& other) noexcept : p_(other.p_) { add_ref(); }
  _com_ptr_t(_com_ptr_t&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  // Another interface: asked for this one with QueryInterface (null if none).
  template <class OtherIIID>
  _com_ptr_t(const _com_ptr_t<OtherIIID>& other) : p_(nullptr) {
    query(other.GetInterfacePtr());
  }
  // The object a VT_DISPATCH value holds.
  _com_ptr_t(const _variant_t& value) : p_(nullptr) { *this = value; }
  explicit _com_ptr_t(const CLSID& clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL)
      : p_(nullptr) {
    HRESULT hr = CreateInstance(clsid, outer, context);
    if (FAILED(hr)) _com_issue_error(hr);
  }
  // A ProgID or brace-form CLSID, wide or UTF-8. A template, so that NULL
  // (an integer in glibc) and nullptr mean the null pointer above, not a name.
  template <class Char, class = typename quire_name_char<Char>::type>
  explicit _com_ptr_t(const Char* name, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL)
      : p_(nullptr) {
    HRESULT hr = CreateInstance(name, outer, context);
    if (FAILED(hr)) _com_issue_error(hr);
  }
  ~_com_ptr_t() { release(); }

  _com_ptr_t& operator=(const _com_ptr_t& other) noexcept { return *this = other.p_; }
  _com_ptr_t& operator=(_com_ptr_t&& other) noexcept {
    if (this != &other) {
      release();
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  _com_ptr_t& operator=(Interface* p) noexcept {
    if (p) p->AddRef();
    release();
    p_ = p;
    return *this;
  }
  template <class OtherIIID>
  _com_ptr_t& operator=(const _com_ptr_t<OtherIIID>& other) {
    Interface* old = p_;
    p_ = nullptr;
    query(other.GetInterfacePtr());
    if (old) old->Release();
    return *this;
  }
  // An object of another type, or any other value, gives null.
  _com_ptr_t& operator=(const _variant_t& value) {
    IDispatch* object = value.vt == VT_DISPATCH ? value.pdispVal : nullptr;
    Interface* old = p_;
    p_ = nullptr;
    query(object);
    if (old) old->Release();
    return *this;
  }

  HRESULT CreateInstance(const CLSID& clsid, IUnknown* outer = nullptr,
                         DWORD context = CLSCTX_ALL) {
    release();
    return CoCreateInstance(clsid, outer, context, IIID::GetIID(), reinterpret_cast<void**>(&p_));
  }
  // A ProgID, or a CLSID in brace form.
  HRESULT CreateInstance(LPCWSTR name, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
    if (!name) return E_INVALIDARG;
    CLSID clsid;
    HRESULT hr = name[0] == L'{' ? CLSIDFromString(name, &clsid) : CLSIDFromProgID(name, &clsid);
    if (FAILED(hr)) {
      release();
      return hr;
    }
    return CreateInstance(clsid, outer, context);
  }
  HRESULT CreateInstance(LPCSTR name, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
    if (!name) return E_INVALIDARG;
    _bstr_t wide(name);
    return CreateInstance(static_cast<LPCWSTR>(wide), outer, context);
  }

  template <class Other>
  HRESULT QueryInterface(const IID& iid, Other*& out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, reinterpret_cast<void**>(&out));
  }
  HRESULT QueryInterface(const IID& iid, void** out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, out);
  }

  void Attach(Interface* p) noexcept {
    release();
    p_ = p;
  }
  void Attach(Interface* p, bool fAddRef) noexcept {
    if (fAddRef && p) p->AddRef();
    release();
    p_ = p;
  }
  Interface* Detach() noexcept {
    Interface* p = p_;
    p_ = nullptr;
    return p;
  }
  void AddRef() {
    if (!p_)
      _com_issue_error(E_POINTER);
    else
      p_->AddRef();
  }
  void Release() {
    if (!p_)
      _com_issue_error(E_POINTER);
    else
      release();
  }

  Interface* GetInterfacePtr() const noexcept { return p_; }
  operator Interface*() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool operator!() const noexcept { return p_ == nullptr; }
  Interface* operator->() const {
    if (!p_) _com_issue_error(E_POINTER);
    return p_;
  }
  Interface& operator*() const {
    if (!p_) _com_issue_error(E_POINTER);
    return *p_;
  }
  // The place for an out-parameter: the old object is released first.
  Interface** operator&() noexcept {
    release();
    return &p_;
  }
  static const IID& GetIID() { return IIID::GetIID(); }

 private:
  Interface* p_;

  void add_ref() noexcept {
    if (p_) p_->AddRef();
  }
  void release() noexcept {
    Interface* p = p_;
    p_ = nullptr;
    if (p) p->Release();
  }
  // An object already of this interface (the same static type, or one that
  // derives from it) needs no QueryInterface; any other is asked for it.
  template <class Other>
  void query(Other* object) {
    if (!object) return;
    query_as(object, static_cast<Interface*>(nullptr));
  }
  static Interface* implicitly(Interface* p) noexcept { return p; }
  template <class Other>
  auto query_as(Other* object, Interface*) -> decltype(implicitly(object), void()) {
    p_ = static_cast<Interface*>(object);
    p_->AddRef();
  }
  template <class Other>
  void query_as(Other* object, ...) {
    if (FAILED(object->QueryInterface(IIID::GetIID(), reinterpret_cast<void**>(&p_)))) p_ = nullptr;
  }
};

#define _COM_SMARTPTR_TYPEDEF(Interface, iid) \
  typedef _com_ptr_t<_com_IIID<Interface, &iid>> Interface##Ptr

// What _COM_SMARTPTR_TYPEDEF gives, spelt out so a search finds them.
typedef _com_ptr_t<_com_IIID<IUnknown, &__uuidof(IUnknown)>> IUnknownPtr;
typedef _com_ptr_t<_com_IIID<IDispatch, &__uuidof(IDispatch)>> IDispatchPtr;
typedef _com_ptr_t<_com_IIID<IClassFactory, &__uuidof(IClassFactory)>> IClassFactoryPtr;
