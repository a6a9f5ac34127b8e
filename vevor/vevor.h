// vevor: the automation runtime carried by QUIRE.so.
//
// Every record, interface and function a host or class module shares with the
// module is declared here. Records have fixed layouts for x86-64 (8-byte
// pointers and long, 4-byte wchar_t) and are pinned by static_asserts; runtime
// functions are exported under the C++ mangled names of these exact
// declarations, the component entry points and data under plain names.
#pragma once

#include <cstddef>
#include <ctime>
#include <cwchar>

#define VEVOR_API __attribute__((visibility("default")))

// ---- Version: CMakeLists.txt reads these three lines for project(VERSION)

#define QUIRE_VERSION_MAJOR 0
#define QUIRE_VERSION_MINOR 1
#define QUIRE_VERSION_PATCH 0

#define QUIRE_VERSION_TEXT_(n) #n
#define QUIRE_VERSION_TEXT(n) QUIRE_VERSION_TEXT_(n)
#define QUIRE_VERSION_STRING              \
  QUIRE_VERSION_TEXT(QUIRE_VERSION_MAJOR) \
  "." QUIRE_VERSION_TEXT(QUIRE_VERSION_MINOR) "." QUIRE_VERSION_TEXT(QUIRE_VERSION_PATCH)

// ---- Scalar types

typedef int HRESULT;
typedef unsigned short VARTYPE;
typedef int DISPID;
typedef unsigned int LCID;
typedef wchar_t* BSTR;
typedef short VARIANT_BOOL;
typedef double DATE;

// ---- Result codes: success and failure are decided by sign alone

enum : HRESULT {
  S_OK = 0,
  S_FALSE = 1,
  E_NOTIMPL = static_cast<HRESULT>(0x80004001u),
  E_POINTER = static_cast<HRESULT>(0x80004003u),
  E_FAIL = static_cast<HRESULT>(0x80004005u),
  E_INVALIDARG = static_cast<HRESULT>(0x80070057u),
  E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu),
  CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u),
  DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u),
  DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu),
  DISP_E_DIVBYZERO = static_cast<HRESULT>(0x80020012u),
};

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

// ---- Value types

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UI1 = 17,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

const VARIANT_BOOL VARIANT_TRUE = -1;
const VARIANT_BOOL VARIANT_FALSE = 0;

enum : HRESULT { VARCMP_LT = 0, VARCMP_EQ = 1, VARCMP_GT = 2 };

const DISPID DISPID_VALUE = 0;
const unsigned short DISPATCH_METHOD = 1;
const unsigned int CLSCTX_INPROC_SERVER = 1;
const unsigned short FADF_VARIANT = 0x0800;

// ---- GUID: Data1 is unsigned long, so the record is 24 bytes with a 4-byte tail

struct GUID {
  unsigned long Data1;
  unsigned short Data2;
  unsigned short Data3;
  unsigned char Data4[8];
};
typedef GUID CLSID;
typedef GUID IID;

static_assert(sizeof(GUID) == 24, "GUID is 24 bytes");
static_assert(offsetof(GUID, Data2) == 8 && offsetof(GUID, Data3) == 10 &&
                  offsetof(GUID, Data4) == 12,
              "GUID field offsets");

extern "C" VEVOR_API const GUID CLSID_NULL;
extern "C" VEVOR_API const GUID IID_NULL;
extern "C" VEVOR_API const GUID IID_IClassFactory;
extern "C" VEVOR_API const GUID IID_IDispatch;
extern "C" VEVOR_API const GUID IID_IEnumVARIANT;

// ---- Opaque records: only ever passed by pointer

struct EXCEPINFO;
struct BIND_OPTS;
struct ITypeInfo;

// ---- VARIANT: 16 bytes, value union at offset 8, lVal 64 bits wide

struct SAFEARRAY;
class IDispatch;

struct VARIANT {
  VARTYPE vt;
  unsigned short wReserved1;
  unsigned short wReserved2;
  unsigned short wReserved3;
  union {
    long long llVal;
    unsigned long long ullVal;
    long lVal;
    unsigned char bVal;
    VARIANT_BOOL boolVal;
    double dblVal;
    DATE date;
    BSTR bstrVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    VARIANT* pvarVal;
  };
};

static_assert(sizeof(VARIANT) == 16, "VARIANT is 16 bytes");
static_assert(offsetof(VARIANT, llVal) == 8, "VARIANT value at offset 8");
static_assert(sizeof(static_cast<VARIANT*>(nullptr)->lVal) == 8, "lVal is 64 bits");

struct DISPPARAMS {
  VARIANT* rgvarg;
  DISPID* rgdispidNamedArgs;
  unsigned int cArgs;
  unsigned int cNamedArgs;
};

