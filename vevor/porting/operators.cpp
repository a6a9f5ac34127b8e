// Porting profile: comparison, arithmetic, logic and rounding over the
// operand types the exact runtime has no rule for.
//
// Bad input: an operand of a type these rules do not read (objects, errors,
// arrays, a reference still unwrapped) or a pair the exact rules already
// decide leaves the call to the exact runtime (false). Text that is no number
// gives DISP_E_TYPEMISMATCH; a value outside its result type climbs the
// documented ladder (UI1, I2, I4, I8, then R8) or gives DISP_E_OVERFLOW where
// no wider type is documented. The result is written only on success.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

#include "../porting.h"
#include "../vevor_compat.h"

namespace vevor_porting {

namespace {

// ---- Reading operands

// The integer result ladder; a value that leaves one rung climbs to the next,
// and past I8 becomes R8.
enum Rank { kNone = -1, kUI1, kI2, kI4, kI8, kR4, kR8 };
const VARTYPE kLadder[] = {VT_UI1, VT_I2, VT_I4, VT_I8};

struct Num {
  enum Kind { Empty, Int, Real, Date } kind;
  int rank;    // the operand's place on the ladder
  VARTYPE vt;  // its own type (VT_R8 for text read as a number)
  __int128 i;  // Int (UI8 fits)
  double d;    // Real and Date
  double real() const { return kind == Int || kind == Empty ? static_cast<double>(i) : d; }
};

// The ladder place of each integer type: BOOL and I1 count as I2; UI2 and INT
// as I4; UI4, UINT and UI8 as I8.
int int_rank(VARTYPE vt) {
  switch (vt) {
    case VT_UI1: return kUI1;
    case VT_I1:
    case VT_I2:
    case VT_BOOL: return kI2;
    case VT_UI2:
    case VT_I4:
    case VT_INT: return kI4;
    case VT_UI4:
    case VT_UINT:
    case VT_I8:
    case VT_UI8: return kI8;
  }
  return kNone;
}

bool is_ref(const VARIANT* v) { return (v->vt & VT_BYREF) != 0; }

inline const wchar_t* text_of(const VARIANT* v) { return v->bstrVal ? v->bstrVal : L""; }

// Text as the number VariantChangeType reads from it.
bool text_number(const VARIANT* v, double* x) {
  VARIANT t;
  VariantInit(&t);
  if (FAILED(VariantChangeType(&t, v, 0, VT_R8)) || t.vt != VT_R8) return false;
  *x = t.dblVal;
  return true;
}

// Reads a numeric operand (text as VT_R8). *hr is DISP_E_TYPEMISMATCH for
// text that is no number; false with *hr S_FALSE for a type not read here.
bool read(const VARIANT* v, Num* n, HRESULT* hr) {
  *hr = S_FALSE;
  n->vt = v->vt;
  n->rank = int_rank(v->vt);
  n->kind = Num::Int;
  n->d = 0;
  switch (v->vt) {
    case VT_EMPTY:
      n->kind = Num::Empty;
      n->i = 0;
      return true;
    case VT_UI1: n->i = v->bVal; return true;
    case VT_I1: n->i = v->cVal; return true;
    case VT_I2: n->i = v->iVal; return true;
    case VT_BOOL: n->i = v->boolVal; return true;
    case VT_UI2: n->i = v->uiVal; return true;
    case VT_I4: n->i = v->lVal; return true;  // all 8 bytes: the runtime's VT_I4
    case VT_INT: n->i = v->intVal; return true;
    case VT_UI4: n->i = v->ulVal; return true;
    case VT_UINT: n->i = v->uintVal; return true;
    case VT_I8: n->i = v->llVal; return true;
    case VT_UI8: n->i = v->ullVal; return true;
    case VT_R4:
      n->kind = Num::Real;
      n->rank = kR4;
      n->d = v->fltVal;
      return true;
    case VT_R8:
      n->kind = Num::Real;
      n->rank = kR8;
      n->d = v->dblVal;
      return true;
    case VT_DATE:
      n->kind = Num::Date;
      n->rank = kR8;
      n->d = v->date;
      return true;
    case VT_BSTR:
      n->kind = Num::Real;
      n->rank = kR8;
      n->vt = VT_R8;
      if (text_number(v, &n->d)) return true;
      *hr = DISP_E_TYPEMISMATCH;
      return false;
  }
  return false;
}

// The logic operators also read the text "True" and "False" (any case) as
// the Booleans they name.
bool read_logic(const VARIANT* v, Num* n, HRESULT* hr) {
  if (read(v, n, hr)) return true;
  VARIANT t;
  VariantInit(&t);
  if (v->vt != VT_BSTR || FAILED(VariantChangeType(&t, v, 0, VT_BOOL))) return false;
  n->kind = Num::Int;
  n->rank = kI2;
  n->vt = VT_BOOL;
  n->i = t.boolVal;
  return true;
}

void put_bool(VARIANT* r, long long x) {
  r->vt = VT_BOOL;
  r->boolVal = static_cast<VARIANT_BOOL>(x);
}

// ---- Writing results

bool fits(VARTYPE vt, __int128 x) {
  switch (vt) {
    case VT_UI1: return x >= 0 && x <= UCHAR_MAX;
    case VT_I1: return x >= SCHAR_MIN && x <= SCHAR_MAX;
    case VT_I2: return x >= SHRT_MIN && x <= SHRT_MAX;
    case VT_UI2: return x >= 0 && x <= USHRT_MAX;
    // A VT_I4 is stored in 8 bytes, but its range is still 32 bits.
    case VT_I4:
    case VT_INT: return x >= INT_MIN && x <= INT_MAX;
    case VT_UI4:
    case VT_UINT: return x >= 0 && x <= UINT_MAX;
    case VT_I8: return x >= LLONG_MIN && x <= LLONG_MAX;
    case VT_UI8: return x >= 0 && x <= static_cast<__int128>(ULLONG_MAX);
  }
  return false;
}

void put_int(VARIANT* r, VARTYPE vt, __int128 x) {
  r->vt = vt;
  switch (vt) {
    case VT_UI1: r->bVal = static_cast<unsigned char>(x); break;
    case VT_I1: r->cVal = static_cast<signed char>(x); break;
    case VT_I2: r->iVal = static_cast<short>(x); break;
    case VT_UI2: r->uiVal = static_cast<unsigned short>(x); break;
    case VT_INT: r->intVal = static_cast<int>(x); break;
    case VT_UI4: r->ulVal = static_cast<unsigned int>(x); break;
    case VT_UINT: r->uintVal = static_cast<unsigned int>(x); break;
    case VT_UI8: r->ullVal = static_cast<unsigned long long>(x); break;
    default: r->llVal = static_cast<long long>(x); break;  // I4 and I8: all 8 bytes
  }
}

void put_real(VARIANT* r, VARTYPE vt, double x) {
  r->vt = vt;
  if (vt == VT_R4)
    r->fltVal = static_cast<float>(x);
  else
    r->dblVal = x;
}

// An integer result: in the preferred type while it fits, else up the ladder
// from rank, past VT_I8 as VT_R8.
HRESULT store_int(VARIANT* r, VARTYPE preferred, int rank, __int128 x) {
  if (fits(preferred, x)) {
    put_int(r, preferred, x);
    return S_OK;
  }
  for (int k = rank < kUI1 ? kUI1 : rank; k <= kI8; ++k)
    if (fits(kLadder[k], x)) {
      put_int(r, kLadder[k], x);
      return S_OK;
    }
  put_real(r, VT_R8, static_cast<double>(x));
  return S_OK;
}

// A VT_R4 result beyond the single range becomes VT_R8; a VT_R8 result that
// overflows from finite operands is DISP_E_OVERFLOW.
HRESULT store_real(VARIANT* r, VARTYPE vt, double x, bool finite_operands) {
  if (vt == VT_R4 && __builtin_isfinite(x) && std::fabs(x) > FLT_MAX) vt = VT_R8;
  if (finite_operands && __builtin_isinf(x)) return DISP_E_OVERFLOW;
  put_real(r, vt, x);
  return S_OK;
}

// Dates run from 1 January 100 to the end of 31 December 9999; outside that a
// date result becomes VT_R8.
HRESULT store_date(VARIANT* r, double x, bool finite_operands) {
  if (x >= -657434.0 && x < 2958466.0) {
    put_real(r, VT_DATE, x);
    return S_OK;
  }
  return store_real(r, VT_R8, x, finite_operands);
}

// Half to even, the documented rounding of every integer conversion.
bool round_even(double x, long long* out) {
  if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) return false;
  double f = std::floor(x), diff = x - f;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
  if (!(f < 9223372036854775808.0)) return false;
  *out = static_cast<long long>(f);
  return true;
}

// ---- Arithmetic

bool both_finite(const Num& a, const Num& b) {
  return __builtin_isfinite(a.real()) && __builtin_isfinite(b.real());
}

// The type a same-type pair keeps; a mixed pair takes its ladder rung.
VARTYPE preferred_int(const Num& a, const Num& b, int rank) {
  VARTYPE own = a.kind == Num::Empty ? b.vt : b.kind == Num::Empty ? a.vt : a.vt == b.vt ? a.vt : 0;
  if (own && own != VT_BOOL && own != VT_EMPTY) return own;
  return kLadder[rank < kUI1 ? kI2 : rank];
}

HRESULT integer_op(Binary op, const Num& a, const Num& b, VARIANT* r) {
  int rank = a.rank > b.rank ? a.rank : b.rank;
  VARTYPE vt = preferred_int(a, b, rank);
  __int128 x = 0;
  switch (op) {
    case Binary::Add: x = a.i + b.i; break;
    case Binary::Sub: x = a.i - b.i; break;
    default:
      if (__builtin_mul_overflow(a.i, b.i, &x)) {
        put_real(r, VT_R8, static_cast<double>(a.i) * static_cast<double>(b.i));
        return S_OK;
      }
      break;
  }
  return store_int(r, vt, rank < kUI1 ? kI2 : rank, x);
}

double real_op(Binary op, double a, double b) {
  switch (op) {
    case Binary::Add: return a + b;
    case Binary::Sub: return a - b;
    case Binary::Mul: return a * b;
    default: return a / b;
  }
}

// Add, Sub, Mul, Div of two numbers read.
HRESULT arithmetic(Binary op, const Num& a, const Num& b, VARIANT* r) {
  bool finite = both_finite(a, b);
  if (op == Binary::Div) {
    if (b.real() == 0.0) return DISP_E_DIVBYZERO;
    // Byte, Integer and Single operands divide to a Single, others to a Double.
    auto small = [](const Num& n) { return n.rank <= kI2 || n.rank == kR4; };
    bool single = small(a) && small(b);
    return store_real(r, single ? VT_R4 : VT_R8, a.real() / b.real(), finite);
  }
  bool date_a = a.kind == Num::Date, date_b = b.kind == Num::Date;
  if ((date_a || date_b) && op != Binary::Mul) {
    double x = real_op(op, a.real(), b.real());
    if (op == Binary::Sub && date_a && date_b) return store_real(r, VT_R8, x, finite);
    return store_date(r, x, finite);
  }
  if (a.rank == kR8 || b.rank == kR8)
    return store_real(r, VT_R8, real_op(op, a.real(), b.real()), finite);
  if (a.rank == kR4 || b.rank == kR4) {
    // Single with Long (or wider) is computed as Double.
    const Num& other = a.rank == kR4 ? b : a;
    VARTYPE vt = other.rank >= kI4 && other.rank != kR4 ? VT_R8 : VT_R4;
    return store_real(r, vt, real_op(op, a.real(), b.real()), finite);
  }
  return integer_op(op, a, b, r);
}

// ---- Integer operators: Mod and the bitwise ones

// An operand read as a whole number: reals, dates and numeric text rounded
// half to even, ranked as I4 (Long); *hr DISP_E_OVERFLOW beyond 64 bits.
bool whole(const Num& n, Num* w, HRESULT* hr) {
  *w = n;
  if (n.kind == Num::Int || n.kind == Num::Empty) return true;
  long long x;
  if (!round_even(n.d, &x)) {
    *hr = DISP_E_OVERFLOW;
    return false;
  }
  w->kind = Num::Int;
  w->i = x;
  w->rank = kI4;
  w->vt = VT_I4;
  return true;
}

HRESULT integer_binary(Binary op, const Num& na, const Num& nb, VARIANT* r) {
  Num a, b;
  HRESULT hr = S_OK;
  if (!whole(na, &a, &hr) || !whole(nb, &b, &hr)) return hr;
  int rank = a.rank > b.rank ? a.rank : b.rank;
  VARTYPE vt = preferred_int(a, b, rank);
  if (rank < kUI1) rank = kI2;
  if (op == Binary::Mod) {
    if (b.i == 0) return DISP_E_DIVBYZERO;
    return store_int(r, vt, rank, a.i % b.i);  // 128 bits: no trap at -2^63 % -1
  }
  // Bitwise over 64 bits; an unsigned 64-bit value is taken by its bits.
  unsigned long long x = static_cast<unsigned long long>(a.i),
                     y = static_cast<unsigned long long>(b.i);
  unsigned long long z = op == Binary::And ? (x & y) : op == Binary::Or ? (x | y) : (x ^ y);
  if (a.vt == VT_BOOL && b.vt == VT_BOOL) {  // a Boolean with "True" or "False"
    put_bool(r, static_cast<long long>(z));
    return S_OK;
  }
  __int128 v = vt == VT_UI8 ? static_cast<__int128>(z) : static_cast<long long>(z);
  return store_int(r, vt, rank, v);
}

// And/Or with one Null: False And Null is False, True Or Null is True (for
// numbers: 0 And Null is 0, -1 Or Null is -1); anything else with Null is Null.
HRESULT logic_null(Binary op, const VARIANT* other, VARIANT* r) {
  Num n, w;
  HRESULT hr;
  if (other->vt != VT_NULL && op != Binary::Xor && read_logic(other, &n, &hr) &&
      whole(n, &w, &hr)) {
    if ((op == Binary::And && w.i == 0) || (op == Binary::Or && w.i == -1)) {
      if (w.vt == VT_BOOL) {
        put_bool(r, static_cast<long long>(w.i));
        return S_OK;
      }
      return store_int(r, w.kind == Num::Empty ? VARTYPE{VT_I2} : w.vt, w.rank, w.i);
    }
  }
  r->vt = VT_NULL;
  return S_OK;
}

// ---- Text

// The text VarCat joins: the conversion's, which in this profile has a text
// for every type VarCat takes, so VarCat and VT_BSTR agree.
HRESULT cat_text(const VARIANT* v, VARIANT* out) { return VariantChangeType(out, v, 0, VT_BSTR); }

// Types whose text the exact rules give.
bool exact_text_type(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR:
    case VT_EMPTY:
    case VT_I4:
    case VT_I8:
    case VT_BOOL:
    case VT_UI1:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_DISPATCH: return true;
  }
  return false;
}

