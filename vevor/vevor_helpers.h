// vevor_helpers: _bstr_t, _com_error and the members of _variant_t that can
// fail, header-only over the runtime's exported functions. vevor.h includes
// it; nothing here is exported by QUIRE.so.
//
// Bad input: every failure (no memory, a conversion the runtime refuses, a
// null where a value is needed, text that is not UTF-8) goes to
// _com_issue_error with its HRESULT. With exceptions that throws _com_error,
// as ported code expects; without them the handler set with
// _set_com_error_handler runs, by default one that prints the error and
// aborts. A handler that returns leaves the object as it was, and an
// extractor then gives zero, false or an empty string. Build all sources of
// one program with the same exception setting: the choice is made per
// translation unit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vevor.h"

class IErrorInfo;

// ---- _bstr_t: one shared, reference-counted BSTR

class _bstr_t {
 public:
  _bstr_t() noexcept : data_(nullptr) {}
  _bstr_t(const _bstr_t& other) noexcept : data_(other.data_) { retain(data_); }
  _bstr_t(_bstr_t&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  _bstr_t(const wchar_t* text) : data_(nullptr) {
    if (text) data_ = make(copy_of(text, wcslen(text)));
  }
  _bstr_t(const char* text) : data_(nullptr) {
    if (text) data_ = make(from_utf8(text));
  }
  _bstr_t(const _variant_t& value);
  // fCopy false takes bstr over: this object frees it.
  _bstr_t(BSTR bstr, bool fCopy) : data_(nullptr) {
    if (!fCopy)
      data_ = make(bstr);
    else if (bstr)
      data_ = make(copy_of(bstr, SysStringLen(bstr)));
  }
  ~_bstr_t() { release(data_); }

  _bstr_t& operator=(const _bstr_t& other) noexcept {
    if (this == &other) return *this;
    retain(other.data_);
    release(data_);
    data_ = other.data_;
    return *this;
  }
  _bstr_t& operator=(_bstr_t&& other) noexcept {
    if (this != &other) {
      release(data_);
      data_ = other.data_;
      other.data_ = nullptr;
    }
    return *this;
  }
  _bstr_t& operator=(const wchar_t* text) { return *this = _bstr_t(text); }
  _bstr_t& operator=(const char* text) { return *this = _bstr_t(text); }
  _bstr_t& operator=(const _variant_t& value) { return *this = _bstr_t(value); }

  _bstr_t& operator+=(const _bstr_t& other) { return *this = *this + other; }
  friend _bstr_t operator+(const _bstr_t& left, const _bstr_t& right) {
    unsigned int a = left.length(), b = right.length();
    if (a > ~0u - b) {
      _com_issue_error(E_OUTOFMEMORY);
      return left;
    }
    BSTR joined = SysAllocStringLen(nullptr, a + b);
    if (!joined) {
      _com_issue_error(E_OUTOFMEMORY);
      return left;
    }
    if (a) memcpy(joined, left.chars(), sizeof(wchar_t) * a);
    if (b) memcpy(joined + a, right.chars(), sizeof(wchar_t) * b);
    _bstr_t out(joined, false);
    if (!out.data_) return left;  // the error is issued
    return out;
  }
  friend _bstr_t operator+(const wchar_t* left, const _bstr_t& right) {
    return _bstr_t(left) + right;
  }
  friend _bstr_t operator+(const char* left, const _bstr_t& right) { return _bstr_t(left) + right; }

  // Null when empty-constructed, as on the home platform.
  operator const wchar_t*() const noexcept { return data_ ? data_->wide : nullptr; }
  operator wchar_t*() const noexcept { return data_ ? data_->wide : nullptr; }
  // UTF-8, made at the first request and kept while the text lives. Text past
  // an embedded zero character is not converted.
  operator const char*() const { return narrow(); }
  operator char*() const { return narrow(); }

  bool operator!() const noexcept { return !data_ || !data_->wide; }

  // Ordered by characters as signed 32-bit values, as the runtime orders
  // text on every platform; a shorter prefix sorts first and an empty
  // _bstr_t equals the empty string.
  int compare(const _bstr_t& other) const noexcept {
    unsigned int a = length(), b = other.length();
    const wchar_t *x = chars(), *y = other.chars();
    for (unsigned int i = 0; i < a && i < b; ++i)
      if (x[i] != y[i]) return static_cast<int32_t>(x[i]) < static_cast<int32_t>(y[i]) ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
  }
  // NOLINTBEGIN(bugprone-macro-parentheses): op is an operator token
#define QUIRE_BSTR_COMPARE(op)                                                              \
  friend bool operator op(const _bstr_t& a, const _bstr_t& b) { return a.compare(b) op 0; } \
  friend bool operator op(const _bstr_t& a, const wchar_t* b) { return a.compare(b) op 0; } \
  friend bool operator op(const wchar_t* a, const _bstr_t& b) {                             \
    return _bstr_t(a).compare(b) op 0;                                                      \
  }                                                                                         \
  friend bool operator op(const _bstr_t& a, const char* b) { return a.compare(b) op 0; }    \
  friend bool operator op(const char* a, const _bstr_t& b) { return _bstr_t(a).compare(b) op 0; }
  QUIRE_BSTR_COMPARE(==)
  QUIRE_BSTR_COMPARE(!=)
  QUIRE_BSTR_COMPARE(<)
  QUIRE_BSTR_COMPARE(>)
  QUIRE_BSTR_COMPARE(<=)
  QUIRE_BSTR_COMPARE(>=)
#undef QUIRE_BSTR_COMPARE
  // NOLINTEND(bugprone-macro-parentheses)

  unsigned int length() const noexcept { return data_ ? SysStringLen(data_->wide) : 0; }
  // A new BSTR for the caller to free (fCopy), or the shared one.
  BSTR copy(bool fCopy = true) const {
    if (!data_) return nullptr;
    return fCopy ? copy_of(data_->wide, length()) : data_->wide;
  }
  void Assign(BSTR bstr) { *this = _bstr_t(bstr, true); }
  void Attach(BSTR bstr) { *this = _bstr_t(bstr, false); }
  // The caller owns the result; a text other holders share is copied for it.
  BSTR Detach() {
    if (!data_) return nullptr;
    BSTR out;
    if (__atomic_load_n(&data_->refs, __ATOMIC_ACQUIRE) == 1) {
      out = data_->wide;
      data_->wide = nullptr;
    } else {
      out = copy_of(data_->wide, length());
    }
    release(data_);
    data_ = nullptr;
    return out;
  }
  BSTR& GetBSTR() {
    if (!data_) data_ = make(nullptr);
    return data_->wide;
  }
  // Frees the text and hands out the place for a new one, as out-parameters
  // are filled.
  BSTR* GetAddress() {
    *this = _bstr_t(static_cast<BSTR>(nullptr), false);
    return data_ ? &data_->wide : nullptr;
  }

 private:
  struct Data {
    BSTR wide;
    char* utf8;
    unsigned int refs;
  };
  Data* data_;

  const wchar_t* chars() const noexcept { return data_ && data_->wide ? data_->wide : L""; }

  static void retain(Data* d) noexcept {
    if (d) __atomic_add_fetch(&d->refs, 1u, __ATOMIC_RELAXED);
  }
  static void release(Data* d) noexcept {
    if (!d || __atomic_sub_fetch(&d->refs, 1u, __ATOMIC_ACQ_REL) != 0) return;
    SysFreeString(d->wide);
    free(d->utf8);
    free(d);
  }
  // Takes wide over; on failure frees it and issues the error.
  static Data* make(BSTR wide) {
    Data* d = static_cast<Data*>(malloc(sizeof(Data)));
    if (!d) {
      SysFreeString(wide);
      _com_issue_error(E_OUTOFMEMORY);
      return nullptr;
    }
    d->wide = wide;
    d->utf8 = nullptr;
    d->refs = 1;
    return d;
  }
  static BSTR copy_of(const wchar_t* text, size_t len) {
    BSTR s = len <= ~0u ? SysAllocStringLen(text, static_cast<unsigned int>(len)) : nullptr;
    if (!s) _com_issue_error(E_OUTOFMEMORY);
    return s;
  }
  static BSTR from_utf8(const char* text) {
    unsigned long size = utf8_wchar(nullptr, 0, text);  // terminator included
    if (size == 0) {
      _com_issue_error(E_INVALIDARG);  // not UTF-8
      return nullptr;
    }
    BSTR s =
        size - 1 <= ~0u ? SysAllocStringLen(nullptr, static_cast<unsigned int>(size - 1)) : nullptr;
    if (!s) {
      _com_issue_error(E_OUTOFMEMORY);
      return nullptr;
    }
    utf8_wchar(s, size, text);
    return s;
  }
  char* narrow() const {
    if (!data_) return nullptr;
    char* cached = __atomic_load_n(&data_->utf8, __ATOMIC_ACQUIRE);
    if (cached) return cached;
    unsigned long size = wchar_utf8(nullptr, 0, chars());
    char* made = static_cast<char*>(malloc(size));
    if (!made) {
      _com_issue_error(E_OUTOFMEMORY);
      return nullptr;
    }
    wchar_utf8(made, size, chars());
    // Two threads may both convert; one result is kept, the other freed.
    char* expected = nullptr;
    if (__atomic_compare_exchange_n(&data_->utf8, &expected, made, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      return made;
    free(made);
    return expected;
  }
};

// ---- _com_error: the HRESULT a helper class failed with

#if defined(_UNICODE)
typedef wchar_t quire_tchar;
#else
typedef char quire_tchar;
#endif

class _com_error {
 public:
  _com_error(HRESULT hr, IErrorInfo* info = nullptr, bool fAddRef = false) noexcept
      : hr_(hr), message_{} {
    (void)info;  // the runtime has no error objects
    (void)fAddRef;
  }
  _com_error(const _com_error& other) noexcept : hr_(other.hr_), message_{} {}
  _com_error& operator=(const _com_error& other) noexcept {
    if (this == &other) return *this;
    hr_ = other.hr_;
    message_[0] = 0;
    return *this;
  }
  virtual ~_com_error() {}

  HRESULT Error() const noexcept { return hr_; }
  // The 16-bit code of an HRESULT made from one (0x80040200 + wCode), else 0.
  unsigned short WCode() const noexcept {
    unsigned int u = static_cast<unsigned int>(hr_);
    return u >= 0x80040200u && u <= 0x8004FFFFu ? static_cast<unsigned short>(u - 0x80040200u) : 0;
  }
  IErrorInfo* ErrorInfo() const noexcept { return nullptr; }
  _bstr_t Description() const { return _bstr_t(); }
  _bstr_t Source() const { return _bstr_t(); }
  _bstr_t HelpFile() const { return _bstr_t(); }
  unsigned int HelpContext() const noexcept { return 0; }

  // The code's description, "IDispatch error #N" for a wCode, else
  // "Unknown error 0xXXXXXXXX". Narrow, or wide under _UNICODE.
  const quire_tchar* ErrorMessage() const noexcept {
    if (message_[0]) return message_;
    const char* text = description(hr_);
    char line[sizeof message_ / sizeof message_[0]];
    if (text)
      snprintf(line, sizeof line, "%s", text);
    else if (WCode())
      snprintf(line, sizeof line, "IDispatch error #%u", unsigned{WCode()});
    else
      snprintf(line, sizeof line, "Unknown error 0x%08X", static_cast<unsigned int>(hr_));
    for (size_t i = 0; i == 0 || line[i - 1]; ++i) message_[i] = static_cast<quire_tchar>(line[i]);
    return message_;
  }

  static const char* description(HRESULT hr) noexcept {
    static const struct {
      unsigned int code;
      const char* text;
    } kTexts[] = {
        {0x00000000u, "The operation completed successfully."},
        {0x00000001u, "The operation completed, with a false result."},
        {0x80004001u, "Not implemented"},
        {0x80004002u, "No such interface supported"},
        {0x80004003u, "Invalid pointer"},
        {0x80004004u, "Operation aborted"},
        {0x80004005u, "Unspecified error"},
        {0x8000FFFFu, "Catastrophic failure"},
        {0x80070005u, "General access denied error"},
        {0x80070006u, "Invalid handle"},
        {0x8007000Eu, "Ran out of memory"},
        {0x80070057u, "One or more arguments are invalid"},
        {0x80040110u, "Class does not support aggregation"},
        {0x80040111u, "ClassFactory cannot supply requested class"},
        {0x80040154u, "Class not registered"},
        {0x800401F0u, "CoInitialize has not been called."},
        {0x800401F3u, "Invalid class string"},
        {0x80020001u, "Unknown interface."},
        {0x80020003u, "Member not found."},
        {0x80020004u, "Parameter not found."},
        {0x80020005u, "Type mismatch."},
        {0x80020006u, "Unknown name."},
        {0x80020007u, "No named arguments."},
        {0x80020008u, "Bad variable type."},
        {0x80020009u, "Exception occurred."},
        {0x8002000Au, "Out of present range."},
        {0x8002000Bu, "Invalid index."},
        {0x8002000Cu, "Unknown language."},
        {0x8002000Du, "Memory is locked."},
        {0x8002000Eu, "Invalid number of parameters."},
        {0x8002000Fu, "Parameter not optional."},
        {0x80020010u, "Invalid callee."},
        {0x80020011u, "Does not support a collection."},
        {0x80020012u, "Division by zero."},
    };
    for (const auto& t : kTexts)
      if (t.code == static_cast<unsigned int>(hr)) return t.text;
    return nullptr;
  }

 private:
  HRESULT hr_;
  mutable quire_tchar message_[64];
};

// ---- Issuing an error

typedef void (*quire_com_error_handler)(HRESULT hr, IErrorInfo* info);

// The default handler: throw where exceptions are on, else say what failed
// on stderr and abort, since the caller has no way to learn of the failure.
inline void quire_default_com_error_handler(HRESULT hr, IErrorInfo* info) {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
  throw _com_error(hr, info);
#else
  (void)info;
  fprintf(stderr,
          "quire: a helper class failed with 0x%08X (%s) and the program has no exceptions; "
          "set a handler with _set_com_error_handler to go on\n",
          static_cast<unsigned int>(hr),
          _com_error::description(hr) ? _com_error::description(hr) : "no description");
  abort();
#endif
}

inline quire_com_error_handler& quire_com_error_handler_slot() noexcept {
  static quire_com_error_handler handler = quire_default_com_error_handler;
  return handler;
}

// Null restores the default handler.
inline void _set_com_error_handler(quire_com_error_handler handler) noexcept {
  quire_com_error_handler_slot() = handler ? handler : quire_default_com_error_handler;
}

inline void _com_issue_error(HRESULT hr) { quire_com_error_handler_slot()(hr, nullptr); }
inline void _com_issue_errorex(HRESULT hr, IUnknown*, const GUID&) { _com_issue_error(hr); }

// ---- _variant_t: the members that can fail

inline void _variant_t::copy_from(const VARIANT* src) {
  if (!src) {
    _com_issue_error(E_POINTER);
    return;
  }
  if (src == this) return;
  HRESULT hr = VariantCopy(this, src);
  if (FAILED(hr)) _com_issue_error(hr);
}

inline _variant_t::_variant_t(short value, VARTYPE type) : _variant_t() {
  if (type == VT_BOOL)
    set(VT_BOOL).boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  else if (type == VT_I2)
    set(VT_I2).iVal = value;
  else
    _com_issue_error(E_INVALIDARG);
}

inline _variant_t::_variant_t(long value, VARTYPE type) : _variant_t() {
  if (type == VT_I4)
    set(VT_I4).lVal = value;
  else if (type == VT_ERROR)
    set(VT_ERROR).scode = static_cast<HRESULT>(value);
  else if (type == VT_BOOL)
    set(VT_BOOL).boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  else
    _com_issue_error(E_INVALIDARG);
}

inline _variant_t::_variant_t(double value, VARTYPE type) : _variant_t() {
  if (type == VT_R8)
    set(VT_R8).dblVal = value;
  else if (type == VT_DATE)
    set(VT_DATE).date = value;
  else
    _com_issue_error(E_INVALIDARG);
}

inline _variant_t::_variant_t(const wchar_t* text) : _variant_t() {
  _bstr_t held(text);
  if (text && !held) return;  // the error is issued
  set(VT_BSTR).bstrVal = held.Detach();
}

inline _variant_t::_variant_t(const char* text) : _variant_t() {
  _bstr_t held(text);
  if (text && !held) return;  // the error is issued
  set(VT_BSTR).bstrVal = held.Detach();
}

inline _variant_t::_variant_t(const _bstr_t& text) : _variant_t() {
  BSTR copy = text.copy();
  if (copy || !text) set(VT_BSTR).bstrVal = copy;
}

// A holder of the same type keeps it, as on the home platform: a VT_BOOL
// given a short stays VT_BOOL, a VT_DATE given a double stays a date.
inline _variant_t& _variant_t::operator=(short value) {
  if (vt == VT_BOOL)
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  else if (vt == VT_I2)
    iVal = value;
  else
    assign(_variant_t(value));
  return *this;
}

inline _variant_t& _variant_t::operator=(long value) {
  if (vt == VT_I4)
    lVal = value;
  else if (vt == VT_ERROR)
    scode = static_cast<HRESULT>(value);
  else if (vt == VT_BOOL)
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  else
    assign(_variant_t(value));
  return *this;
}

inline _variant_t& _variant_t::operator=(double value) {
  if (vt == VT_R8)
    dblVal = value;
  else if (vt == VT_DATE)
    date = value;
  else
    assign(_variant_t(value));
  return *this;
}

inline _variant_t& _variant_t::operator=(const _bstr_t& text) { return assign(_variant_t(text)); }

inline bool _variant_t::operator==(const VARIANT& other) const noexcept {
  if (&other == this) return true;
  if (vt != other.vt) return false;
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_BSTR: {
      unsigned int n = SysStringLen(bstrVal);
      if (n != SysStringLen(other.bstrVal)) return false;
      return n == 0 || memcmp(bstrVal, other.bstrVal, sizeof(wchar_t) * n) == 0;
    }
    case VT_BOOL: return boolVal == other.boolVal;
    case VT_R8:
    case VT_DATE: return dblVal == other.dblVal;
    case VT_R4: return fltVal == other.fltVal;
    case VT_I2: return iVal == other.iVal;
    case VT_UI1: return bVal == other.bVal;
    case VT_I1: return cVal == other.cVal;
    case VT_UI2: return uiVal == other.uiVal;
    case VT_ERROR:
    case VT_INT:
    case VT_UINT:
    case VT_UI4: return ulVal == other.ulVal;
    default: return llVal == other.llVal;  // 8-byte values and pointers
  }
}

inline _variant_t _variant_t::converted(VARTYPE type) const {
  _variant_t out;
  HRESULT hr = VariantChangeType(&out, this, 0, type);
  if (FAILED(hr)) _com_issue_error(hr);
  return out;
}

inline void _variant_t::ChangeType(VARTYPE type, const _variant_t* src) {
  if (!src) src = this;
  if (src == this && vt == type) return;
  // Into a temporary: converting in place would lose what the old value owns.
  _variant_t out = src->converted(type);
  if (out.vt == type) *this = static_cast<_variant_t&&>(out);
}

// NOLINTBEGIN(bugprone-macro-parentheses): type and member are names
#define QUIRE_EXTRACT(type, vartype, member)             \
  inline _variant_t::operator type() const {             \
    if (vt == vartype) return member;                    \
    return static_cast<type>(converted(vartype).member); \
  }
QUIRE_EXTRACT(short, VT_I2, iVal)
QUIRE_EXTRACT(long, VT_I4, lVal)
QUIRE_EXTRACT(float, VT_R4, fltVal)
QUIRE_EXTRACT(double, VT_R8, dblVal)
QUIRE_EXTRACT(unsigned char, VT_UI1, bVal)
QUIRE_EXTRACT(char, VT_I1, cVal)
QUIRE_EXTRACT(unsigned short, VT_UI2, uiVal)
QUIRE_EXTRACT(int, VT_INT, intVal)
QUIRE_EXTRACT(unsigned int, VT_UI4, ulVal)
QUIRE_EXTRACT(long long, VT_I8, llVal)
QUIRE_EXTRACT(unsigned long, VT_UI8, ullVal)
QUIRE_EXTRACT(unsigned long long, VT_UI8, ullVal)
#undef QUIRE_EXTRACT
// NOLINTEND(bugprone-macro-parentheses)

inline _variant_t::operator bool() const {
  if (vt == VT_BOOL) return boolVal != 0;
  return converted(VT_BOOL).boolVal != 0;
}

inline _variant_t::operator _bstr_t() const {
  if (vt == VT_BSTR) return _bstr_t(bstrVal, true);
  _variant_t text = converted(VT_BSTR);
  if (text.vt != VT_BSTR) return _bstr_t();
  return _bstr_t(text.Detach().bstrVal, false);
}

inline _variant_t::operator IDispatch*() const {
  if (vt == VT_DISPATCH) {
    if (pdispVal) pdispVal->AddRef();
    return pdispVal;
  }
  _variant_t object = converted(VT_DISPATCH);
  return object.vt == VT_DISPATCH ? object.Detach().pdispVal : nullptr;
}

inline _bstr_t::_bstr_t(const _variant_t& value) : data_(nullptr) {
  *this = value.operator _bstr_t();  // a cast would pick this constructor again
}
