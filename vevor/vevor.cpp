// vevor: the automation runtime.
//
// Bad input policy: every value a host's user can influence (text, numbers,
// dates, class-id files, registry names) is handled without undefined
// behaviour; a null pointer where a value is required gives E_INVALIDARG and
// writes nothing, except a null out-pointer of activation (E_POINTER, nothing
// loaded or called) and a null source text of the UTF-8 conversions (0).
// Unsupported type combinations write one report line to stdout and fail.
// Destinations are untouched on failure unless noted.
#include "vevor.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "array_scan.h"
#include "decimal.h"
#include "porting.h"
#include "report.h"
#include "six_digits.h"
#include "utf8/convert.h"

namespace {

const char kFile[] = "vevor.cpp";

const double kTwo63 = 9223372036854775808.0;

// A double turned into a 64-bit integer: out of range or NaN gives -2^63.
long long to_i8(double x) {
  if (!(x >= -kTwo63 && x < kTwo63)) return LLONG_MIN;
  return static_cast<long long>(x);
}

}  // namespace

// ---- Reports

namespace vevor_detail {

namespace {

// A report line assembled in a stack buffer and sent in as few writes as it
// takes: to stdout's file descriptor while nothing has oriented the stream
// (so its orientation stays the host's choice), else through the
// byte-oriented stream itself, in order with the host's text. No heap is
// used, so a name of any length comes out whole and no allocation can fail.
class ReportLine {
 public:
  explicit ReportLine(bool to_fd) : to_fd_(to_fd) {}
  ~ReportLine() { flush(); }

  void put(const char* s, size_t n) {
    if (n > sizeof buf_ - len_) flush();
    if (n > sizeof buf_) {
      emit(s, n);
      return;
    }
    memcpy(buf_ + len_, s, n);
    len_ += n;
  }
  void put(const char* s) { put(s, strlen(s)); }

  // wchar_utf8 encodes each character on its own, so converting the name a
  // piece at a time gives exactly the bytes of converting it whole.
  void put_utf8(const wchar_t* name) {
    const size_t kChars = 64;
    wchar_t piece[kChars + 1];
    char bytes[4 * kChars + 1];
    while (*name) {
      size_t n = 0;
      while (n < kChars && name[n]) {
        piece[n] = name[n];
        ++n;
      }
      piece[n] = 0;
      name += n;
      put(bytes, wchar_utf8(bytes, sizeof bytes, piece) - 1);
    }
  }