bool known_cat_type(VARTYPE vt) {
  return exact_text_type(vt) || int_rank(vt) != kNone || vt == VT_R4;
}

bool cat(VARIANT* l, VARIANT* r, VARIANT* result, HRESULT* hr) {
  if (exact_text_type(l->vt) && exact_text_type(r->vt)) return false;
  if (!known_cat_type(l->vt) || !known_cat_type(r->vt)) return false;
  _variant_t a, b;
  if (FAILED(*hr = cat_text(l, &a)) || FAILED(*hr = cat_text(r, &b))) return true;
  *hr = VarCat(&a, &b, result);
  return true;
}

// ---- The exact rules' own pairs, left to them

// Mixed operands the exact arithmetic decides: a double with an empty value,
// a 64-bit integer, or text it reads as a number; two strings added.
bool exact_arith(Binary op, const VARIANT* l, const VARIANT* r) {
  if (op == Binary::Add && l->vt == VT_BSTR && r->vt == VT_BSTR) return true;
  if (l->vt != VT_R8 && r->vt != VT_R8) return false;
  const VARIANT* other = l->vt == VT_R8 ? r : l;
  double x;
  return other->vt == VT_EMPTY || other->vt == VT_I8 || other->vt == VT_R8 ||
         (other->vt == VT_BSTR && text_number(other, &x));
}

