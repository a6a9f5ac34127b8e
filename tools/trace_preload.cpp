// Preloaded by `quire trace` into the program it runs: wraps the runtime's
// activation functions and the operations that write not-implemented lines,
// calls the real ones, and for each failure appends one record line to the
// file named by QUIRE_TRACE_FILE. Bad input is the runtime's to judge: every
// argument goes on unchanged, and the record only reads what the call read.
// Without QUIRE_TRACE_FILE, or when the file cannot be opened, nothing is
// recorded; the program's own streams are never written.
//
// A record is tab-separated, each field with bytes below 0x20 and '\' as
// \xNN:  activation FUNCTION NAME REGISTRY HRESULT MODULE OFFSET
//        report KEY MODULE OFFSET
// REGISTRY is "-" when unset, "=VALUE" when set.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vevor.h"

namespace {

// Calls made from inside a wrapped call (CoGetObject resolving its ProgID)
// are the runtime's, not the program's: only the outermost is recorded.
thread_local int t_depth = 0;

struct Nested {
  Nested() { ++t_depth; }
  ~Nested() { --t_depth; }
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;
  bool outermost() const { return t_depth == 1; }
};

void escape_into(std::string* out, const char* s, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '\\') {
      *out += "\\x";
      *out += kHex[c >> 4];
      *out += kHex[c & 15];
    } else {
      *out += static_cast<char>(c);
    }
  }
}

void field(std::string* out, const std::string& s) {
  *out += '\t';
  escape_into(out, s.data(), s.size());
}

std::string utf8(const wchar_t* s) {
  if (!s) return "(null)";
  std::string out;
  for (; *s; ++s) {
    char buf[MB_LEN_MAX];
    unsigned c = static_cast<unsigned>(*s);
    if (c > 0x10FFFF) c = '?';
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    for (int k = n - 1; k > 0; --k) {
      buf[k] = static_cast<char>(0x80 | (c & 0x3F));
      c >>= 6;
    }
    buf[0] = static_cast<char>((n == 2 ? 0xC0 : n == 3 ? 0xE0 : 0xF0) | c);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string brace(const GUID& g) {
  char buf[40];
  snprintf(buf, sizeof buf, "{%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX}",
           g.Data1 & 0xFFFFFFFFul, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
           g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// The module holding the return address, and the address's offset in it.
void call_site(std::string* out, const void* ret) {
  Dl_info info;
  std::string module;
  uintptr_t base = 0;
  if (dladdr(ret, &info) && info.dli_fbase) {
    base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    if (info.dli_fname) module = info.dli_fname;
  }
  // The main program's name comes back empty or as it was typed.
  if (base && (module.empty() || module[0] != '/')) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) module.assign(buf, static_cast<size_t>(n));
  }
  char offset[32];
  snprintf(offset, sizeof offset, "0x%lx",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ret) - base));
  field(out, module.empty() ? "?" : module);
  field(out, offset);
}

// One write of the whole line to a file opened for appending: records from
// threads and child processes stay whole. errno is the program's, kept.
void append(const std::string& line) {
  int saved = errno;
  const char* path = getenv("QUIRE_TRACE_FILE");
  int fd = path ? open(path, O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
  if (fd >= 0) {
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
  }
  errno = saved;
}

void record_activation(const char* function, const std::string& name, HRESULT hr, const void* ret) {
  std::string line = "activation";
  field(&line, function);
  field(&line, name);
  const char* registry = getenv("REGISTRY");
  field(&line, registry ? std::string("=") + registry : std::string("-"));
  char code[16];
  snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  field(&line, code);
  call_site(&line, ret);
  append(line + "\n");
}

// The key the runtime's report line gives: "VarAdd (vt:8->20)". The types
// are the ones the runtime reads, one VT_BYREF|VT_VARIANT unwrapped.
int vt_of(const VARIANT* v) {
  if (!v) return -1;
  if (v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
  return v ? v->vt : -1;
}

void record_report(const char* op, int vt1, int vt2, const void* ret) {
  char key[96];
  if (vt1 >= 0 && vt2 >= 0)
    snprintf(key, sizeof key, "%s (vt:%d->%d)", op, vt1, vt2);
  else if (vt1 >= 0)
    snprintf(key, sizeof key, "%s (vt:%d)", op, vt1);
  else
    snprintf(key, sizeof key, "%s", op);
  std::string line = "report";
  field(&line, key);
  call_site(&line, ret);
  append(line + "\n");
}

// The codes a call returns when it wrote a not-implemented line.
bool reported(HRESULT hr) { return hr == E_NOTIMPL || hr == E_INVALIDARG; }

template <typename Fn>
Fn next(const char* mangled) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, mangled));
}

}  // namespace