static_assert(sizeof(DISPPARAMS) == 24, "DISPPARAMS is 24 bytes");
static_assert(offsetof(DISPPARAMS, rgdispidNamedArgs) == 8 && offsetof(DISPPARAMS, cArgs) == 16 &&
                  offsetof(DISPPARAMS, cNamedArgs) == 20,
              "DISPPARAMS field offsets");

// ---- SAFEARRAY: arrays of VARIANTs only

struct SAFEARRAYBOUND {
  unsigned int cElements;
  long lLbound;
};

static_assert(sizeof(SAFEARRAYBOUND) == 16 && offsetof(SAFEARRAYBOUND, lLbound) == 8,
              "SAFEARRAYBOUND layout");

// The descriptor block is 40 + 16 * cDims bytes: cDims bounds, then a closing
// bound of zeros. cbElements is the size of the whole element block.
struct SAFEARRAY {
  unsigned short cDims;
  unsigned short fFeatures;
  unsigned int cbElements;
  unsigned int cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

static_assert(offsetof(SAFEARRAY, fFeatures) == 2 && offsetof(SAFEARRAY, cbElements) == 4 &&
                  offsetof(SAFEARRAY, cLocks) == 8 && offsetof(SAFEARRAY, pvData) == 16 &&
                  offsetof(SAFEARRAY, rgsabound) == 24 && sizeof(SAFEARRAY) == 40,
              "SAFEARRAY layout");

// ---- SYSTEMTIME

struct SYSTEMTIME {
  unsigned short wYear;
  unsigned short wMonth;
  unsigned short wDayOfWeek;
  unsigned short wDay;
  unsigned short wHour;
  unsigned short wMinute;
  unsigned short wSecond;
  unsigned short wMilliseconds;
};

static_assert(sizeof(SYSTEMTIME) == 16 && offsetof(SYSTEMTIME, wMilliseconds) == 14,
              "SYSTEMTIME layout");

static_assert(sizeof(wchar_t) == 4 && sizeof(long) == 8 && sizeof(void*) == 8,
              "the module serves x86-64 with 4-byte wchar_t");

// ---- Interfaces: pure virtual, no data, no virtual destructor; table order binds

class IUnknown {
 public:
  virtual HRESULT QueryInterface(GUID const& riid, void** ppv) = 0;
  virtual unsigned int AddRef() = 0;
  virtual unsigned int Release() = 0;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, GUID const& riid, void** ppv) = 0;
  virtual HRESULT LockServer(int lock) = 0;
};

class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(unsigned int* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(unsigned int itinfo, unsigned int lcid, ITypeInfo** pptinfo) = 0;
  virtual HRESULT GetIDsOfNames(GUID const& riid, wchar_t** names, unsigned int cnames,
                                unsigned int lcid, int* dispids) = 0;
  virtual HRESULT Invoke(int dispid, GUID const& riid, unsigned int lcid, unsigned short flags,
                         DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                         unsigned int* argerr) = 0;
};

// ---- Component entry points (plain names)

extern "C" VEVOR_API HRESULT DllGetClassObject(GUID const& rclsid, GUID const& riid, void** ppv);
extern "C" VEVOR_API HRESULT DllCanUnloadNow();

// ---- Strings and UTF-8

VEVOR_API BSTR SysAllocString(wchar_t const* text);
VEVOR_API BSTR SysAllocStringLen(wchar_t const* text, unsigned int len);
VEVOR_API unsigned int SysStringLen(wchar_t* bstr);
VEVOR_API void SysFreeString(wchar_t* bstr);
// size 0 measures; otherwise converts into dst and terminates inside it.
VEVOR_API unsigned long wchar_utf8(char* dst, unsigned long size, wchar_t const* src);
VEVOR_API unsigned long utf8_wchar(wchar_t* dst, unsigned long size, char const* src);

// ---- Activation

VEVOR_API void* LoadLibraryW(wchar_t* name);
VEVOR_API void* GetModuleHandleW(const wchar_t* name);
VEVOR_API void* GetProcAddress(void* module, const char* name);
VEVOR_API HRESULT CLSIDFromProgID(const wchar_t* progid, GUID* clsid);
VEVOR_API HRESULT CLSIDFromString(const wchar_t* text, GUID* clsid);
VEVOR_API HRESULT CoCreateInstance(const GUID& rclsid, IUnknown* outer, unsigned int clsctx,
                                   const GUID& riid, void** ppv);
VEVOR_API HRESULT CoGetObject(const wchar_t* name, BIND_OPTS* bind, const GUID& riid, void** ppv);
VEVOR_API HRESULT CoInitializeEx(void* reserved, unsigned int flags);
VEVOR_API void CoUninitialize();

// ---- VARIANT and SAFEARRAY lifecycle