HRESULT null_result(VARIANT* r) {
  r->vt = VT_NULL;
  return S_OK;
}

HRESULT copy_text(const VARIANT* s, VARIANT* r) {
  BSTR b = SysAllocStringLen(s->bstrVal, SysStringLen(s->bstrVal));
  if (!b) return E_OUTOFMEMORY;
  r->vt = VT_BSTR;
  r->bstrVal = b;
  return S_OK;
}

HRESULT power(const Num& a, const Num& b, VARIANT* r) {
  double x = a.real(), y = b.real();
  if (x == 0.0 && y < 0.0) return DISP_E_DIVBYZERO;
  double z = std::pow(x, y);
  if (__builtin_isnan(z) && !__builtin_isnan(x) && !__builtin_isnan(y)) return E_INVALIDARG;
  return store_real(r, VT_R8, z, both_finite(a, b));
}

// ---- Comparison

template <class T>
HRESULT order(T a, T b) {
  return a < b ? VARCMP_LT : a > b ? VARCMP_GT : VARCMP_EQ;
}

// Lower case for the cased letters of Latin, Greek and Cyrillic: the letters
// ported text carries, and no locale consulted.
wchar_t fold(wchar_t c) {
  if ((c >= L'A' && c <= L'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
      (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
    return static_cast<wchar_t>(c + 0x20);
  if (c >= 0x400 && c <= 0x40F) return static_cast<wchar_t>(c + 0x50);
  if (c == 0x178) return 0xFF;
  // Latin Extended-A alternates capital and small letter.
  bool even_upper = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
  bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if ((even_upper && c % 2 == 0) || (odd_upper && c % 2 == 1)) return static_cast<wchar_t>(c + 1);
  return c;
}

// Case-blind order, otherwise as the exact rule orders text: code units as
// signed 32-bit numbers, whatever the signedness of wchar_t.
HRESULT text_order_nocase(const wchar_t* a, const wchar_t* b) {
  for (;; ++a, ++b) {
    wchar_t x = fold(*a), y = fold(*b);
    if (x != y || !x) return order(static_cast<int32_t>(x), static_cast<int32_t>(y));
  }
}

// The pairs the exact comparison converts and decides: one operand text, a
// double or a 64-bit integer (in that order of choice) and the other of a
// type it converts to that one. A date too far for text is not among them.
bool exact_compare(const VARIANT* l, const VARIANT* r) {
  static const VARTYPE kOrder[] = {VT_BSTR, VT_R8, VT_I8};
  for (VARTYPE t : kOrder) {
    if ((l->vt == t) == (r->vt == t)) {
      if (l->vt == t) return true;  // one type: the exact rule's or no rule at all
      continue;
    }
    const VARIANT* other = l->vt == t ? r : l;
    switch (t) {
      case VT_BSTR: {
        if (other->vt == VT_DATE) {
          _variant_t s;
          return SUCCEEDED(VariantChangeType(&s, other, 0, VT_BSTR));
        }
        return exact_text_type(other->vt);
      }
      case VT_R8: return other->vt == VT_EMPTY || other->vt == VT_I8;
      default: return other->vt == VT_EMPTY || other->vt == VT_I4 || other->vt == VT_UI1;
    }
  }
  return false;
}

// Two numbers by value; long double holds every 64-bit integer exactly.
HRESULT number_order(const Num& a, const Num& b) {
  if ((a.kind == Num::Int || a.kind == Num::Empty) && (b.kind == Num::Int || b.kind == Num::Empty))
    return order(a.i, b.i);
  auto wide = [](const Num& n) {
    return n.kind == Num::Int || n.kind == Num::Empty ? static_cast<long double>(n.i)
                                                      : static_cast<long double>(n.d);
  };
  return order(wide(a), wide(b));
}

// ---- Unary operators

// Abs, Int, Fix, Round of a number read: the operand's own type, Boolean and
// Empty as Integer, text as Double.
HRESULT unary_number(Unary op, const Num& n, int places, VARIANT* r) {
  if (n.kind == Num::Int || n.kind == Num::Empty) {
    VARTYPE vt = n.kind == Num::Empty || n.vt == VT_BOOL ? VARTYPE{VT_I2} : n.vt;
    __int128 x = op == Unary::Abs && n.i < 0 ? -n.i : n.i;
    return store_int(r, vt, n.rank < kUI1 ? kI2 : n.rank, x);
  }
  double x = n.d;
  switch (op) {
    case Unary::Abs: x = std::fabs(x); break;
    case Unary::Int: x = std::floor(x); break;
    case Unary::Fix: x = std::trunc(x); break;
    default: {
      // Half to even at the given decimal place; whole at that scale already
      // (or too far scaled) stays as it is.
      double scaled = x;
      for (int k = 0; k < places && __builtin_isfinite(scaled) && scaled != 0.0; ++k)
        scaled *= 10.0;
      if (!(std::fabs(scaled) < 4503599627370496.0)) break;
      long long w = 0;
      if (!round_even(scaled, &w)) break;
      double y = static_cast<double>(w);
      for (int k = 0; k < places && y != 0.0; ++k) y /= 10.0;
      x = y;
      break;
    }
  }
  if (n.kind == Num::Date) {
    put_real(r, VT_DATE, x);
    return S_OK;
  }
  put_real(r, n.rank == kR4 ? VT_R4 : VT_R8, x);
  return S_OK;
}

// Not: each integer type complemented in its own width, Empty as Integer 0,
// reals, dates and numeric text rounded to a Long first.
HRESULT complement(const Num& n, VARIANT* r) {
  Num w;
  HRESULT hr = S_OK;
  if (!whole(n, &w, &hr)) return hr;
  switch (w.vt) {
    case VT_BOOL: put_bool(r, ~static_cast<long long>(w.i)); return S_OK;
    case VT_UI1: return store_int(r, VT_UI1, kUI1, 0xFF ^ w.i);
    case VT_UI2: return store_int(r, VT_UI2, kI4, 0xFFFF ^ w.i);
    case VT_UI4:
    case VT_UINT: return store_int(r, w.vt, kI8, 0xFFFFFFFFll ^ w.i);
    case VT_UI8: return store_int(r, VT_UI8, kI8, ~static_cast<unsigned long long>(w.i));
  }
  VARTYPE vt = w.kind == Num::Empty ? VARTYPE{VT_I2} : w.vt;
  return store_int(r, vt, w.rank < kUI1 ? kI2 : w.rank, ~w.i);
}

}  // namespace

bool flagged_compare(VARIANT* left, VARIANT* right, unsigned int, unsigned int flags, HRESULT* hr) {
  // Only the case flag changes an answer; text meets text, or the text of a
  // value the exact rule would write.
  if (!(flags & NORM_IGNORECASE) || is_ref(left) || is_ref(right)) return false;
  if (left->vt != VT_BSTR && right->vt != VT_BSTR) return false;
  const VARIANT* other = left->vt == VT_BSTR ? right : left;
  if (!exact_text_type(other->vt) || other->vt == VT_DISPATCH) return false;
  _variant_t text;
  if (other->vt != VT_BSTR && FAILED(VariantChangeType(&text, other, 0, VT_BSTR))) return false;
  const VARIANT* a = left->vt == VT_BSTR ? left : &text;
  const VARIANT* b = right->vt == VT_BSTR ? right : &text;
  *hr = text_order_nocase(text_of(a), text_of(b));
  return true;
}

bool missing_compare(VARIANT* left, VARIANT* right, HRESULT* hr) {
  if (is_ref(left) || is_ref(right) || exact_compare(left, right)) return false;
  if (left->vt == VT_NULL || right->vt == VT_NULL) {
    *hr = VARCMP_NULL;
    return true;
  }
  // A number against text is the smaller.
  if (left->vt == VT_BSTR || right->vt == VT_BSTR) {
    Num n;
    HRESULT got;
    const VARIANT* other = left->vt == VT_BSTR ? right : left;
    if (other->vt == VT_BSTR || !read(other, &n, &got)) return false;
    *hr = left->vt == VT_BSTR ? VARCMP_GT : VARCMP_LT;
    return true;
  }
  Num a, b;
  HRESULT got;
  if (!read(left, &a, &got) || !read(right, &b, &got)) return false;
  *hr = number_order(a, b);
  return true;
}

bool missing_binary(Binary op, VARIANT* left, VARIANT* right, VARIANT* result, HRESULT* hr) {
  if (is_ref(left) || is_ref(right)) return false;
  if (op == Binary::Cat) return cat(left, right, result, hr);
  if (op <= Binary::Div && exact_arith(op, left, right)) return false;
  bool logic = op == Binary::And || op == Binary::Or || op == Binary::Xor;
  bool null_l = left->vt == VT_NULL, null_r = right->vt == VT_NULL;
  if (null_l || null_r) {
    const VARIANT* other = null_l ? right : left;
    Num n;
    HRESULT got;
    if (other->vt != VT_NULL && !read(other, &n, &got) && got == S_FALSE) return false;
    *hr = logic ? logic_null(op, other, result) : null_result(result);
    return true;
  }
  // Empty added to text is the text.
  if (op == Binary::Add && (left->vt == VT_EMPTY || right->vt == VT_EMPTY) &&
      (left->vt == VT_BSTR || right->vt == VT_BSTR)) {
    *hr = copy_text(left->vt == VT_BSTR ? left : right, result);
    return true;
  }
  Num a, b;
  HRESULT got;
  auto reader = logic ? read_logic : read;
  if (!reader(left, &a, &got) || !reader(right, &b, &got)) {
    if (got == S_FALSE) return false;
    *hr = got;
    return true;
  }
  if (op == Binary::Pow)
    *hr = power(a, b, result);
  else if (op == Binary::Mod || logic)
    *hr = integer_binary(op, a, b, result);
  else
    *hr = arithmetic(op, a, b, result);
  return true;
}

bool missing_unary(Unary op, VARIANT* operand, int places, VARIANT* result, HRESULT* hr) {
  if (is_ref(operand)) return false;
  if (operand->vt == VT_NULL) {
    *hr = null_result(result);
    return true;
  }
  Num n;
  HRESULT got;
  if (!(op == Unary::Not ? read_logic : read)(operand, &n, &got)) {
    if (got == S_FALSE) return false;
    *hr = got;
    return true;
  }
  if (op == Unary::Round && places < 0) {
    *hr = E_INVALIDARG;
    return true;
  }
  *hr = op == Unary::Not ? complement(n, result) : unary_number(op, n, places, result);
  return true;
}

}  // namespace vevor_porting