// ---- Activation

HRESULT CLSIDFromProgID(const wchar_t* progid, GUID* clsid) {
  static auto real = next<HRESULT (*)(const wchar_t*, GUID*)>("_Z15CLSIDFromProgIDPKwP4GUID");
  if (!real) return E_FAIL;
  Nested depth;
  HRESULT hr = real(progid, clsid);
  if (FAILED(hr) && depth.outermost())
    record_activation("CLSIDFromProgID", utf8(progid), hr, __builtin_return_address(0));
  return hr;
}

HRESULT CoCreateInstance(const GUID& rclsid, IUnknown* outer, unsigned int clsctx, const GUID& riid,
                         void** ppv) {
  static auto real = next<HRESULT (*)(const GUID&, IUnknown*, unsigned int, const GUID&, void**)>(
      "_Z16CoCreateInstanceRK4GUIDP8IUnknownjS1_PPv");
  if (!real) return E_FAIL;
  Nested depth;
  HRESULT hr = real(rclsid, outer, clsctx, riid, ppv);
  if (FAILED(hr) && depth.outermost())
    record_activation("CoCreateInstance", brace(rclsid), hr, __builtin_return_address(0));
  return hr;
}

HRESULT CoGetObject(const wchar_t* name, BIND_OPTS* bind, const GUID& riid, void** ppv) {
  static auto real = next<HRESULT (*)(const wchar_t*, BIND_OPTS*, const GUID&, void**)>(
      "_Z11CoGetObjectPKwP9BIND_OPTSRK4GUIDPPv");
  if (!real) return E_FAIL;
  Nested depth;
  HRESULT hr = real(name, bind, riid, ppv);
  if (FAILED(hr) && depth.outermost())
    record_activation("CoGetObject", utf8(name), hr, __builtin_return_address(0));
  return hr;
}

// ---- Operations that report

HRESULT CLSIDFromString(const wchar_t* text, GUID* clsid) {
  static auto real = next<HRESULT (*)(const wchar_t*, GUID*)>("_Z15CLSIDFromStringPKwP4GUID");
  if (!real) return E_FAIL;
  Nested depth;
  HRESULT hr = real(text, clsid);
  if (reported(hr) && depth.outermost())
    record_report("CLSIDFromString", -1, -1, __builtin_return_address(0));
  return hr;
}

HRESULT VariantChangeType(VARIANT* dst, VARIANT const* src, unsigned short flags,
                          unsigned short vt) {
  static auto real = next<HRESULT (*)(VARIANT*, VARIANT const*, unsigned short, unsigned short)>(
      "_Z17VariantChangeTypeP7VARIANTPKS_tt");
  if (!real) return E_FAIL;
  Nested depth;
  int from = vt_of(src);
  HRESULT hr = real(dst, src, flags, vt);
  if (reported(hr) && depth.outermost())
    record_report("VariantChangeType", from, vt, __builtin_return_address(0));
  return hr;
}

