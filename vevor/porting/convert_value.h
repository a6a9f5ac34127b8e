// The porting conversions' view of a value: any numeric VARIANT, or number
// text, read into one Number with its kind, and a Number narrowed to an
// integer range or rounded as the home platform rounds.
//
// Bad input: a type that is no number, or text that is no number, reads as
// false and writes nothing; text of a form the readers do not know (the "&H"
// and "&O" prefixes, more than kMaxDigits characters) is Unknown, so the
// caller can leave it to the exact runtime. No cast is made before its range
// is checked.
#pragma once

#include <charconv>
#include <climits>
#include <cmath>

#include "../vevor.h"

namespace vevor_porting {
namespace convert_value {

struct Number {
  enum Kind { Signed, Unsigned, Real } kind;
  long long i;           // Signed
  unsigned long long u;  // Unsigned: only ever at or above 0
  double d;              // Real
};

inline Number signed_number(long long i) { return {Number::Signed, i, 0, 0.0}; }
inline Number unsigned_number(unsigned long long u) { return {Number::Unsigned, 0, u, 0.0}; }
inline Number real_number(double d) { return {Number::Real, 0, 0, d}; }

// The value of every numeric type, VT_EMPTY as 0, VT_BOOL as its signed two
// bytes (VARIANT_TRUE is -1) and VT_DATE as its day count. VT_I4 is read in
// all 8 bytes, as the runtime stores it.
inline bool read_scalar(const VARIANT* v, Number* n) {
  switch (v->vt) {
    case VT_EMPTY: *n = signed_number(0); return true;
    case VT_I1: *n = signed_number(v->cVal); return true;
    case VT_I2: *n = signed_number(v->iVal); return true;
    case VT_I4: *n = signed_number(v->lVal); return true;
    case VT_INT: *n = signed_number(v->intVal); return true;
    case VT_I8: *n = signed_number(v->llVal); return true;
    case VT_BOOL: *n = signed_number(v->boolVal); return true;
    case VT_UI1: *n = unsigned_number(v->bVal); return true;
    case VT_UI2: *n = unsigned_number(v->uiVal); return true;
    case VT_UI4: *n = unsigned_number(v->ulVal); return true;
    case VT_UINT: *n = unsigned_number(v->uintVal); return true;
    case VT_UI8: *n = unsigned_number(v->ullVal); return true;
    case VT_R4: *n = real_number(v->fltVal); return true;
    case VT_R8: *n = real_number(v->dblVal); return true;
    case VT_DATE: *n = real_number(v->date); return true;
  }
  return false;
}

inline double as_double(const Number& n) {
  return n.kind == Number::Signed     ? static_cast<double>(n.i)
         : n.kind == Number::Unsigned ? static_cast<double>(n.u)
                                      : n.d;
}

inline bool is_zero(const Number& n) {
  return n.kind == Number::Signed ? n.i == 0 : n.kind == Number::Unsigned ? n.u == 0 : n.d == 0.0;
}

// To the nearest integer, a half going to the even neighbour (1.5 and 2.5
// both give 2). d - floor(d) is exact for every finite double.
inline double round_half_even(double d) {
  double r = std::floor(d);
  double f = d - r;
  if (f > 0.5 || (f == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  return r;
}

// n as an integer in [lo, hi], reals rounded half to even first: false when
// it does not fit (NaN never does). hi is 2^k - 1, so hi + 1 is a power of
// two that a double holds exactly. The result is Signed when below 0, else
// Unsigned.
inline bool narrow(const Number& n, long long lo, unsigned long long hi, Number* out) {
  if (n.kind == Number::Signed) {
    if (n.i < lo || (n.i >= 0 && static_cast<unsigned long long>(n.i) > hi)) return false;
    *out = n.i < 0 ? n : unsigned_number(static_cast<unsigned long long>(n.i));
    return true;
  }
  if (n.kind == Number::Unsigned) {
    if (n.u > hi) return false;
    *out = n;
    return true;
  }
  const double r = round_half_even(n.d);
  const double top = 2.0 * static_cast<double>(hi / 2 + 1);
  if (!(r >= static_cast<double>(lo) && r < top)) return false;
  *out = r < 0 ? signed_number(static_cast<long long>(r))
               : unsigned_number(static_cast<unsigned long long>(r));
  return true;
}

// An integer that narrow() gave, as the signed value it is (valid when the
// range it was narrowed to lies within the signed 64-bit range).
inline long long signed_value(const Number& n) {
  return n.kind == Number::Signed ? n.i : static_cast<long long>(n.u);
}

// ---- Number text

enum class Text { Number, NotNumber, Overflow, Unknown };

const int kMaxDigits = 400;

inline bool blank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }
inline bool digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Number text as the home platform reads it in its default (US English)
// form: blanks around it, a sign, digits with ',' between digits as the
// thousands separator, a '.' fraction, an 'e' exponent. Integer text within
// 64 bits reads exactly; anything else reads as the nearest double (below
// its range zero; beyond it Overflow, as no target holds it).
inline Text read_text(const wchar_t* t, Number* n) {
  while (blank(*t)) ++t;
  if (*t == L'&') return Text::Unknown;
  char buf[kMaxDigits + 8];
  int len = 0;
  bool negative = *t == L'-';
  if (negative || *t == L'+') ++t;
  if (negative) buf[len++] = '-';
  int digits = 0;
  // The decimal place of the first nonzero digit (1 for the units), so that
  // text beyond the double range can be told from text below it.
  long place = 0;
  bool whole = true;
  for (; digit(*t) || (*t == L',' && digits > 0 && digit(t[1])); ++t) {
    if (*t == L',') continue;
    if (len >= kMaxDigits) return Text::Unknown;
    if (place > 0 || *t != L'0') ++place;
    buf[len++] = static_cast<char>(*t);
    ++digits;
  }
  if (*t == L'.') {
    whole = false;
    buf[len++] = '.';
    bool seen = place > 0;
    for (++t; digit(*t); ++t) {
      if (len >= kMaxDigits) return Text::Unknown;
      if (!seen && *t == L'0') --place;
      seen |= *t != L'0';
      buf[len++] = static_cast<char>(*t);
      ++digits;
    }
  }
  if (digits == 0) return Text::NotNumber;
  long exponent = 0;
  if (*t == L'e' || *t == L'E') {
    whole = false;
    buf[len++] = 'e';
    ++t;
    const bool below = *t == L'-';
    if (below || *t == L'+') buf[len++] = static_cast<char>(*t++);
    if (!digit(*t)) return Text::NotNumber;
    for (; digit(*t); ++t) {
      if (len >= kMaxDigits) return Text::Unknown;
      if (exponent < 100000) exponent = exponent * 10 + (*t - L'0');
      buf[len++] = static_cast<char>(*t);
    }
    if (below) exponent = -exponent;
  }
  while (blank(*t)) ++t;
  if (*t) return Text::NotNumber;
  if (whole) {
    unsigned long long v = 0;
    bool over = false;
    for (int k = negative; k < len && !over; ++k) {
      const unsigned d = static_cast<unsigned>(buf[k] - '0');
      over = v > (ULLONG_MAX - d) / 10;
      v = v * 10 + d;
    }
    const unsigned long long kMagnitudeMin = 1ull << 63;  // of LLONG_MIN
    if (!over && !negative) {
      *n = v <= static_cast<unsigned long long>(LLONG_MAX)
               ? signed_number(static_cast<long long>(v))
               : unsigned_number(v);
      return Text::Number;
    }
    if (!over && v <= kMagnitudeMin) {
      *n = signed_number(v == kMagnitudeMin ? LLONG_MIN : -static_cast<long long>(v));
      return Text::Number;
    }
  }
  double d = 0.0;
  const std::from_chars_result r = std::from_chars(buf, buf + len, d);
  if (r.ec == std::errc::result_out_of_range) {
    if (place + exponent > 0) return Text::Overflow;
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != buf + len)
    return Text::NotNumber;
  *n = real_number(d);
  return Text::Number;
}

}  // namespace convert_value
}  // namespace vevor_porting
