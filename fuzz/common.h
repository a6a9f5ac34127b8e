// Shared by the fuzz targets: a reader that turns fuzz input into values, and
// the VARIANTs built from it (numbers, strings, objects, arrays, references),
// each released again by the target.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/support/stub_dispatch.h"
#include "vevor.h"

namespace fuzz {

// Fails loudly: libFuzzer records the input that led here.
#define FUZZ_CHECK(cond)                                                       \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                                 \
    }                                                                          \
  } while (0)

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  template <class T>
  T raw() {
    T v;
    std::memset(&v, 0, sizeof v);
    size_t n = left() < sizeof v ? left() : sizeof v;
    std::memcpy(&v, p_, n);
    p_ += n;
    return v;
  }
  // Wide text of at most max characters: ASCII-heavy so the parsers get past
  // their first character, with any 32-bit value now and then.
  std::wstring text(size_t max) {
    size_t n = byte() % (max + 1);
    std::wstring s;
    for (size_t i = 0; i < n && !empty(); ++i) {
      uint8_t b = byte();
      wchar_t c;
      if (b < 0xF0)
        c = static_cast<wchar_t>(b & 0x7F);
      else if (b < 0xFC)
        c = static_cast<wchar_t>(raw<uint16_t>());
      else
        c = static_cast<wchar_t>(raw<int32_t>());
      s.push_back(c);
    }
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// The value types worth reaching, and now and then any 16-bit code.
inline VARTYPE pick_vt(Reader& in) {
  static const VARTYPE kTypes[] = {VT_EMPTY,
                                   VT_NULL,
                                   VT_I4,
                                   VT_R8,
                                   VT_DATE,
                                   VT_BSTR,
                                   VT_DISPATCH,
                                   VT_BOOL,
                                   VT_VARIANT,
                                   VT_UI1,
                                   VT_I8,
                                   VT_UI8,
                                   VT_ARRAY | VT_VARIANT,
                                   VT_BYREF | VT_VARIANT};
  uint8_t b = in.byte();
  if (b < 240) return kTypes[b % (sizeof kTypes / sizeof kTypes[0])];
  return in.raw<VARTYPE>();
}

// A decoded value. Everything it owns is released by VariantClear, except the
// target of a VT_BYREF|VT_VARIANT, kept in `referent` and cleared with it.
struct Value {
  VARIANT v{};
  VARIANT* referent = nullptr;
  ~Value() {
    VariantClear(&v);
    if (referent) {
      VariantClear(referent);
      delete referent;
    }
  }
};

void decode(Reader& in, VARIANT* out, VARIANT** referent, int depth);

inline void decode_plain(Reader& in, VARIANT* out, int depth) {
  VARIANT* ignored = nullptr;
  decode(in, out, &ignored, depth);
  if (ignored) {  // no references below the top level
    VariantClear(ignored);
    delete ignored;
    VariantClear(out);
  }
}

inline void decode(Reader& in, VARIANT* out, VARIANT** referent, int depth) {
  VariantInit(out);
  VARTYPE vt = pick_vt(in);
  out->vt = vt;
  out->llVal = in.raw<long long>();
  if (vt == VT_BSTR) {
    std::wstring s = in.text(24);
    // Embedded 0 characters are kept: the stored length counts.
    out->bstrVal = (in.byte() & 7) == 0
                       ? nullptr
                       : SysAllocStringLen(s.data(), static_cast<unsigned>(s.size()));
  } else if (vt == VT_DISPATCH) {
    // An object whose default member returns a value decoded with it, or
    // fails; it goes when the last reference does.
    host::StubDispatch* o = new host::StubDispatch;
    o->heap = true;
    if ((in.byte() & 3) == 0) o->answer_hr = static_cast<HRESULT>(0x80020009u);
    if (depth < 2) decode_plain(in, &o->answer, depth + 1);
    out->pdispVal = o;
  } else if (vt == (VT_ARRAY | VT_VARIANT) || (vt & VT_ARRAY && !(vt & VT_BYREF))) {
    if (depth >= 2) {
      out->vt = VT_EMPTY;
      return;
    }
    SAFEARRAYBOUND b;
    std::memset(&b, 0, sizeof b);
    b.cElements = in.byte() % 4;
    b.lLbound = in.raw<int8_t>();
    SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 1, &b);
    FUZZ_CHECK(sa);
    VARIANT* el = static_cast<VARIANT*>(sa->pvData);
    for (unsigned i = 0; i < b.cElements; ++i) decode_plain(in, &el[i], depth + 1);
    out->parray = sa;
  } else if (vt == (VT_BYREF | VT_VARIANT)) {
    if (depth > 0) {
      out->vt = VT_EMPTY;
      return;
    }
    VARIANT* target = new VARIANT;
    decode_plain(in, target, depth + 1);
    *referent = target;
    out->pvarVal = target;
  }
  // Any other by-reference value owns nothing and must never be followed, so
  // its pointer stays the raw bytes it was decoded from.
}

inline void decode(Reader& in, Value* v) { decode(in, &v->v, &v->referent, 0); }

// Deep text of what a value holds, to tell that an operand did not change.
inline std::string fingerprint(const VARIANT* v, int depth = 0) {
  std::string s(reinterpret_cast<const char*>(v), sizeof *v);
  if (depth > 3) return s;
  if (v->vt == VT_BSTR && v->bstrVal)
    s.append(reinterpret_cast<const char*>(v->bstrVal), 4 * (SysStringLen(v->bstrVal) + 1));
  else if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal)
    s += fingerprint(v->pvarVal, depth + 1);
  else if ((v->vt & VT_ARRAY) && !(v->vt & VT_BYREF) && v->parray) {
    const SAFEARRAY* sa = v->parray;
    s.append(reinterpret_cast<const char*>(sa), 40 + 16 * sa->cDims);
    const VARIANT* el = static_cast<const VARIANT*>(sa->pvData);
    for (unsigned i = 0; i < sa->cbElements / 16; ++i) s += fingerprint(&el[i], depth + 1);
  }
  return s;
}

// Reports of unsupported cases go to stdout; the fuzzers have no use for them.
inline void quiet_stdout() {
  if (!freopen("/dev/null", "w", stdout)) abort();
}

}  // namespace fuzz
