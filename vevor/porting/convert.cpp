// Porting profile: conversions (VariantChangeType) the exact runtime has no
// rule for, text it refuses, and the flags it does not read.
//
// Bad input: a value that does not fit the target type gives DISP_E_OVERFLOW,
// a value that cannot become the target type (VT_NULL, text that is no
// number, a non-object to VT_DISPATCH) DISP_E_TYPEMISMATCH; the destination
// is untouched then. A pair or a text form without a rule here returns false,
// so the exact runtime reports it as before.
#include <cfloat>
#include <charconv>
#include <cstring>

#include "../porting.h"
#include "../vevor_compat.h"
#include "convert_value.h"

namespace vevor_porting {

namespace {

using convert_value::Number;

// The types these rules convert among.
bool listed(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BOOL:
    case VT_BSTR:
    case VT_DISPATCH: return true;
  }
  return false;
}

const VARIANT* unwrap(const VARIANT* v) {
  return v->vt == (VT_BYREF | VT_VARIANT) ? v->pvarVal : v;
}

// Value bytes each target writes, as the exact rules write theirs: the
// member's own width, VT_I4 all 8 (lVal is 64 bits here).
size_t width_of(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_UI4: return 4;
  }
  return 8;
}

// The written value into dst, as the exact rules do: not released first,
// unless dst is the source or its referent, whose old value goes now.
void commit(VARIANT* dst, const VARIANT* src, const VARIANT* s, VARTYPE vt, const VARIANT& out) {
  if (dst == src || dst == s) VariantClear(dst);
  dst->vt = vt;
  std::memcpy(&dst->llVal, &out.llVal, width_of(vt));
}

// ---- Integer targets: the range of each; outside it DISP_E_OVERFLOW.

struct Range {
  VARTYPE vt;
  long long lo;
  unsigned long long hi;
};

const Range kRanges[] = {
    {VT_I1, -128, 127},         {VT_UI1, 0, 255},
    {VT_I2, -32768, 32767},     {VT_UI2, 0, 65535},
    {VT_I4, INT_MIN, INT_MAX},  // 32 bits, though stored in 8 bytes
    {VT_INT, INT_MIN, INT_MAX}, {VT_UI4, 0, UINT_MAX},
    {VT_UINT, 0, UINT_MAX},     {VT_I8, LLONG_MIN, LLONG_MAX},
    {VT_UI8, 0, ULLONG_MAX},
};

const Range* range_of(VARTYPE vt) {
  for (const Range& r : kRanges)
    if (r.vt == vt) return &r;
  return nullptr;
}

HRESULT to_integer(const Number& n, const Range& r, VARIANT* out) {
  Number w;
  if (!convert_value::narrow(n, r.lo, r.hi, &w)) return DISP_E_OVERFLOW;
  const long long v = r.lo < 0 ? convert_value::signed_value(w) : 0;
  switch (r.vt) {
    case VT_I1: out->cVal = static_cast<signed char>(v); break;
    case VT_I2: out->iVal = static_cast<short>(v); break;
    case VT_I4: out->lVal = v; break;
    case VT_INT: out->intVal = static_cast<int>(v); break;
    case VT_I8: out->llVal = v; break;
    case VT_UI1: out->bVal = static_cast<unsigned char>(w.u); break;
    case VT_UI2: out->uiVal = static_cast<unsigned short>(w.u); break;
    case VT_UI4: out->ulVal = static_cast<unsigned int>(w.u); break;
    case VT_UINT: out->uintVal = static_cast<unsigned int>(w.u); break;
    case VT_UI8: out->ullVal = w.u; break;
  }
  return S_OK;
}

// ---- Real targets

// Dates from 1 January 100 to the end of 31 December 9999.
const double kFirstDate = -657435.0;  // exclusive: -657434.5 is noon of the first day
const double kPastLastDate = 2958466.0;

HRESULT to_real(const Number& n, VARTYPE vt, VARIANT* out) {
  const double d = convert_value::as_double(n);
  if (vt == VT_R8) {
    out->dblVal = d;
    return S_OK;
  }
  if (vt == VT_DATE) {
    if (!(d > kFirstDate && d < kPastLastDate)) return DISP_E_OVERFLOW;
    out->date = d;
    return S_OK;
  }
  // VT_R4: infinities and NaN carry over; a finite value beyond the float
  // range does not fit.
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
  out->fltVal = static_cast<float>(d);
  return S_OK;
}

// ---- Text targets

HRESULT new_text(VARIANT* out, const char* s, size_t n) {
  BSTR b = SysAllocStringLen(nullptr, static_cast<unsigned>(n));
  if (!b) return E_OUTOFMEMORY;
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(s[i]);
  out->bstrVal = b;
  return S_OK;
}