HRESULT VarCmp(VARIANT* left, VARIANT* right, unsigned int lcid, unsigned int flags) {
  static auto real =
      next<HRESULT (*)(VARIANT*, VARIANT*, unsigned int, unsigned int)>("_Z6VarCmpP7VARIANTS0_jj");
  if (!real) return E_FAIL;
  Nested depth;
  int l = vt_of(left), r = vt_of(right);
  HRESULT hr = real(left, right, lcid, flags);
  if (reported(hr) && depth.outermost()) record_report("VarCmp", l, r, __builtin_return_address(0));
  return hr;
}

HRESULT VarRound(VARIANT* operand, int places, VARIANT* result) {
  static auto real = next<HRESULT (*)(VARIANT*, int, VARIANT*)>("_Z8VarRoundP7VARIANTiS0_");
  if (!real) return E_FAIL;
  Nested depth;
  int vt = vt_of(operand);
  HRESULT hr = real(operand, places, result);
  if (reported(hr) && depth.outermost())
    record_report("VarRound", vt, -1, __builtin_return_address(0));
  return hr;
}

// The operands' types are read before the call: the result may be one of them.
#define QUIRE_TRACE_BINARY(NAME, MANGLED)                                        \
  HRESULT NAME(VARIANT* left, VARIANT* right, VARIANT* result) {                 \
    static auto real = next<HRESULT (*)(VARIANT*, VARIANT*, VARIANT*)>(MANGLED); \
    if (!real) return E_FAIL;                                                    \
    Nested depth;                                                                \
    int l = vt_of(left), r = vt_of(right);                                       \
    HRESULT hr = real(left, right, result);                                      \
    if (reported(hr) && depth.outermost())                                       \
      record_report(#NAME, l, r, __builtin_return_address(0));                   \
    return hr;                                                                   \
  }
#define QUIRE_TRACE_UNARY(NAME, MANGLED)                               \
  HRESULT NAME(VARIANT* operand, VARIANT* result) {                    \
    static auto real = next<HRESULT (*)(VARIANT*, VARIANT*)>(MANGLED); \
    if (!real) return E_FAIL;                                          \
    Nested depth;                                                      \
    int vt = vt_of(operand);                                           \
    HRESULT hr = real(operand, result);                                \
    if (reported(hr) && depth.outermost())                             \
      record_report(#NAME, vt, -1, __builtin_return_address(0));       \
    return hr;                                                         \
  }

QUIRE_TRACE_BINARY(VarAdd, "_Z6VarAddP7VARIANTS0_S0_")
QUIRE_TRACE_BINARY(VarSub, "_Z6VarSubP7VARIANTS0_S0_")
QUIRE_TRACE_BINARY(VarMul, "_Z6VarMulP7VARIANTS0_S0_")
QUIRE_TRACE_BINARY(VarDiv, "_Z6VarDivP7VARIANTS0_S0_")
QUIRE_TRACE_BINARY(VarMod, "_Z6VarModP7VARIANTS0_S0_")
QUIRE_TRACE_BINARY(VarPow, "_Z6VarPowP7VARIANTS0_S0_")
QUIRE_TRACE_BINARY(VarCat, "_Z6VarCatP7VARIANTS0_S0_")
QUIRE_TRACE_BINARY(VarAnd, "_Z6VarAndP7VARIANTS0_S0_")
QUIRE_TRACE_BINARY(VarOr, "_Z5VarOrP7VARIANTS0_S0_")
QUIRE_TRACE_BINARY(VarXor, "_Z6VarXorP7VARIANTS0_S0_")
QUIRE_TRACE_UNARY(VarNot, "_Z6VarNotP7VARIANTS0_")
QUIRE_TRACE_UNARY(VarInt, "_Z6VarIntP7VARIANTS0_")
QUIRE_TRACE_UNARY(VarFix, "_Z6VarFixP7VARIANTS0_")
QUIRE_TRACE_UNARY(VarAbs, "_Z6VarAbsP7VARIANTS0_")