VEVOR_API void VariantInit(VARIANT* v);
VEVOR_API HRESULT VariantClear(VARIANT* v);
VEVOR_API HRESULT VariantCopy(VARIANT* dst, VARIANT const* src);
VEVOR_API SAFEARRAY* SafeArrayCreate(unsigned short vt, unsigned int cdims, SAFEARRAYBOUND* bounds);
VEVOR_API HRESULT SafeArrayDestroy(SAFEARRAY* sa);
VEVOR_API HRESULT SafeArrayCopy(SAFEARRAY* sa, SAFEARRAY** out);
VEVOR_API HRESULT SafeArrayGetUBound(SAFEARRAY* sa, unsigned int dim, long* ubound);
VEVOR_API HRESULT SafeArrayGetLBound(SAFEARRAY* sa, unsigned int dim, long* lbound);
VEVOR_API HRESULT SafeArrayAccessData(SAFEARRAY* sa, void** data);
VEVOR_API HRESULT SafeArrayUnaccessData(SAFEARRAY* sa);

// ---- Conversion

VEVOR_API HRESULT VariantChangeType(VARIANT* dst, VARIANT const* src, unsigned short flags,
                                    unsigned short vt);

// ---- Dates: serial dates count days from 30 December 1899

VEVOR_API double tm_double(tm t);
VEVOR_API tm double_tm(double date);
VEVOR_API HRESULT VarDateFromStr(wchar_t const* text, unsigned int lcid, unsigned int flags,
                                 double* date);
VEVOR_API void GetLocalTime(SYSTEMTIME* st);
VEVOR_API int SystemTimeToVariantTime(SYSTEMTIME* st, double* date);
VEVOR_API int VariantTimeToSystemTime(double date, SYSTEMTIME* st);

// ---- Operators

VEVOR_API HRESULT VarCmp(VARIANT* left, VARIANT* right, unsigned int lcid, unsigned int flags);
VEVOR_API HRESULT VarAdd(VARIANT* left, VARIANT* right, VARIANT* result);
VEVOR_API HRESULT VarSub(VARIANT* left, VARIANT* right, VARIANT* result);
VEVOR_API HRESULT VarMul(VARIANT* left, VARIANT* right, VARIANT* result);
VEVOR_API HRESULT VarDiv(VARIANT* left, VARIANT* right, VARIANT* result);
VEVOR_API HRESULT VarMod(VARIANT* left, VARIANT* right, VARIANT* result);
VEVOR_API HRESULT VarPow(VARIANT* left, VARIANT* right, VARIANT* result);
VEVOR_API HRESULT VarCat(VARIANT* left, VARIANT* right, VARIANT* result);
VEVOR_API HRESULT VarNot(VARIANT* operand, VARIANT* result);
VEVOR_API HRESULT VarAnd(VARIANT* left, VARIANT* right, VARIANT* result);
VEVOR_API HRESULT VarOr(VARIANT* left, VARIANT* right, VARIANT* result);
VEVOR_API HRESULT VarXor(VARIANT* left, VARIANT* right, VARIANT* result);
VEVOR_API HRESULT VarRound(VARIANT* operand, int places, VARIANT* result);
VEVOR_API HRESULT VarInt(VARIANT* operand, VARIANT* result);
VEVOR_API HRESULT VarFix(VARIANT* operand, VARIANT* result);
VEVOR_API HRESULT VarAbs(VARIANT* operand, VARIANT* result);

// ---- _variant_t: the scoped holder of one VARIANT, placed at its start

class _variant_t {
 public:
  VARIANT v;

  _variant_t() { VariantInit(&v); }
  // A VT_EMPTY value owns nothing; skipping the call keeps moved-from holders
  // (every step of a sort) free of calls into the runtime.
  ~_variant_t() {
    if (v.vt != VT_EMPTY) VariantClear(&v);
  }

  // One owner per value: moving hands the value over and leaves the source
  // as VariantInit leaves it; copying is not offered (a copy can fail for
  // lack of memory; use VariantCopy and check it).
  _variant_t(_variant_t&& other) noexcept : v(other.v) { other.v = VARIANT{}; }
  _variant_t& operator=(_variant_t&& other) noexcept {
    if (this != &other) {
      if (v.vt != VT_EMPTY) VariantClear(&v);
      v = other.v;
      other.v = VARIANT{};
    }
    return *this;
  }
  _variant_t(const _variant_t&) = delete;
  _variant_t& operator=(const _variant_t&) = delete;
};

static_assert(sizeof(_variant_t) == sizeof(VARIANT) && offsetof(_variant_t, v) == 0,
              "_variant_t is its VARIANT");

// True exactly when VarCmp(left, right, 0, 0) gives VARCMP_LT.
VEVOR_API bool operator<(const _variant_t& left, const _variant_t& right);