// Digits of u, right-aligned to end; returns where they start.
char* decimal(unsigned long long u, char* end) {
  do {
    *--end = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  return end;
}

// Integers as "%lld" and "%llu" write them; VT_R4 with the seven significant
// digits a float holds, in the form of the runtime's VT_R8 text ("%g": "0.1",
// "1.5e+10", "inf", "nan").
HRESULT number_text(const Number& n, VARIANT* out) {
  char buf[40];
  char* const end = buf + sizeof buf;
  if (n.kind == Number::Real) {
    std::to_chars_result r = std::to_chars(buf, end, n.d, std::chars_format::general, 7);
    return new_text(out, buf, static_cast<size_t>(r.ptr - buf));
  }
  char* p;
  if (n.kind == Number::Unsigned) {
    p = decimal(n.u, end);
  } else {
    // Negated in unsigned arithmetic, so -2^63 needs no special case.
    const unsigned long long u =
        n.i < 0 ? 0 - static_cast<unsigned long long>(n.i) : static_cast<unsigned long long>(n.i);
    p = decimal(u, end);
    if (n.i < 0) *--p = '-';
  }
  return new_text(out, p, static_cast<size_t>(end - p));
}

HRESULT bool_text(VARIANT_BOOL b, VARIANT* out) {
  out->bstrVal = SysAllocString(b ? L"True" : L"False");
  return out->bstrVal ? S_OK : E_OUTOFMEMORY;
}

// ---- One value to one target

HRESULT from_number(const Number& n, VARTYPE vt, VARIANT* out) {
  if (const Range* r = range_of(vt)) return to_integer(n, *r, out);
  switch (vt) {
    case VT_R4:
    case VT_R8:
    case VT_DATE: return to_real(n, vt, out);
    case VT_BOOL:
      out->boolVal = convert_value::is_zero(n) ? VARIANT_FALSE : VARIANT_TRUE;
      return S_OK;
    case VT_BSTR: return number_text(n, out);
  }
  return DISP_E_TYPEMISMATCH;  // VT_DISPATCH: a number is no object
}

HRESULT from_text(const VARIANT* s, VARTYPE vt, VARIANT* out) {
  if (vt == VT_DATE || vt == VT_DISPATCH) return DISP_E_TYPEMISMATCH;  // no date, no object
  Number n;
  switch (convert_value::read_text(s->bstrVal ? s->bstrVal : L"", &n)) {
    case convert_value::Text::Number: return from_number(n, vt, out);
    case convert_value::Text::NotNumber: return DISP_E_TYPEMISMATCH;
    case convert_value::Text::Overflow: return DISP_E_OVERFLOW;
    case convert_value::Text::Unknown: break;
  }
  return S_FALSE;
}

HRESULT convert(VARIANT* out, const VARIANT* s, unsigned short flags, VARTYPE vt);

// The object's default value, asked for as the exact runtime asks for it to
// make text, and converted in turn.
HRESULT from_object(IDispatch* disp, unsigned short flags, VARTYPE vt, VARIANT* out) {
  VARIANT value;
  VariantInit(&value);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  HRESULT hr =
      disp->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, &value, nullptr, nullptr);
  if (SUCCEEDED(hr)) hr = VariantChangeType(out, &value, flags, vt);
  VariantClear(&value);
  return hr;
}

// S_FALSE when no rule here covers the pair.
HRESULT convert(VARIANT* out, const VARIANT* s, unsigned short flags, VARTYPE vt) {
  if (!listed(s->vt) || !listed(vt)) return S_FALSE;
  if (vt == VT_EMPTY || vt == VT_NULL) return S_FALSE;  // no documented rule to these
  if (s->vt == VT_NULL) return DISP_E_TYPEMISMATCH;
  if (s->vt == VT_BSTR) return from_text(s, vt, out);
  if (s->vt == VT_DISPATCH) return s->pdispVal ? from_object(s->pdispVal, flags, vt, out) : S_FALSE;
  Number n;
  if (!convert_value::read_scalar(s, &n)) return S_FALSE;
  // VT_R4 to text has its own form; every other real source has an exact rule.
  if (vt == VT_BSTR && n.kind == Number::Real && s->vt != VT_R4) return S_FALSE;
  if (vt == VT_DISPATCH && s->vt == VT_EMPTY) return S_FALSE;
  return from_number(n, vt, out);
}

// Answers *hr = what, writing dst from out when it succeeded.
bool answer(HRESULT what, VARIANT* dst, const VARIANT* src, const VARIANT* s, VARTYPE vt,
            const VARIANT& out, HRESULT* hr) {
  if (what == S_FALSE) return false;
  if (SUCCEEDED(what)) commit(dst, src, s, vt, out);
  *hr = what;
  return true;
}

}  // namespace

bool flagged_change_type(VARIANT* dst, const VARIANT* src, unsigned short flags, unsigned short vt,
                         HRESULT* hr) {
  const VARIANT* s = unwrap(src);
  if (!s || !listed(vt)) return false;
  // The object may not be asked for its value, so it is no value of another type.
  if ((flags & VARIANT_NOVALUEPROP) && s->vt == VT_DISPATCH) {
    *hr = DISP_E_TYPEMISMATCH;
    return true;
  }
  if ((flags & VARIANT_ALPHABOOL) && s->vt == VT_BOOL && vt == VT_BSTR) {
    VARIANT out;
    VariantInit(&out);
    return answer(bool_text(s->boolVal, &out), dst, src, s, vt, out, hr);
  }
  return false;
}

bool missing_change_type(VARIANT* dst, const VARIANT* src, unsigned short flags, unsigned short vt,
                         HRESULT exact, HRESULT* hr) {
  const VARIANT* s = unwrap(src);
  if (!s) return false;
  // Of the exact failures only the refused text is answered here: the others
  // (a date without text form, a failing object) keep their codes.
  if (exact == E_INVALIDARG && s->vt != VT_BSTR) return false;
  if (exact != S_FALSE && exact != E_INVALIDARG) return false;
  VARIANT out;
  VariantInit(&out);
  return answer(convert(&out, s, flags, vt), dst, src, s, vt, out, hr);
}

}  // namespace vevor_porting