 private:
  void flush() {
    emit(buf_, len_);
    len_ = 0;
  }
  void emit(const char* s, size_t n) {
    if (!to_fd_) {
      fwrite(s, 1, n, stdout);
      return;
    }
    const int fd = fileno(stdout);
    while (n > 0) {
      const ssize_t w = write(fd, s, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;  // a closed or full descriptor loses the line, as a stream would
      s += w;
      n -= static_cast<size_t>(w);
    }
  }

  bool to_fd_;
  size_t len_ = 0;
  char buf_[512];
};

}  // namespace

// A wide stdout gets wprintf. A byte-oriented one gets the line as UTF-8
// through the stream. An unoriented one is flushed and gets the bytes on its
// descriptor: wprintf would orient it to wide for good, and glibc then drops
// every printf, puts and std::cout line the host writes after.
void report(const char* op, const char* file, int line, const wchar_t* name, int vt1, int vt2) {
  const int orientation = fwide(stdout, 0);
  if (orientation > 0) {
    if (name)
      wprintf(L"###%s: Implement here '%s' line %d. (%ls)\n", op, file, line, name);
    else if (vt2 >= 0)
      wprintf(L"###%s: Implement here '%s' line %d. (vt:%d->%d)\n", op, file, line, vt1, vt2);
    else if (vt1 >= 0)
      wprintf(L"###%s: Implement here '%s' line %d. (vt:%d)\n", op, file, line, vt1);
    else
      wprintf(L"###%s: Implement here '%s' line %d.\n", op, file, line);
    return;
  }
  if (orientation == 0) fflush(stdout);
  ReportLine out(orientation == 0);
  char num[48];
  out.put("###");
  out.put(op);
  out.put(": Implement here '");
  out.put(file);
  snprintf(num, sizeof num, "' line %d.", line);
  out.put(num);
  if (name) {
    out.put(" (");
    out.put_utf8(name);
    out.put(")");
  } else if (vt2 >= 0) {
    snprintf(num, sizeof num, " (vt:%d->%d)", vt1, vt2);
    out.put(num);
  } else if (vt1 >= 0) {
    snprintf(num, sizeof num, " (vt:%d)", vt1);
    out.put(num);
  }
  out.put("\n");
}

}  // namespace vevor_detail

using vevor_detail::report;

namespace {

// One level of VT_BYREF|VT_VARIANT; null when the reference itself is null.
const VARIANT* unwrap(const VARIANT* v) {
  if (v->vt == (VT_BYREF | VT_VARIANT)) return v->pvarVal;
  return v;
}

VARIANT* unwrap(VARIANT* v) {
  if (v->vt == (VT_BYREF | VT_VARIANT)) return v->pvarVal;
  return v;
}

// The two operands of an operator, each unwrapped one level; false when an
// operand or its referent is missing.
inline bool operands(VARIANT* left, VARIANT* right, VARIANT** l, VARIANT** r) {
  if (!left || !right) return false;
  *l = unwrap(left);
  *r = unwrap(right);
  return *l && *r;
}

}  // namespace

// ---- GUID constants

extern "C" {
const GUID CLSID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const GUID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const GUID IID_IClassFactory = {0x00000001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID IID_IDispatch = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID IID_IEnumVARIANT = {0x00020404, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}

// ---- Strings: an 8-byte character count in front of the characters

namespace {

// The characters of a new string of len characters, in a block with room for
// slots of them (len + 1 at least); null when there is no memory.
inline wchar_t* new_string(unsigned int len, size_t slots) {
  unsigned long* block =
      static_cast<unsigned long*>(malloc(sizeof(unsigned long) + sizeof(wchar_t) * slots));
  if (!block) return nullptr;
  block[0] = len;
  return reinterpret_cast<wchar_t*>(block + 1);
}

}  // namespace

BSTR SysAllocStringLen(wchar_t const* text, unsigned int len) {
  wchar_t* s = new_string(len, size_t{len} + 1);
  if (!s) return nullptr;
  if (text && len) memcpy(s, text, sizeof(wchar_t) * len);
  s[len] = 0;
  return s;
}

BSTR SysAllocString(wchar_t const* text) {
  if (!text) return nullptr;
  size_t len = wcslen(text);
  if (len > UINT_MAX) return nullptr;
  return SysAllocStringLen(text, static_cast<unsigned int>(len));
}

unsigned int SysStringLen(wchar_t* bstr) {
  if (!bstr) return 0;
  return static_cast<unsigned int>(reinterpret_cast<unsigned long*>(bstr)[-1]);
}

void SysFreeString(wchar_t* bstr) {
  if (bstr) free(reinterpret_cast<unsigned long*>(bstr) - 1);
}

// ---- UTF-8

namespace {

// The CPU path, chosen once: every conversion runs the loops of one path.
vevor_utf8::Path utf8_path() {
  static const vevor_utf8::Path path = vevor_utf8::best_path();
  return path;
}

}  // namespace

unsigned long wchar_utf8(char* dst, unsigned long size, wchar_t const* src) {
  using vevor_utf8::Path;
  if (!src) return 0;  // no text: below every real count, which holds the terminator
  switch (utf8_path()) {
#if VEVOR_X86_SIMD
    case Path::avx512: return vevor_utf8::narrow<Path::avx512>(dst, size, src);
    case Path::avx2: return vevor_utf8::narrow<Path::avx2>(dst, size, src);
    case Path::ssse3: return vevor_utf8::narrow<Path::ssse3>(dst, size, src);
    case Path::sse2: return vevor_utf8::narrow<Path::sse2>(dst, size, src);
#endif
    default: return vevor_utf8::portable::narrow(dst, size, src);
  }
}

unsigned long utf8_wchar(wchar_t* dst, unsigned long size, char const* src) {
  using vevor_utf8::Path;
  if (!src) return 0;  // as a broken sequence, with nothing written
  switch (utf8_path()) {
#if VEVOR_X86_SIMD
    case Path::avx512: return vevor_utf8::widen<Path::avx512>(dst, size, src);
    case Path::avx2: return vevor_utf8::widen<Path::avx2>(dst, size, src);
    case Path::ssse3: return vevor_utf8::widen<Path::ssse3>(dst, size, src);
    case Path::sse2: return vevor_utf8::widen<Path::sse2>(dst, size, src);
#endif
    default: return vevor_utf8::portable::widen(dst, size, src);
  }
}

// ---- Activation: the registry directory is the raw prefix REGISTRY

namespace {

// Formats dir + name + suffix into a 256-byte path; false when dir is null
// (REGISTRY unset) or the path does not fit (a cut path would name another
// file).
bool join_path(char (&path)[256], const char* dir, const char* name, const char* suffix) {
  if (!dir) return false;
  size_t a = strlen(dir), b = strlen(name), c = strlen(suffix);
  if (a + b + c >= sizeof path) return false;
  memcpy(path, dir, a);
  memcpy(path + a, name, b);
  memcpy(path + a + b, suffix, c + 1);
  return true;
}

bool registry_path(char (&path)[256], const char* name, const char* suffix) {
  return join_path(path, getenv("REGISTRY"), name, suffix);
}

// The module at path, as the loader gives it.
void* load_path(const char (&path)[256]) {
  // The loader answers a path it has loaded from its own list, without
  // touching the file again, and never unloads; so the last path this thread
  // loaded gives the same handle without the check below.
  static thread_local char last_path[256];
  static thread_local void* last_module;
  if (last_module && strcmp(path, last_path) == 0) return last_module;
  // The loader's open blocks on a FIFO; an existing path that is not a regular
  // file cannot be a module. A path that does not exist is left to the loader.
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
  void* module = dlopen(path, RTLD_LAZY);
  if (module) {
    memcpy(last_path, path, sizeof path);
    last_module = module;
  }
  return module;
}

}  // namespace

void* LoadLibraryW(wchar_t* name) {
  if (!name) return nullptr;
  char utf8[256];
  if (wchar_utf8(utf8, sizeof utf8, name) >= sizeof utf8) return nullptr;
  char path[256];
  if (!registry_path(path, utf8, strchr(utf8, '.') ? "" : ".so")) return nullptr;
  return load_path(path);
}

void* GetModuleHandleW(const wchar_t* name) {
  if (name) return nullptr;
  return dlopen(nullptr, RTLD_LAZY);
}

void* GetProcAddress(void* module, const char* name) {
  if (!module || !name) return nullptr;
  return dlsym(module, name);
}

HRESULT CLSIDFromProgID(const wchar_t* progid, GUID* clsid) {
  if (!progid || !clsid) return E_INVALIDARG;
  char utf8[256];
  // A cut name, or one with '/', would open another ProgID's file or leave the directory.
  if (wchar_utf8(utf8, sizeof utf8, progid) >= sizeof utf8) return CO_E_CLASSSTRING;
  if (strchr(utf8, '/')) return CO_E_CLASSSTRING;
  for (char* p = utf8; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) *p = static_cast<char>(toupper(c));
  }
  char path[256];
  if (!registry_path(path, utf8, ".clsid")) return CO_E_CLASSSTRING;
  // Opened without blocking and only read when it is a regular file: a FIFO
  // would wait forever for a writer, a directory or device has no class id.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return CO_E_CLASSSTRING;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return CO_E_CLASSSTRING;
  }
  FILE* f = fdopen(fd, "r");
  if (!f) {
    close(fd);
    return CO_E_CLASSSTRING;
  }
  int got = fscanf(f, "{%8lx-%4hx-%4hx-%2hhx%2hhx-%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx}", &clsid->Data1,
                   &clsid->Data2, &clsid->Data3, &clsid->Data4[0], &clsid->Data4[1],
                   &clsid->Data4[2], &clsid->Data4[3], &clsid->Data4[4], &clsid->Data4[5],
                   &clsid->Data4[6], &clsid->Data4[7]);
  fclose(f);
  return got == 11 ? S_OK : E_FAIL;
}

HRESULT CLSIDFromString(const wchar_t*, GUID*) {
  report("CLSIDFromString", kFile, __LINE__, nullptr, -1, -1);
  return E_NOTIMPL;
}

namespace {

// The brace form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in capital hex, as
// "%08X-%04hX-%04hX-%02hhX%02hhX-..." prints it, into 39 bytes: the module
// name, all ASCII, so its UTF-8 form is these bytes.
void brace_form(char* out, const GUID& g) {
  static const char kHex[] = "0123456789ABCDEF";
  char* p = out;
  auto hex = [&p](unsigned long v, int digits) {
    for (int i = digits - 1; i >= 0; --i) *p++ = kHex[(v >> (4 * i)) & 0xF];
  };
  *p++ = '{';
  hex(g.Data1 & 0xFFFFFFFFu, 8);
  *p++ = '-';
  hex(g.Data2, 4);
  *p++ = '-';
  hex(g.Data3, 4);
  *p++ = '-';
  hex(g.Data4[0], 2);
  hex(g.Data4[1], 2);
  *p++ = '-';
  for (int i = 2; i < 8; ++i) hex(g.Data4[i], 2);
  *p++ = '}';
  *p = 0;
}

}  // namespace

namespace {

typedef HRESULT (*GetClassObject)(GUID const&, GUID const&, void**);

// The longest REGISTRY value that leaves room in a path for a class module's
// name (38 bytes) and ".so"; a longer one names no module.
const size_t kRegistryMost = 255 - 38 - 3;

// The class-object entry points this thread found, by the REGISTRY value and
// the CLSID's brace form that led to them. A module is never unloaded and the
// loader answers a path it has loaded from its own list, so an entry gives
// what the long road would; only a road that ended in a factory is kept.
struct FoundClass {
  GetClassObject get;  // null: the slot is free
  uint32_t data1;      // the low 32 bits, the only ones the brace form shows
  uint16_t data2, data3;
  unsigned char data4[8];
  char registry[kRegistryMost + 1];
};

const int kFoundClasses = 4;

struct ActivationMemory {
  FoundClass found[kFoundClasses];
  unsigned next;
};

thread_local ActivationMemory t_memory;

inline bool same_class(const FoundClass& f, const GUID& g) {
  // The eight bytes as one word: a memcmp of them is a library call.
  uint64_t a, b;
  memcpy(&a, f.data4, sizeof a);
  memcpy(&b, g.Data4, sizeof b);
  return f.data1 == static_cast<uint32_t>(g.Data1) && f.data2 == g.Data2 && f.data3 == g.Data3 &&
         a == b;
}

GetClassObject found_class(const ActivationMemory& m, const char* registry, const GUID& g) {
  for (const FoundClass& f : m.found)
    if (f.get && same_class(f, g) && strcmp(f.registry, registry) == 0) return f.get;
  return nullptr;
}

void remember_class(ActivationMemory& m, const char* registry, size_t len, const GUID& g,
                    GetClassObject get) {
  FoundClass& f = m.found[m.next++ % kFoundClasses];
  f.get = get;
  f.data1 = static_cast<uint32_t>(g.Data1);
  f.data2 = g.Data2;
  f.data3 = g.Data3;
  memcpy(f.data4, g.Data4, sizeof f.data4);
  memcpy(f.registry, registry, len + 1);
}

}  // namespace

namespace {

// The long road to a class's entry point: its module by path from the
// REGISTRY value, which is copied first, since the class module's own code
// may change the environment and what is remembered is keyed by exactly the
// value the path was built from. Out of line: its buffers and the loader
// calls would otherwise give every call their frame.
__attribute__((noinline)) HRESULT create_by_path(const char* value, const GUID& rclsid,
                                                 IUnknown* outer, const GUID& riid, void** ppv) {
  char registry[kRegistryMost + 1];
  const size_t len = strlen(value);
  if (len > kRegistryMost) return E_FAIL;  // the path would not fit
  memcpy(registry, value, len + 1);
  char name[39], path[256];
  brace_form(name, rclsid);
  if (!join_path(path, registry, name, ".so")) return E_FAIL;
  void* module = load_path(path);
  if (!module) return E_FAIL;
  GetClassObject get =
      reinterpret_cast<GetClassObject>(GetProcAddress(module, "DllGetClassObject"));
  if (!get) return E_FAIL;
  IClassFactory* factory = nullptr;
  HRESULT got = get(CLSID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  VEVOR_PORTING_AGAIN(refused_class, get, rclsid, reinterpret_cast<void**>(&factory), &got);
  if (FAILED(got)) return E_FAIL;
  if (!factory) return E_FAIL;
  remember_class(t_memory, registry, len, rclsid, get);
  HRESULT hr = factory->CreateInstance(outer, riid, ppv);
  factory->Release();
  return hr;
}

}  // namespace

HRESULT CoCreateInstance(const GUID& rclsid, IUnknown* outer, unsigned int, const GUID& riid,
                         void** ppv) {
  if (!ppv) return E_POINTER;
  // REGISTRY as getenv gives it, on every call. A value equal to a
  // remembered one is used before any class module code runs, and fits as
  // that one did.
  const char* value = getenv("REGISTRY");
  if (!value) return E_FAIL;
  GetClassObject get = found_class(t_memory, value, rclsid);
  if (!get) return create_by_path(value, rclsid, outer, riid, ppv);
  IClassFactory* factory = nullptr;
  HRESULT got = get(CLSID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  VEVOR_PORTING_AGAIN(refused_class, get, rclsid, reinterpret_cast<void**>(&factory), &got);
  if (FAILED(got)) return E_FAIL;
  if (!factory) return E_FAIL;
  HRESULT hr = factory->CreateInstance(outer, riid, ppv);
  factory->Release();
  return hr;
}

HRESULT CoGetObject(const wchar_t* name, BIND_OPTS*, const GUID& riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (!name || wcsncasecmp(name, L"new:", 4) != 0) return E_FAIL;
  const wchar_t* rest = name + 4;
  GUID clsid = CLSID_NULL;
  HRESULT hr = rest[0] == L'{' ? CLSIDFromString(rest, &clsid) : CLSIDFromProgID(rest, &clsid);
  if (FAILED(hr)) return E_FAIL;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
  return FAILED(hr) ? E_FAIL : hr;
}

HRESULT CoInitializeEx(void*, unsigned int) { return S_OK; }

void CoUninitialize() {}

// ---- VARIANT lifecycle

namespace {

// An array the VARIANT owns: VT_ARRAY without VT_BYREF.
inline bool owns_array(VARTYPE vt) { return (vt & VT_ARRAY) && !(vt & VT_BYREF); }

}  // namespace

void VariantInit(VARIANT* v) {
  if (v) memset(v, 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (v->vt == VT_DISPATCH) {
    if (v->pdispVal) v->pdispVal->Release();
  } else if (v->vt == VT_BSTR) {
    SysFreeString(v->bstrVal);
  } else if (owns_array(v->vt)) {
    SafeArrayDestroy(v->parray);
  }
  v->vt = VT_EMPTY;
  return S_OK;
}

// The copy is made before the destination is released, so a source that the
// destination owns (an element of its array) is still alive while it is read.
HRESULT VariantCopy(VARIANT* dst, VARIANT const* src) {
  if (!dst || !src) return E_INVALIDARG;
  if (dst == src) return S_OK;
  VARIANT copy = *src;
  if (src->vt == VT_DISPATCH) {
    if (src->pdispVal) src->pdispVal->AddRef();
  } else if (src->vt == VT_BSTR) {
    if (src->bstrVal) {
      copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!copy.bstrVal) {
        VariantClear(dst);
        return E_OUTOFMEMORY;
      }
    }
  } else if (owns_array(src->vt)) {
    // A foreign array (E_NOTIMPL) keeps the shared pointer of the byte copy.
    if (SafeArrayCopy(src->parray, &copy.parray) == E_OUTOFMEMORY) {
      VariantClear(dst);
      return E_OUTOFMEMORY;
    }
  }
  VariantClear(dst);
  *dst = copy;
  return S_OK;
}

// ---- SAFEARRAY: VARIANT elements only

namespace {

const unsigned long kMaxElements = 1ul << 28;

inline VARIANT* elements(SAFEARRAY* sa) { return static_cast<VARIANT*>(sa->pvData); }
inline SAFEARRAYBOUND* bounds(SAFEARRAY* sa) { return sa->rgsabound; }

inline size_t bounds_bytes(unsigned int cdims) { return sizeof(SAFEARRAYBOUND) * size_t{cdims}; }

// A descriptor of cdims bounds plus the closing zero bound, the one bound
// sizeof(SAFEARRAY) counts.
SAFEARRAY* new_descriptor(unsigned int cdims) {
  return static_cast<SAFEARRAY*>(malloc(sizeof(SAFEARRAY) + bounds_bytes(cdims)));
}

void close_bounds(SAFEARRAY* sa) {
  SAFEARRAYBOUND* closing = bounds(sa) + sa->cDims;
  closing->cElements = 0;
  closing->lLbound = 0;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(unsigned short vt, unsigned int cdims, SAFEARRAYBOUND* rgsabound) {
  if (vt != VT_VARIANT || cdims > 65535 || (cdims && !rgsabound)) return nullptr;
  // Held at the limit while multiplying (so 64 bits never wrap) and judged at
  // the end: an empty dimension anywhere makes the array empty, and legal.
  unsigned long count = cdims ? 1 : 0;
  for (unsigned int i = 0; i < cdims; ++i) {
    count *= rgsabound[i].cElements;
    if (count > kMaxElements) count = kMaxElements;
  }
  if (count >= kMaxElements) return nullptr;
  VARIANT* data = static_cast<VARIANT*>(malloc(count ? sizeof(VARIANT) * count : 1));
  if (!data) return nullptr;
  SAFEARRAY* sa = new_descriptor(cdims);
  if (!sa) {
    free(data);
    return nullptr;
  }
  for (unsigned long i = 0; i < count; ++i) VariantInit(&data[i]);
  sa->cDims = static_cast<unsigned short>(cdims);
  sa->fFeatures = FADF_VARIANT;
  sa->cbElements = static_cast<unsigned int>(sizeof(VARIANT) * count);
  sa->cLocks = 0;
  sa->pvData = data;
  if (cdims) memcpy(bounds(sa), rgsabound, bounds_bytes(cdims));
  close_bounds(sa);
  return sa;
}

namespace {

// A byte copy of an element made independent, as VariantCopy makes it: its
// own string, one more reference, its own array (a foreign one stays shared).
HRESULT own_copy(VARIANT* v) {
  if (v->vt == VT_DISPATCH) {
    if (v->pdispVal) v->pdispVal->AddRef();
  } else if (v->vt == VT_BSTR) {
    if (v->bstrVal) {
      BSTR b = SysAllocStringLen(v->bstrVal, SysStringLen(v->bstrVal));
      if (!b) return E_OUTOFMEMORY;
      v->bstrVal = b;
    }
  } else {
    SAFEARRAY* copy;
    HRESULT hr = SafeArrayCopy(v->parray, &copy);
    if (hr == E_OUTOFMEMORY) return hr;
    if (SUCCEEDED(hr)) v->parray = copy;
  }
  return S_OK;
}

}  // namespace

HRESULT SafeArrayDestroy(SAFEARRAY* sa) {
  if (!sa) return E_INVALIDARG;
  if (!(sa->fFeatures & FADF_VARIANT)) return E_NOTIMPL;
  unsigned int n = sa->cbElements / 16;
  VARIANT* v = elements(sa);
  for (unsigned int i = vevor_scan::next_owner(v, 0, n); i < n;
       i = vevor_scan::next_owner(v, i + 1, n))
    VariantClear(&v[i]);
  free(sa->pvData);
  free(sa);
  return S_OK;
}

// The block copied as bytes, and only the elements that own something given
// their own; on failure those already given theirs are released.
HRESULT SafeArrayCopy(SAFEARRAY* sa, SAFEARRAY** out) {
  if (!sa || !out) return E_INVALIDARG;
  if (!(sa->fFeatures & FADF_VARIANT)) return E_NOTIMPL;
  unsigned int n = sa->cbElements / 16;
  VARIANT* data = static_cast<VARIANT*>(malloc(n ? 16 * static_cast<size_t>(n) : 1));
  SAFEARRAY* copy = new_descriptor(sa->cDims);
  if (!data || !copy) {
    free(data);
    free(copy);
    return E_OUTOFMEMORY;
  }
  const VARIANT* from = elements(sa);
  for (unsigned int i = 0; i < n;) {
    i = vevor_scan::copy_plain(data, from, i, n);
    unsigned int end = i + vevor_scan::kBlock;
    if (n - i < vevor_scan::kBlock) {
      memcpy(data + i, from + i, 16 * static_cast<size_t>(n - i));
      end = n;
    }
    for (; i < end; ++i) {
      if (vevor_scan::owns_something(data[i].vt) && own_copy(&data[i]) == E_OUTOFMEMORY) {
        for (unsigned int j = vevor_scan::next_owner(data, 0, i); j < i;
             j = vevor_scan::next_owner(data, j + 1, i))
          VariantClear(&data[j]);
        free(data);
        free(copy);
        return E_OUTOFMEMORY;
      }
    }
  }
  copy->cDims = sa->cDims;
  copy->fFeatures = sa->fFeatures;
  copy->cbElements = sa->cbElements;
  copy->cLocks = 0;
  copy->pvData = data;
  if (sa->cDims) memcpy(bounds(copy), bounds(sa), 16 * static_cast<size_t>(sa->cDims));
  close_bounds(copy);
  *out = copy;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* sa, unsigned int dim, long* ubound) {
  if (!sa || !ubound) return E_INVALIDARG;
  if (dim - 1 >= sa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = bounds(sa)[dim - 1];
  // Unsigned so that a bound near the 64-bit limit wraps instead of overflowing.
  *ubound = static_cast<long>(static_cast<unsigned long>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* sa, unsigned int dim, long* lbound) {
  if (!sa || !lbound) return E_INVALIDARG;
  if (dim - 1 >= sa->cDims) return DISP_E_BADINDEX;
  *lbound = bounds(sa)[dim - 1].lLbound;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* sa, void** data) {
  if (!sa || !data) return E_INVALIDARG;
  *data = sa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* sa) { return sa ? S_OK : E_INVALIDARG; }

// ---- Serial dates: day numbers count from 1 March of year 0

namespace {

const double kDay0 = 693899.0;  // day number of 30 December 1899
// Past this many days the year no longer fits tm_year.
const double kMaxDayNumber = 549755813888.0;  // 2^39

}  // namespace

double tm_double(tm t) {
  // 64-bit throughout: within the calendar's range the values are those of
  // 32-bit arithmetic, and no field value can overflow.
  long long y = static_cast<long long>(t.tm_year) + 1900;
  long long m = static_cast<long long>(t.tm_mon) + 1;
  if (m < 3) {
    y -= 1;
    m += 12;
  }
  long long day = 365 * y + (y / 4 - y / 100 + y / 400) + (153 * m - 457) / 5 + t.tm_mday - 1;
  long long secs = 3600ll * t.tm_hour + 60ll * t.tm_min + t.tm_sec;
  return (static_cast<double>(day) + static_cast<double>(secs) / 86400.0) - kDay0;
}

// The time of day is rounded to the nearest second, carrying into the next
// day, so whole seconds encoded by tm_double come back whole. A serial date
// outside the calendar (NaN, infinite, before 1 March of year 0 or too far
// ahead for tm_year) gives a record of zeros with tm_mday 0 and tm_wday -1.
tm double_tm(double date) {
  tm t;
  memset(&t, 0, sizeof t);
  t.tm_wday = -1;
  double x = date + kDay0;
  if (!(x >= 0.0 && x < kMaxDayNumber)) return t;
  unsigned long long n = static_cast<unsigned long long>(x);
  long long s = llround((x - static_cast<double>(n)) * 86400.0);
  if (s >= 86400) {
    n += 1;
    s -= 86400;
  }
  unsigned long long q = n / 146097, r = n % 146097;
  unsigned long long h = r / 36524;
  if (h > 3) h = 3;
  r -= 36524 * h;
  unsigned long long f = r / 1461;
  r %= 1461;
  unsigned long long y = r / 365;
  if (y > 3) y = 3;
  unsigned long long d = r - 365 * y;
  long long year = static_cast<long long>(400 * q + 100 * h + 4 * f + y);
  long long month = static_cast<long long>((5 * d + 2) / 153 + 3);
  long long mday = static_cast<long long>(d) - (153 * month - 457) / 5 + 1;
  if (month > 12) {
    month -= 12;
    year += 1;
  }
  t.tm_year = static_cast<int>(year - 1900);
  t.tm_mon = static_cast<int>(month - 1);
  t.tm_mday = static_cast<int>(mday);
  t.tm_hour = static_cast<int>(s / 3600);
  t.tm_min = static_cast<int>((s % 3600) / 60);
  t.tm_sec = static_cast<int>(s % 60);
  t.tm_wday = static_cast<int>((n + 3) % 7);  // day number 0 was a Wednesday
  return t;
}

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// strptime stops reading a number before the digit that would take it out of
// range ("60" gives a minute of 6): a match that ends between two digits has
// cut a number short and reads a value the text does not hold.
bool cut_short(const char* buf, const char* end) {
  return end > buf && ascii_digit(end[-1]) && ascii_digit(end[0]);
}

}  // namespace

HRESULT VarDateFromStr(wchar_t const* text, [[maybe_unused]] unsigned int lcid,
                       [[maybe_unused]] unsigned int flags, double* date) {
  // The time of day alone is tried last, on 30 December 1899 (day 0). The
  // ISO form's T comes before the bare date, whose match would drop the time.
  static const char* const kForms[] = {"%Y/%m/%d %H:%M:%S", "%Y/%m/%d %H:%M", "%Y/%m/%d",
                                       "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M:%S",
                                       "%Y-%m-%dT%H:%M",    "%Y-%m-%d",       "%H:%M:%S"};
  const size_t kTimeAlone = sizeof kForms / sizeof kForms[0] - 1;
  if (!text || !date) return E_INVALIDARG;
  char buf[256];
  wchar_utf8(buf, sizeof buf, text);
  tm t;
  for (size_t i = 0; i <= kTimeAlone; ++i) {
    // Cleared before every attempt: a failed attempt's fields must not leak into the match.
    memset(&t, 0, sizeof t);
    const char* end = strptime(buf, kForms[i], &t);
    if (!end) continue;
    // The first form that matches decides, even when it refuses.
    if (cut_short(buf, end)) break;
    if (i == kTimeAlone) {
      t.tm_mday = 30;
      t.tm_mon = 11;
      t.tm_year = -1;
    }
    *date = tm_double(t);
    return S_OK;
  }
  VEVOR_PORTING(refused_date, text, lcid, flags, date);
  return E_INVALIDARG;
}

// ---- SYSTEMTIME

namespace {

// The calendar fields of t; the milliseconds are the caller's.
void tm_systemtime(const tm& t, unsigned short ms, SYSTEMTIME* st) {
  st->wYear = static_cast<unsigned short>(t.tm_year + 1900);
  st->wMonth = static_cast<unsigned short>(t.tm_mon + 1);
  st->wDayOfWeek = static_cast<unsigned short>(t.tm_wday);
  st->wDay = static_cast<unsigned short>(t.tm_mday);
  st->wHour = static_cast<unsigned short>(t.tm_hour);
  st->wMinute = static_cast<unsigned short>(t.tm_min);
  st->wSecond = static_cast<unsigned short>(t.tm_sec);
  st->wMilliseconds = ms;
}

}  // namespace

void GetLocalTime(SYSTEMTIME* st) {
  if (!st) return;
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm t;
  memset(&t, 0, sizeof t);
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &t);
  tm_systemtime(t, static_cast<unsigned short>(tv.tv_usec / 1000), st);
}

int SystemTimeToVariantTime(SYSTEMTIME* st, double* date) {
  if (!st || !date) return 0;
  tm t;
  memset(&t, 0, sizeof t);
  t.tm_year = st->wYear - 1900;
  t.tm_mon = st->wMonth - 1;
  t.tm_mday = st->wDay;
  t.tm_hour = st->wHour;
  t.tm_min = st->wMinute;
  t.tm_sec = st->wSecond;
  *date = tm_double(t);
  return 1;
}

int VariantTimeToSystemTime(double date, SYSTEMTIME* st) {
  if (!st) return 0;
  tm_systemtime(double_tm(date), 0, st);
  return 1;
}

// ---- Conversion

namespace {

HRESULT new_text(VARIANT* out, const wchar_t* text) {
  out->bstrVal = SysAllocString(text);
  return out->bstrVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT new_text(VARIANT* out, const wchar_t* text, size_t len) {
  out->bstrVal = SysAllocStringLen(text, static_cast<unsigned int>(len));
  return out->bstrVal ? S_OK : E_OUTOFMEMORY;
}

// The text forms below give exactly what swprintf gives for "%lld", "%llu",
// "%g" and the date formats, without its cost.

const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits needed for u: floor(log2(u)) * log10(2), corrected by one
// comparison (made with u | 1, so that 0 has its one digit).
inline unsigned decimal_digits(unsigned long long u) {
  unsigned long long v = u | 1;
  unsigned t = static_cast<unsigned>(64 - __builtin_clzll(v)) * 1233 >> 12;
  return t + (v >= vevor_decimal::kPow10[t]);
}

// The decimal text of u, with a minus sign when negative, written straight
// into a BSTR of its final length; out gets it as VT_BSTR.
HRESULT decimal_text(VARIANT* out, unsigned long long u, bool negative) {
  unsigned n = decimal_digits(u) + negative;
  BSTR b = SysAllocStringLen(nullptr, n);
  if (!b) return E_OUTOFMEMORY;
  wchar_t* p = b + n;
  while (u >= 100) {
    const char* pair = kDigitPairs + 2 * (u % 100);
    u /= 100;
    p -= 2;
    p[0] = static_cast<wchar_t>(pair[0]);
    p[1] = static_cast<wchar_t>(pair[1]);
  }
  if (u >= 10) {
    p -= 2;
    p[0] = static_cast<wchar_t>(kDigitPairs[2 * u]);
    p[1] = static_cast<wchar_t>(kDigitPairs[2 * u + 1]);
  } else {
    *--p = static_cast<wchar_t>('0' + u);
  }
  if (negative) *--p = L'-';
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

// The text of 0 to 999, the commonest integers, by table: the digits as
// bytes, first digit lowest, and their count in the top byte. 4 KiB, made
// by the compiler; a lookup costs less than any division by 10 or 100.
struct ShortTexts {
  uint32_t text[1000];
};

constexpr ShortTexts make_short_texts() {
  ShortTexts s{};
  for (unsigned u = 0; u < 1000; ++u) {
    const unsigned digits = u >= 100 ? 3 : u >= 10 ? 2 : 1;
    uint32_t bytes = 0;
    for (unsigned i = digits, v = u; i-- > 0; v /= 10) bytes |= ('0' + v % 10) << 8 * i;
    s.text[u] = bytes | digits << 24;
  }
  return s;
}

constexpr ShortTexts kShortTexts = make_short_texts();

// The four characters of bytes (one a byte, first lowest) widened into b.
inline void widen_four(wchar_t* b, uint32_t bytes) {
  static_assert(sizeof(wchar_t) == 4, "characters of 32 bits");
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i v = _mm_cvtsi32_si128(static_cast<int>(bytes));
  v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b), v);
#else
  for (unsigned i = 0; i < 4; ++i) b[i] = static_cast<wchar_t>(bytes >> 8 * i & 0xFF);
#endif
}

// Out of line, so that VariantChangeType reaches it by a jump.
__attribute__((noinline)) HRESULT signed_text(VARIANT* out, long long x) {
  // Negated in unsigned arithmetic, so -2^63 needs no special case; by a
  // mask, since signs mixed at random would mislead a branch.
  const unsigned negative = x < 0;
  const unsigned long long mask = 0 - static_cast<unsigned long long>(negative);
  const unsigned long long u = (static_cast<unsigned long long>(x) ^ mask) - mask;
  if (__builtin_expect(u >= 1000, 0)) return decimal_text(out, u, negative);
  // The characters are ready before the allocation, so only they and out
  // live across it. The block has room for four characters at least: they
  // are stored as four, the zeros above the text being its terminator.
  const uint32_t entry = kShortTexts.text[u];
  const uint32_t bytes = (entry & 0xFFFFFF) << 8 * negative | ('-' & (0u - negative));
  const unsigned n = (entry >> 24) + negative;
  wchar_t* b = new_string(n, n < 4 ? 4 : n + 1);
  if (!b) return E_OUTOFMEMORY;
  widen_four(b, bytes);
  b[n] = 0;
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

// wcstod and swprintf use the thread's locale's decimal point; the fast
// reader and writers know only '.'.
bool radix_is_dot() {
  const char* r = nl_langinfo(RADIXCHAR);
  return r[0] == '.' && r[1] == 0;
}

// "%g" as swprintf writes it, with the locale's decimal point.
__attribute__((noinline)) HRESULT printf_real_text(VARIANT* out, double x) {
  wchar_t buf[32];
  const int len = swprintf(buf, 32, L"%g", x);
  // Never short of room: "%g" of any double takes at most 13 characters.
  if (len < 0) return E_FAIL;
  BSTR b = SysAllocStringLen(buf, static_cast<unsigned int>(len));
  if (!b) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

// "%g": the common magnitudes by six_digit_text; std::to_chars with the
// general format and precision 6 is defined to give printf's text for the
// rest, infinities and NaNs spelt "inf", "-inf", "nan", "-nan" too. Both
// use integer arithmetic alone, round to nearest and write '.', as swprintf
// does in the default state only: in another rounding mode of the x87 unit
// (which swprintf follows), or for a text with a point in a locale with
// another, swprintf itself writes the text.
__attribute__((noinline)) HRESULT real_text(VARIANT* out, double x) {
  if (!vevor_decimal::text_rounding_to_nearest()) return printf_real_text(out, x);
  char tmp[32];
  unsigned n = vevor_decimal::six_digit_text(x, tmp);
  if (!n) {
    std::to_chars_result r = std::to_chars(tmp, tmp + sizeof tmp, x, std::chars_format::general, 6);
    n = static_cast<unsigned>(r.ptr - tmp);
  }
  if (memchr(tmp, '.', n) && !radix_is_dot()) return printf_real_text(out, x);
  BSTR b = SysAllocStringLen(nullptr, n);
  if (!b) return E_OUTOFMEMORY;
  for (unsigned i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(tmp[i]);
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

inline wchar_t* two_digits(wchar_t* p, int v) {
  const char* pair = kDigitPairs + 2 * static_cast<size_t>(v);
  p[0] = static_cast<wchar_t>(pair[0]);
  p[1] = static_cast<wchar_t>(pair[1]);
  return p + 2;
}

// Date text from double_tm's own fields, so both give the same second (a
// half second going to the later one, on both sides of day 0); only dates
// from 1 March of year 0 to the end of 31 December 9999 have one (the text
// would not fit otherwise).
HRESULT date_text(VARIANT* out, double d) {
  if (!(d >= -693900.0 && d < 2958467.0)) return E_INVALIDARG;
  // Up to half a second before the first day: its midnight is the nearest second.
  if (d < -kDay0 && (d + kDay0) * 86400.0 >= -0.5) d = -kDay0;
  tm t = double_tm(d);
  if (t.tm_mday == 0 || t.tm_year > 9999 - 1900) return E_INVALIDARG;
  bool time_alone = t.tm_year == -1 && t.tm_mon == 11 && t.tm_mday == 30;
  // Inside the range every field has its fixed width: the year 0 to 9999,
  // the others 0 to 99.
  wchar_t buf[20];
  wchar_t* p = buf;
  if (!time_alone) {
    int year = t.tm_year + 1900;
    p = two_digits(p, year / 100);
    p = two_digits(p, year % 100);
    *p++ = L'/';
    p = two_digits(p, t.tm_mon + 1);
    *p++ = L'/';
    p = two_digits(p, t.tm_mday);
  }
  if (time_alone || t.tm_hour + t.tm_min + t.tm_sec != 0) {
    if (!time_alone) *p++ = L' ';
    p = two_digits(p, t.tm_hour);
    *p++ = L':';
    p = two_digits(p, t.tm_min);
    *p++ = L':';
    p = two_digits(p, t.tm_sec);
  }
  return new_text(out, buf, static_cast<size_t>(p - buf));
}

HRESULT default_member_text(VARIANT* out, IDispatch* disp, unsigned short flags) {
  if (!disp) return E_INVALIDARG;
  _variant_t value;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  HRESULT hr =
      disp->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, &value, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  return VariantChangeType(out, &value, flags, VT_BSTR);
}

inline const wchar_t* text_of(const VARIANT* v) { return v->bstrVal ? v->bstrVal : L""; }

// Integer text of more than 18 digits from p on, v the value of the first
// 18, read as wcstoll reads it: beyond the range the nearest limit.
__attribute__((noinline)) long long long_decimal(const wchar_t* p, unsigned long long v,
                                                 bool negative) {
  bool over = false;
  for (unsigned d; (d = vevor_decimal::digit(*p)) < 10; ++p) {
    over |= v > (ULLONG_MAX - d) / 10;
    v = v * 10 + d;
  }
  const unsigned long long kMagnitude = 1ull << 63;  // of LLONG_MIN
  if (negative) return over || v >= kMagnitude ? LLONG_MIN : -static_cast<long long>(v);
  return over || v >= kMagnitude ? LLONG_MAX : static_cast<long long>(v);
}

// More than 18 digits into out as VT_I8.
__attribute__((noinline)) HRESULT long_text_i8(VARIANT* out, const wchar_t* p, unsigned long long v,
                                               bool negative) {
  out->llVal = long_decimal(p, v, negative);
  out->vt = VT_I8;
  return S_OK;
}

// Integer text that starts with its digits, after at most a sign, read as
// wcstoll reads it in base 10 into out as VT_I8: digits up to the first other
// character, a value beyond the range giving the nearest limit. S_FALSE,
// with out untouched, for any other start (blanks, no digit): wcstoll
// decides those.
inline HRESULT plain_decimal(VARIANT* out, const wchar_t* t) {
  const bool negative = *t == L'-';
  const wchar_t* p = t + (negative || *t == L'+');
  unsigned d = vevor_decimal::digit(*p);
  if (d >= 10) return S_FALSE;
  unsigned long long v = d;
  // Up to 18 digits no test of the range: 10^18 - 1 fits with either sign.
  for (const wchar_t* const end = p + 18; (d = vevor_decimal::digit(*++p)) < 10;) {
    if (p == end) return long_text_i8(out, p, v, negative);
    v = v * 10 + d;
  }
  out->llVal = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
  out->vt = VT_I8;
  return S_OK;
}

__attribute__((noinline)) HRESULT change_type(VARIANT* dst, VARIANT const* src,
                                              unsigned short flags, unsigned short vt);

// VT_BSTR text to VT_I8 into dst; whatever plain_decimal leaves goes the
// long way.
inline HRESULT text_i8(VARIANT* dst, VARIANT const* src, unsigned short flags) {
  const HRESULT hr = plain_decimal(dst, text_of(src));
  return hr == S_FALSE ? change_type(dst, src, flags, VT_I8) : hr;
}

// The converting rules: out receives the value member; S_FALSE means no rule.
HRESULT convert(VARIANT* out, const VARIANT* s, unsigned short flags, VARTYPE vt) {
  VARTYPE from = s->vt;
  switch (vt) {
    case VT_BSTR: {
      switch (from) {
        case VT_EMPTY: return new_text(out, L"");
        case VT_I4:
        case VT_I8: return signed_text(out, s->llVal);
        case VT_BOOL: return signed_text(out, s->boolVal);
        case VT_UI1: return signed_text(out, s->bVal);
        case VT_UI8: return decimal_text(out, s->ullVal, false);
        case VT_R8: return real_text(out, s->dblVal);
        case VT_DATE: return date_text(out, s->date);
        case VT_DISPATCH: return default_member_text(out, s->pdispVal, flags);
      }
      break;
    }
    case VT_BOOL:
      switch (from) {
        case VT_EMPTY: out->boolVal = VARIANT_FALSE; return S_OK;
        case VT_I8: out->boolVal = s->llVal ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
        case VT_BSTR:
          if (wcscasecmp(text_of(s), L"true") == 0) {
            out->boolVal = VARIANT_TRUE;
            return S_OK;
          }
          if (wcscasecmp(text_of(s), L"false") == 0) {
            out->boolVal = VARIANT_FALSE;
            return S_OK;
          }
          return E_INVALIDARG;
      }
      break;
    case VT_R8:
      switch (from) {
        case VT_EMPTY: out->dblVal = 0.0; return S_OK;
        case VT_I8: out->dblVal = static_cast<double>(s->llVal); return S_OK;
        case VT_BSTR: {
          const wchar_t* t = text_of(s);
          if (vevor_decimal::parse_double(t, &out->dblVal, radix_is_dot)) return S_OK;
          wchar_t* end;
          double x = wcstod(t, &end);
          if (end == t) return E_INVALIDARG;
          out->dblVal = x;
          return S_OK;
        }
      }
      break;
    case VT_I8:
      switch (from) {
        case VT_EMPTY: out->llVal = 0; return S_OK;
        case VT_I4: out->llVal = s->lVal; return S_OK;
        case VT_UI1: out->llVal = s->bVal; return S_OK;
        case VT_R8: out->llVal = to_i8(s->dblVal); return S_OK;
        case VT_BSTR: {
          const wchar_t* t = text_of(s);
          if (plain_decimal(out, t) == S_OK) return S_OK;
          wchar_t* end;
          long long x = wcstoll(t, &end, 10);
          if (end == t) return E_INVALIDARG;
          out->llVal = x;
          return S_OK;
        }
      }
      break;
    case VT_I4:
      switch (from) {
        case VT_EMPTY: out->lVal = 0; return S_OK;
        case VT_I8: out->lVal = s->llVal; return S_OK;
      }
      break;
    case VT_UI1:
      switch (from) {
        case VT_EMPTY: out->bVal = 0; return S_OK;
        case VT_I8: out->bVal = static_cast<unsigned char>(s->ullVal & 0xFF); return S_OK;
      }
      break;
    case VT_DATE:
      switch (from) {
        case VT_EMPTY: out->date = 0.0; return S_OK;
        case VT_I8: out->date = static_cast<double>(s->llVal); return S_OK;
        case VT_BSTR: return VarDateFromStr(text_of(s), 0, 0, &out->date);
      }
      break;
  }
  return S_FALSE;
}

}  // namespace

namespace {

// Every rule, after the null checks; out of line, so that the numbers read
// from text below take no more than their own few registers.
__attribute__((noinline)) HRESULT change_type(VARIANT* dst, VARIANT const* src,
                                              unsigned short flags, unsigned short vt) {
  const VARIANT* s = unwrap(src);
  if (!s) return E_INVALIDARG;
  if (s->vt == vt) return VariantCopy(dst, s);
  if (flags) VEVOR_PORTING(flagged_change_type, dst, src, flags, vt);
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = convert(&out, s, flags, vt);
  if (hr == S_FALSE || hr == E_INVALIDARG)
    VEVOR_PORTING(missing_change_type, dst, src, flags, vt, hr);
  if (hr == S_FALSE) {
    report("VariantChangeType", kFile, __LINE__, nullptr, s->vt, vt);
    return E_INVALIDARG;
  }
  if (FAILED(hr)) return hr;
  // Converting in place: what the source owned is released once the new value exists.
  if (dst == src || dst == s) VariantClear(dst);
  dst->vt = vt;
  if (vt == VT_UI1)
    dst->bVal = out.bVal;
  else if (vt == VT_BOOL)
    dst->boolVal = out.boolVal;
  else
    dst->llVal = out.llVal;
  return S_OK;
}

// Text to VT_R8 for a destination other than the source; out of line too,
// for the same reason.
__attribute__((noinline)) HRESULT text_to_real(VARIANT* dst, VARIANT const* src,
                                               unsigned short flags) {
  double x;
  if (!vevor_decimal::parse_double(text_of(src), &x, radix_is_dot))
    return change_type(dst, src, flags, VT_R8);
  dst->vt = VT_R8;
  dst->dblVal = x;
  return S_OK;
}

}  // namespace

// At the start of a cache line: how fast the short numbers go otherwise
// moves by about 5 % with the size of the code before it.
__attribute__((aligned(64))) HRESULT VariantChangeType(VARIANT* dst, VARIANT const* src,
                                                       unsigned short flags, unsigned short vt) {
  if (!dst || !src) return E_INVALIDARG;
  // Numbers read from text, the commonest conversion, ahead of the table (a
  // VT_BSTR source is no reference, so it is read as it stands); converting
  // in place, and whatever the fast readers leave, goes the long way.
  if (__builtin_expect(src->vt == VT_BSTR, 1) && dst != src) {
    if (__builtin_expect(vt == VT_I8, 1)) return text_i8(dst, src, flags);
    if (vt == VT_R8) return text_to_real(dst, src, flags);
  }
  // Text of numbers, next commonest: the source owns nothing to release,
  // so in place too the value is read and the destination written.
  if (vt == VT_BSTR) {
    if (src->vt == VT_I8) return signed_text(dst, src->llVal);
    if (src->vt == VT_R8) return real_text(dst, src->dblVal);
  }
  return change_type(dst, src, flags, vt);
}

// ---- Comparison

namespace {

// Code units in the order wcscmp gives them on x86-64, as signed 32-bit
// numbers, on every platform. Short keys differ early: a few units inline,
// then, where wchar_t is signed, the C library's wcscmp, which is that order;
// where it is unsigned, its wcscmp orders units above 0x7FFFFFFF the other
// way, and the loop goes on to the end.
__attribute__((noinline)) HRESULT text_order(const wchar_t* a, const wchar_t* b) {
  for (int i = 0; i < 8 && *a && *a == *b; ++i) ++a, ++b;
#if WCHAR_MIN < 0
  if (*a && *a == *b) {
    const int c = wcscmp(a, b);
    return c < 0 ? VARCMP_LT : c > 0 ? VARCMP_GT : VARCMP_EQ;
  }
#else
  while (*a && *a == *b) ++a, ++b;
#endif
  const int32_t x = static_cast<int32_t>(*a), y = static_cast<int32_t>(*b);
  return x < y ? VARCMP_LT : x > y ? VARCMP_GT : VARCMP_EQ;
}

// The order of two values of one comparable type; false for any other pair.
inline bool order_of(const VARIANT* l, const VARIANT* r, HRESULT* order) {
  if (l->vt != r->vt) return false;
  switch (l->vt) {
    case VT_I8:
    case VT_I4:
      *order = l->llVal < r->llVal ? VARCMP_LT : l->llVal > r->llVal ? VARCMP_GT : VARCMP_EQ;
      return true;
    case VT_R8:
      *order = l->dblVal < r->dblVal ? VARCMP_LT : l->dblVal > r->dblVal ? VARCMP_GT : VARCMP_EQ;
      return true;
    case VT_BSTR: *order = text_order(text_of(l), text_of(r)); return true;
    case VT_BOOL:
      *order = l->boolVal < r->boolVal   ? VARCMP_LT
               : l->boolVal > r->boolVal ? VARCMP_GT
                                         : VARCMP_EQ;
      return true;
  }
  return false;
}

// Operands of different types: at most one is converted, text over doubles
// over 64-bit integers, then compared like any pair of one type.
__attribute__((noinline)) HRESULT coerced_order(VARIANT* l, VARIANT* r) {
  [[maybe_unused]] VARIANT *left = l, *right = r;
  VEVOR_PORTING(missing_compare, left, right);
  _variant_t tmp;
  static const VARTYPE kOrder[] = {VT_BSTR, VT_R8, VT_I8};
  for (VARTYPE t : kOrder) {
    if (l->vt == t && r->vt != t) {
      VariantChangeType(&tmp, r, 0, t);
      r = &tmp;
      break;
    }
    if (r->vt == t && l->vt != t) {
      VariantChangeType(&tmp, l, 0, t);
      l = &tmp;
      break;
    }
  }
  HRESULT order;
  if (order_of(l, r, &order)) return order;
  report("VarCmp", kFile, __LINE__, nullptr, l->vt, r->vt);
  return E_NOTIMPL;
}

}  // namespace

HRESULT VarCmp(VARIANT* left, VARIANT* right, [[maybe_unused]] unsigned int lcid,
               [[maybe_unused]] unsigned int flags) {
  VARIANT *l, *r;
  if (!operands(left, right, &l, &r)) return E_INVALIDARG;
  if (flags) VEVOR_PORTING(flagged_compare, l, r, lcid, flags);
  HRESULT order;
  // Operands of one comparable type need no conversion and no temporary.
  if (order_of(l, r, &order)) return order;
  return coerced_order(l, r);
}

bool operator<(const _variant_t& left, const _variant_t& right) {
  return VarCmp(const_cast<_variant_t*>(&left), const_cast<_variant_t*>(&right), 0, 0) == VARCMP_LT;
}

// ---- Arithmetic and concatenation

namespace {

enum class Op { Add, Sub, Mul, Div };

[[maybe_unused]] constexpr vevor_porting::Binary binary_of(Op op) {
  return op == Op::Add   ? vevor_porting::Binary::Add
         : op == Op::Sub ? vevor_porting::Binary::Sub
         : op == Op::Mul ? vevor_porting::Binary::Mul
                         : vevor_porting::Binary::Div;
}

inline long long wrap(unsigned long long x) { return static_cast<long long>(x); }

// Two VT_I8 or two VT_R8 operands: the operation itself. False for any other pair.
inline bool numeric(Op op, const VARIANT* l, const VARIANT* r, VARIANT* result, HRESULT* hr) {
  *hr = S_OK;
  // Both types in one word: one test per pair. Laid out as expected, a
  // VT_I8 pair reaches its sum with no taken branch and a VT_R8 pair after
  // one; a mixed pair goes out of line.
  const unsigned pair = l->vt | static_cast<unsigned>(r->vt) << 16;
  if (__builtin_expect(pair == (VT_I8 | VT_I8 << 16), 1)) {
    unsigned long long a = l->ullVal, b = r->ullVal;
    switch (op) {
      case Op::Add:
        result->vt = VT_I8;
        result->llVal = wrap(a + b);
        return true;
      case Op::Sub:
        result->vt = VT_I8;
        result->llVal = wrap(a - b);
        return true;
      case Op::Mul:
        result->vt = VT_I8;
        result->llVal = wrap(a * b);
        return true;
      case Op::Div:
        if (r->llVal == 0) {
          *hr = DISP_E_DIVBYZERO;
          return true;
        }
        result->vt = VT_R8;
        result->dblVal = static_cast<double>(l->llVal) / static_cast<double>(r->llVal);
        return true;
    }
  }
  if (__builtin_expect(pair == (VT_R8 | VT_R8 << 16), 1)) {
    double a = l->dblVal, b = r->dblVal, x = 0;
    switch (op) {
      case Op::Add: x = a + b; break;
      case Op::Sub: x = a - b; break;
      case Op::Mul: x = a * b; break;
      case Op::Div:
        if (b == 0.0) {
          *hr = DISP_E_DIVBYZERO;
          return true;
        }
        x = a / b;
        break;
    }
    result->vt = VT_R8;
    result->dblVal = x;
    return true;
  }
  return false;
}

// A mixed pair is brought to doubles, at most one side converted, the
// conversion's own result not consulted. Out of line, so that a pair of one
// numeric type pays for no temporaries and no saved registers.
__attribute__((noinline)) HRESULT mixed_arith(Op op, const char* name, int line, VARIANT* left,
                                              VARIANT* right, VARIANT* result) {
  VARIANT *l, *r;
  if (!operands(left, right, &l, &r)) return E_INVALIDARG;
  HRESULT hr;
  if (numeric(op, l, r, result, &hr)) return hr;
  [[maybe_unused]] VARIANT *l0 = l, *r0 = r;
  VEVOR_PORTING(missing_binary, binary_of(op), l0, r0, result);
  _variant_t tl, tr;
  if (r->vt == VT_R8 && l->vt != VT_R8) {
    VariantChangeType(&tl, l, 0, VT_R8);
    l = &tl;
  }
  if (l->vt == VT_R8 && r->vt != VT_R8) {
    VariantChangeType(&tr, r, 0, VT_R8);
    r = &tr;
  }
  if (numeric(op, l, r, result, &hr)) return hr;
  if (op == Op::Add && l->vt == VT_BSTR && r->vt == VT_BSTR) return VarCat(l, r, result);
  report(name, kFile, line, nullptr, l->vt, r->vt);
  return E_NOTIMPL;
}

// Add, Sub, Mul, Div.
inline HRESULT arith(Op op, const char* name, int line, VARIANT* left, VARIANT* right,
                     VARIANT* result) {
  if (!result || !left || !right) return E_INVALIDARG;
  // A pair of one numeric type as it stands (no reference to unwrap).
  HRESULT hr;
  if (numeric(op, left, right, result, &hr)) return hr;
  return mixed_arith(op, name, line, left, right, result);
}

}  // namespace

HRESULT VarAdd(VARIANT* left, VARIANT* right, VARIANT* result) {
  return arith(Op::Add, "VarAdd", __LINE__, left, right, result);
}

HRESULT VarSub(VARIANT* left, VARIANT* right, VARIANT* result) {
  return arith(Op::Sub, "VarSub", __LINE__, left, right, result);
}

HRESULT VarMul(VARIANT* left, VARIANT* right, VARIANT* result) {
  return arith(Op::Mul, "VarMul", __LINE__, left, right, result);
}

HRESULT VarDiv(VARIANT* left, VARIANT* right, VARIANT* result) {
  return arith(Op::Div, "VarDiv", __LINE__, left, right, result);
}

HRESULT VarMod(VARIANT* left, VARIANT* right, VARIANT* result) {
  VARIANT *l, *r;
  if (!result || !operands(left, right, &l, &r)) return E_INVALIDARG;
  if (l->vt != VT_I8 || r->vt != VT_I8) {
    VEVOR_PORTING(missing_binary, vevor_porting::Binary::Mod, l, r, result);
    report("VarMod", kFile, __LINE__, nullptr, l->vt, r->vt);
    return E_NOTIMPL;
  }
  if (r->llVal == 0) return DISP_E_DIVBYZERO;
  result->vt = VT_I8;
  // -2^63 % -1 traps in hardware; its remainder is 0.
  result->llVal = r->llVal == -1 ? 0 : l->llVal % r->llVal;
  return S_OK;
}

HRESULT VarPow(VARIANT* left, VARIANT* right, VARIANT* result) {
  VARIANT *l, *r;
  if (!result || !operands(left, right, &l, &r)) return E_INVALIDARG;
  if (l->vt != VT_I8 || r->vt != VT_I8) {
    VEVOR_PORTING(missing_binary, vevor_porting::Binary::Pow, l, r, result);
    report("VarPow", kFile, __LINE__, nullptr, l->vt, r->vt);
    return E_NOTIMPL;
  }
  result->vt = VT_I8;
  result->llVal = to_i8(pow(static_cast<double>(l->llVal), static_cast<double>(r->llVal)));
  return S_OK;
}

namespace {

// The two strings joined into a new one, 0 characters included.
HRESULT cat_strings(BSTR l, BSTR r, VARIANT* result) {
  unsigned long long nl = SysStringLen(l), nr = SysStringLen(r);
  if (nl + nr > UINT_MAX) return E_OUTOFMEMORY;
  BSTR s = SysAllocStringLen(nullptr, static_cast<unsigned int>(nl + nr));
  if (!s) return E_OUTOFMEMORY;
  if (nl) memcpy(s, l, 4 * nl);
  if (nr) memcpy(s + nl, r, 4 * nr);
  result->vt = VT_BSTR;
  result->bstrVal = s;
  return S_OK;
}

}  // namespace

HRESULT VarCat(VARIANT* left, VARIANT* right, VARIANT* result) {
  if (!left || !right || !result) return E_INVALIDARG;
  VARIANT* l = unwrap(left);
  VARIANT* r = unwrap(right);
  if (!l || !r) return E_INVALIDARG;
  // Two strings need no temporaries.
  if (l->vt == VT_BSTR && r->vt == VT_BSTR) return cat_strings(l->bstrVal, r->bstrVal, result);
  if (l->vt == VT_NULL && r->vt == VT_NULL) {
    result->vt = VT_NULL;
    return S_OK;
  }
  if (l->vt == VT_NULL) return VariantChangeType(result, r, 0, VT_BSTR);
  if (r->vt == VT_NULL) return VariantChangeType(result, l, 0, VT_BSTR);
  [[maybe_unused]] VARIANT *l0 = l, *r0 = r;
  VEVOR_PORTING(missing_binary, vevor_porting::Binary::Cat, l0, r0, result);
  _variant_t tl, tr;
  if (l->vt != VT_BSTR) {
    VariantChangeType(&tl, l, 0, VT_BSTR);
    l = &tl;
  }
  if (r->vt != VT_BSTR) {
    VariantChangeType(&tr, r, 0, VT_BSTR);
    r = &tr;
  }
  if (l->vt != VT_BSTR || r->vt != VT_BSTR) {
    report("VarCat", kFile, __LINE__, nullptr, l->vt, r->vt);
    return E_NOTIMPL;
  }
  return cat_strings(l->bstrVal, r->bstrVal, result);
}

// ---- Logic: bit by bit over the 16 bits of VT_BOOL

namespace {

enum class Logic { And, Or, Xor };

HRESULT logic(Logic op, const char* name, int line, VARIANT* left, VARIANT* right,
              VARIANT* result) {
  VARIANT *l, *r;
  if (!result || !operands(left, right, &l, &r)) return E_INVALIDARG;
  if (l->vt != VT_BOOL || r->vt != VT_BOOL) {
    VEVOR_PORTING(missing_binary,
                  op == Logic::And  ? vevor_porting::Binary::And
                  : op == Logic::Or ? vevor_porting::Binary::Or
                                    : vevor_porting::Binary::Xor,
                  l, r, result);
    report(name, kFile, line, nullptr, l->vt, r->vt);
    return E_NOTIMPL;
  }
  int a = l->boolVal, b = r->boolVal;
  int x = op == Logic::And ? (a & b) : op == Logic::Or ? (a | b) : (a ^ b);
  result->vt = VT_BOOL;
  result->boolVal = static_cast<VARIANT_BOOL>(x);
  return S_OK;
}

}  // namespace

HRESULT VarNot(VARIANT* operand, VARIANT* result) {
  if (!operand || !result) return E_INVALIDARG;
  VARIANT* v = unwrap(operand);
  if (!v) return E_INVALIDARG;
  if (v->vt != VT_BOOL) {
    VEVOR_PORTING(missing_unary, vevor_porting::Unary::Not, v, 0, result);
    report("VarNot", kFile, __LINE__, nullptr, v->vt, -1);
    return E_NOTIMPL;
  }
  result->vt = VT_BOOL;
  result->boolVal = static_cast<VARIANT_BOOL>(~v->boolVal);
  return S_OK;
}

HRESULT VarAnd(VARIANT* left, VARIANT* right, VARIANT* result) {
  return logic(Logic::And, "VarAnd", __LINE__, left, right, result);
}

HRESULT VarOr(VARIANT* left, VARIANT* right, VARIANT* result) {
  return logic(Logic::Or, "VarOr", __LINE__, left, right, result);
}

HRESULT VarXor(VARIANT* left, VARIANT* right, VARIANT* result) {
  return logic(Logic::Xor, "VarXor", __LINE__, left, right, result);
}

// ---- Rounding and sign: VT_R8 and VT_I8 only, no unwrapping

namespace {

const double kTwo52 = 4503599627370496.0;

// Scale, subtract 0.5, floor, add 1, unscale: halves go toward +infinity.
// __builtin_isfinite, not std::isfinite: unoptimised clang emits the latter
// out of line with default visibility, an export the module must not have.
double round_places(double x, int places) {
  if (!__builtin_isfinite(x)) return x;
  double scaled = x;
  for (int i = 0; i < places && scaled != 0.0 && __builtin_isfinite(scaled); ++i) scaled *= 10.0;
  // Already whole at this scale (an infinity included): nothing to round.
  if (!(std::fabs(scaled) < kTwo52)) return x;
  double y = std::floor(scaled - 0.5) + 1.0;
  for (int i = 0; i < places && y != 0.0; ++i) y /= 10.0;
  return y;
}

}  // namespace

HRESULT VarRound(VARIANT* operand, int places, VARIANT* result) {
  if (!operand || !result) return E_INVALIDARG;
  if (operand->vt == VT_R8) {
    double x = round_places(operand->dblVal, places);
    result->vt = VT_R8;
    result->dblVal = x;
    return S_OK;
  }
  if (operand->vt == VT_I8) {
    long long x = operand->llVal;
    result->vt = VT_I8;
    result->llVal = x;
    return S_OK;
  }
  VEVOR_PORTING(missing_unary, vevor_porting::Unary::Round, operand, places, result);
  report("VarRound", kFile, __LINE__, nullptr, operand->vt, -1);
  return E_INVALIDARG;
}

namespace {

// VarInt (toward -infinity) and VarFix (toward zero): a double becomes the
// whole 64-bit integer next to it, a 64-bit integer stays as it is.
inline HRESULT whole(bool toward_zero, const char* name, int line, VARIANT* operand,
                     VARIANT* result) {
  if (!operand || !result) return E_INVALIDARG;
  if (operand->vt != VT_R8 && operand->vt != VT_I8) {
    VEVOR_PORTING(missing_unary,
                  toward_zero ? vevor_porting::Unary::Fix : vevor_porting::Unary::Int, operand, 0,
                  result);
    report(name, kFile, line, nullptr, operand->vt, -1);
    return E_INVALIDARG;
  }
  long long x = operand->vt == VT_I8 ? operand->llVal
                                     : to_i8(toward_zero ? std::trunc(operand->dblVal)
                                                         : std::floor(operand->dblVal));
  result->vt = VT_I8;
  result->llVal = x;
  return S_OK;
}

}  // namespace

HRESULT VarInt(VARIANT* operand, VARIANT* result) {
  return whole(false, "VarInt", __LINE__, operand, result);
}

HRESULT VarFix(VARIANT* operand, VARIANT* result) {
  return whole(true, "VarFix", __LINE__, operand, result);
}

HRESULT VarAbs(VARIANT* operand, VARIANT* result) {
  if (!operand || !result) return E_INVALIDARG;
  if (operand->vt == VT_R8) {
    double x = operand->dblVal;
    result->vt = VT_R8;
    result->dblVal = x < 0 ? -x : x;
    return S_OK;
  }
  if (operand->vt == VT_I8) {
    unsigned long long u = operand->ullVal;
    // Negated modulo 2^64, so -2^63 stays -2^63.
    result->vt = VT_I8;
    result->ullVal = operand->llVal < 0 ? 0 - u : u;
    return S_OK;
  }
  VEVOR_PORTING(missing_unary, vevor_porting::Unary::Abs, operand, 0, result);
  report("VarAbs", kFile, __LINE__, nullptr, operand->vt, -1);
  return E_INVALIDARG;
}
