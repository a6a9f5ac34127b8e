// vevor: the automation runtime carried by QUIRE.so.
//
// Every record, interface and function a host or class module shares with the
// module is declared here. Records have fixed layouts for x86-64 (8-byte
// pointers and long, 4-byte wchar_t) and are pinned by static_asserts; runtime
// functions are exported under the C++ mangled names of these exact
// declarations, the component entry points and data under plain names.
#pragma once

// One clear line, not a cascade, when the header meets a compiler or target
// it cannot serve: the rest of the file is skipped then.
#if !defined(__cplusplus)
#error "vevor.h is a C++17 header: compile the file that includes it as C++ (c++, g++ or clang++)"
#elif !defined(__LP64__) || __SIZEOF_POINTER__ != 8 || __SIZEOF_WCHAR_T__ != 4
#error "vevor.h needs a 64-bit LP64 target with a 4-byte wchar_t (no -m32, -mx32 or -fshort-wchar)"
#else

#include <cstddef>
#include <ctime>
#include <cwchar>

#define VEVOR_API __attribute__((visibility("default")))

// ---- Version: CMakeLists.txt reads these three lines for project(VERSION)

#define QUIRE_VERSION_MAJOR 0
#define QUIRE_VERSION_MINOR 1
#define QUIRE_VERSION_PATCH 0

// QUIRE_PORTING_PROFILE: 1 when the module is the porting profile's. A copy
// of this header without the one CMake makes beside it says 0.
#if __has_include("quire_profile.h")
#include "quire_profile.h"
#endif
#ifndef QUIRE_PORTING_PROFILE
#define QUIRE_PORTING_PROFILE 0
#endif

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

// The runtime converts and computes the types of the first block. The second
// block only names types a holder may carry (_variant_t from short, float,
// ...): the runtime owns nothing in them and reports every conversion of them.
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

  VT_I2 = 2,
  VT_R4 = 4,
  VT_ERROR = 10,
  VT_I1 = 16,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_INT = 22,
  VT_UINT = 23,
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
    // Members of the named-only types: a holder stores them, nothing reads them.
    short iVal;
    float fltVal;
    HRESULT scode;
    signed char cVal;
    unsigned short uiVal;
    unsigned int ulVal;
    int intVal;
    unsigned int uintVal;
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

// Error details an object's Invoke may fill in. The runtime never reads or
// writes one; the record is here so class modules can. dwHelpContext is 32
// bits as on the home platform.
struct EXCEPINFO {
  unsigned short wCode;
  unsigned short wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  unsigned int dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  HRESULT scode;
};

static_assert(sizeof(EXCEPINFO) == 64 && offsetof(EXCEPINFO, bstrSource) == 8 &&
                  offsetof(EXCEPINFO, dwHelpContext) == 32 && offsetof(EXCEPINFO, scode) == 56,
              "EXCEPINFO layout");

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

// ---- _variant_t: the scoped holder of one VARIANT, and the helper class
// ported code knows. It is its VARIANT (&v is a VARIANT*, v.vt works); the
// default constructor and the destructor are all the runtime itself uses.
// Members that can fail call _com_issue_error (vevor_helpers.h): a throw of
// _com_error where the host has exceptions, else the host's handler.

class _bstr_t;
inline void _com_issue_error(HRESULT hr);

class _variant_t : public VARIANT {
 public:
  _variant_t() noexcept { VariantInit(this); }
  // A VT_EMPTY value owns nothing; skipping the call keeps moved-from holders
  // (every step of a sort) free of calls into the runtime.
  ~_variant_t() {
    if (vt != VT_EMPTY) VariantClear(this);
  }

  // Moving hands the value over and leaves the source as VariantInit leaves it.
  _variant_t(_variant_t&& other) noexcept : VARIANT(other) { other.forget(); }
  _variant_t& operator=(_variant_t&& other) noexcept {
    if (this != &other) {
      if (vt != VT_EMPTY) VariantClear(this);
      static_cast<VARIANT&>(*this) = other;
      other.forget();
    }
    return *this;
  }

  // Copies are deep, as VariantCopy makes them.
  _variant_t(const _variant_t& src) : _variant_t() { copy_from(&src); }
  _variant_t(const VARIANT& src) : _variant_t() { copy_from(&src); }
  _variant_t(const VARIANT* src) : _variant_t() { copy_from(src); }
  // fCopy false takes the value over and leaves src VT_EMPTY.
  _variant_t(VARIANT& src, bool fCopy) : _variant_t() {
    if (fCopy)
      copy_from(&src);
    else
      Attach(src);
  }
  _variant_t& operator=(const _variant_t& src) { return *this = static_cast<const VARIANT&>(src); }
  _variant_t& operator=(const VARIANT& src) {
    copy_from(&src);
    return *this;
  }
  _variant_t& operator=(const VARIANT* src) {
    copy_from(src);
    return *this;
  }

  // Values. Where a C++ type is wider here than on the home platform, the
  // value type follows the width: long is VT_I4 (8 bytes wide, as every VT_I4
  // in this runtime), long long VT_I8, unsigned int (ULONG, DWORD) VT_UI4,
  // unsigned long VT_UI8.
  _variant_t(short value, VARTYPE type = VT_I2);   // VT_I2 or VT_BOOL
  _variant_t(long value, VARTYPE type = VT_I4);    // VT_I4, VT_ERROR or VT_BOOL
  _variant_t(double value, VARTYPE type = VT_R8);  // VT_R8 or VT_DATE
  _variant_t(float value) noexcept : _variant_t() { set(VT_R4).fltVal = value; }
  _variant_t(bool value) noexcept : _variant_t() {
    set(VT_BOOL).boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  _variant_t(unsigned char value) noexcept : _variant_t() { set(VT_UI1).bVal = value; }
  _variant_t(char value) noexcept : _variant_t() {
    set(VT_I1).cVal = static_cast<signed char>(value);
  }
  _variant_t(unsigned short value) noexcept : _variant_t() { set(VT_UI2).uiVal = value; }
  _variant_t(int value) noexcept : _variant_t() { set(VT_INT).intVal = value; }
  _variant_t(unsigned int value) noexcept : _variant_t() { set(VT_UI4).ulVal = value; }
  _variant_t(long long value) noexcept : _variant_t() { set(VT_I8).llVal = value; }
  _variant_t(unsigned long value) noexcept : _variant_t() { set(VT_UI8).ullVal = value; }
  _variant_t(unsigned long long value) noexcept : _variant_t() { set(VT_UI8).ullVal = value; }
  _variant_t(const wchar_t* text);  // VT_BSTR; null gives a null string
  _variant_t(const char* text);     // VT_BSTR from UTF-8
  _variant_t(const _bstr_t& text);  // VT_BSTR, a copy
  _variant_t(IDispatch* object, bool fAddRef = true) noexcept : _variant_t() {
    set(VT_DISPATCH).pdispVal = object;
    if (object && fAddRef) object->AddRef();
  }
  // The runtime releases no VT_UNKNOWN value, and any other pointer would
  // silently become VT_BOOL true: neither compiles.
  _variant_t(IUnknown* object, bool fAddRef = true) = delete;
  _variant_t(const void* pointer) = delete;

  _variant_t& operator=(short value);
  _variant_t& operator=(long value);
  _variant_t& operator=(double value);
  _variant_t& operator=(float value) { return assign(_variant_t(value)); }
  _variant_t& operator=(bool value) { return assign(_variant_t(value)); }
  _variant_t& operator=(unsigned char value) { return assign(_variant_t(value)); }
  _variant_t& operator=(char value) { return assign(_variant_t(value)); }
  _variant_t& operator=(unsigned short value) { return assign(_variant_t(value)); }
  _variant_t& operator=(int value) { return assign(_variant_t(value)); }
  _variant_t& operator=(unsigned int value) { return assign(_variant_t(value)); }
  _variant_t& operator=(long long value) { return assign(_variant_t(value)); }
  _variant_t& operator=(unsigned long value) { return assign(_variant_t(value)); }
  _variant_t& operator=(unsigned long long value) { return assign(_variant_t(value)); }
  _variant_t& operator=(const wchar_t* text) { return assign(_variant_t(text)); }
  _variant_t& operator=(const char* text) { return assign(_variant_t(text)); }
  _variant_t& operator=(const _bstr_t& text);
  _variant_t& operator=(IDispatch* object) { return assign(_variant_t(object)); }
  _variant_t& operator=(IUnknown* object) = delete;
  _variant_t& operator=(const void* pointer) = delete;

  // Equal when of one type with one value: text by length and characters,
  // objects by pointer, anything else by its value bytes.
  bool operator==(const VARIANT& other) const noexcept;
  bool operator!=(const VARIANT& other) const noexcept { return !(*this == other); }
  bool operator==(const VARIANT* other) const noexcept { return other && *this == *other; }
  bool operator!=(const VARIANT* other) const noexcept { return !(*this == other); }

  void Clear() {
    if (vt != VT_EMPTY) VariantClear(this);
  }
  // Takes src's value over; src is left VT_EMPTY.
  void Attach(VARIANT& src) {
    Clear();
    static_cast<VARIANT&>(*this) = src;
    src.vt = VT_EMPTY;
  }
  // Hands the value to the caller, who then owns it.
  VARIANT Detach() noexcept {
    VARIANT value = *this;
    vt = VT_EMPTY;
    return value;
  }
  VARIANT& GetVARIANT() noexcept { return *this; }
  VARIANT* GetAddress() {
    Clear();
    return this;
  }
  // Converts src (this when null) to type and keeps the result; on failure
  // nothing changes.
  void ChangeType(VARTYPE type, const _variant_t* src = nullptr);
  void SetString(const char* text) { assign(_variant_t(text)); }

  // Extractors convert through VariantChangeType into a temporary; the
  // holder keeps its value. One that cannot convert issues the error.
  operator short() const;
  operator long() const;
  operator float() const;
  operator double() const;
  operator bool() const;
  operator unsigned char() const;
  operator char() const;
  operator unsigned short() const;
  operator int() const;
  operator unsigned int() const;
  operator long long() const;
  operator unsigned long() const;
  operator unsigned long long() const;
  operator _bstr_t() const;
  // A new reference: the caller releases it.
  operator IDispatch*() const;

 private:
  VARIANT& set(VARTYPE type) noexcept {
    vt = type;
    return *this;
  }
  void forget() noexcept { static_cast<VARIANT&>(*this) = VARIANT{}; }
  _variant_t& assign(_variant_t&& value) noexcept {
    return *this = static_cast<_variant_t&&>(value);
  }
  void copy_from(const VARIANT* src);
  // The value converted to type, or VT_EMPTY once the error is issued.
  _variant_t converted(VARTYPE type) const;
};

static_assert(sizeof(_variant_t) == sizeof(VARIANT), "_variant_t is its VARIANT");

// True exactly when VarCmp(left, right, 0, 0) gives VARCMP_LT.
VEVOR_API bool operator<(const _variant_t& left, const _variant_t& right);

// The helper classes: inline over the functions above, nothing exported.
#include "vevor_helpers.h"

#endif  // a C++ compiler and an LP64 target with a 4-byte wchar_t
