// quire_bench: the runtime's hot paths timed beside what a host would do
// without them, in one run. Each case is registered twice (or three times):
// "<case>/module" and "<case>/<baseline>". At the end a table pairs them up:
// module and baseline time per operation (median of the repetitions when
// there are any, CPU time), their ratio against the target, and the heap
// allocations per operation of the module side.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ftw.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vevor.h"

#ifdef QUIRE_BENCH_COUNT_ALLOCS
#include "alloc_count.h"
static unsigned long allocations_now() { return bench::allocations(); }
static const bool kCounting = true;
#else
static unsigned long allocations_now() { return 0; }
static const bool kCounting = false;
#endif

namespace {

// ---- Shared fixtures

// Heap allocations of one operation, counted in an untimed pass before the
// timed loop so that neither the counting nor the framework's own work
// disturbs either figure. The pass repeats the operation and averages.
template <class Op>
void count_allocs(benchmark::State& state, Op&& op, int times = 64) {
  unsigned long start = allocations_now();
  for (int i = 0; i < times; ++i) op();
  double n = static_cast<double>(allocations_now() - start) / times;
  state.counters["allocs"] = benchmark::Counter(n);
}

// The usual shape: count, then time op until the framework has enough.
// op returns false on failure, which ends the run with an error.
template <class Op>
void run(benchmark::State& state, Op&& op, int count_times = 64) {
  count_allocs(state, op, count_times);
  for (auto _ : state) {
    if (!op()) {
      state.SkipWithError("operation failed");
      break;
    }
  }
}

// The baselines of the text cases run in C.UTF-8; the module sets no locale
// and needs none, so its side runs in whatever the process has (C).
class Utf8Locale {
 public:
  Utf8Locale()
      : loc_(newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)), old_(loc_ ? uselocale(loc_) : nullptr) {}
  ~Utf8Locale() {
    if (loc_) {
      uselocale(old_);
      freelocale(loc_);
    }
  }
  bool ok() const { return loc_ != nullptr; }

 private:
  locale_t loc_;
  locale_t old_;
};

const size_t kTextChars = 1u << 20;  // 1 MiB of characters per text

// Words of one script at a time, as real text has them.
std::wstring make_text(const char* kind) {
  std::wstring s;
  s.reserve(kTextChars + 16);
  std::mt19937_64 r(std::strlen(kind) * 7919 + static_cast<unsigned char>(kind[0]));
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return static_cast<wchar_t>(lo + r() % (hi - lo + 1));
  };
  while (s.size() < kTextChars) {
    size_t len = 2 + r() % 8;
    std::string k = kind;
    if (k == "ascii") {
      for (size_t i = 0; i < len; ++i) s += pick('a', 'z');
      s += (r() % 12 == 0) ? L'\n' : L' ';
    } else if (k == "cjk") {
      for (size_t i = 0; i < len; ++i) s += pick(0x4E00, 0x9FFF);
      if (r() % 6 == 0) s += wchar_t(0x3002);
    } else {  // mixed: Latin with accents, Greek, emoji
      unsigned script = r() % 20;
      if (script < 10) {
        for (size_t i = 0; i < len; ++i) s += (r() % 6 == 0) ? pick(0xE0, 0xFF) : pick('a', 'z');
      } else if (script < 17) {
        for (size_t i = 0; i < len; ++i) s += pick(0x3B1, 0x3C9);
      } else {
        for (size_t i = 0; i < 1 + len % 2; ++i) s += pick(0x1F600, 0x1F64F);
      }
      s += L' ';
    }
  }
  s.resize(kTextChars);
  return s;
}

const std::wstring& wide_text(const char* kind) {
  static std::map<std::string, std::wstring> texts;
  auto it = texts.find(kind);
  if (it == texts.end()) it = texts.emplace(kind, make_text(kind)).first;
  return it->second;
}

const std::string& utf8_text(const char* kind) {
  static std::map<std::string, std::string> texts;
  auto it = texts.find(kind);
  if (it == texts.end()) {
    const std::wstring& w = wide_text(kind);
    std::string s(w.size() * 4 + 1, '\0');
    s.resize(wchar_utf8(&s[0], s.size(), w.c_str()) - 1);
    it = texts.emplace(kind, s).first;
  }
  return it->second;
}

// ---- UTF-8

void narrow_module(benchmark::State& state, const char* kind) {
  const std::wstring& src = wide_text(kind);
  std::vector<char> out(src.size() * 4 + 1);
  run(
      state,
      [&] {
        unsigned long n = wchar_utf8(out.data(), out.size(), src.c_str());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        return n > src.size();
      },
      1);
}

void narrow_wcsrtombs(benchmark::State& state, const char* kind) {
  const std::wstring& src = wide_text(kind);
  std::vector<char> out(src.size() * 4 + 1);
  Utf8Locale loc;
  if (!loc.ok()) {
    state.SkipWithError("no C.UTF-8 locale");
    return;
  }
  run(
      state,
      [&] {
        const wchar_t* p = src.c_str();
        mbstate_t st;
        std::memset(&st, 0, sizeof st);
        size_t n = wcsrtombs(out.data(), &p, out.size(), &st);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        return n != static_cast<size_t>(-1);
      },
      1);
}

// What a host writes for text it knows to be ASCII.
__attribute__((noinline)) void narrow_loop(char* d, const wchar_t* s) {
  for (; *s; ++s) *d++ = static_cast<char>(*s);
  *d = 0;
}

void narrow_plain(benchmark::State& state, const char* kind) {
  const std::wstring& src = wide_text(kind);
  std::vector<char> out(src.size() + 1);
  run(
      state,
      [&] {
        narrow_loop(out.data(), src.c_str());
        benchmark::ClobberMemory();
        return true;
      },
      1);
}

void widen_module(benchmark::State& state, const char* kind) {
  const std::string& src = utf8_text(kind);
  std::vector<wchar_t> out(src.size() + 1);
  run(
      state,
      [&] {
        unsigned long n = utf8_wchar(out.data(), out.size(), src.c_str());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        return n > 0;
      },
      1);
}

void widen_mbsrtowcs(benchmark::State& state, const char* kind) {
  const std::string& src = utf8_text(kind);
  std::vector<wchar_t> out(src.size() + 1);
  Utf8Locale loc;
  if (!loc.ok()) {
    state.SkipWithError("no C.UTF-8 locale");
    return;
  }
  run(
      state,
      [&] {
        const char* p = src.c_str();
        mbstate_t st;
        std::memset(&st, 0, sizeof st);
        size_t n = mbsrtowcs(out.data(), &p, out.size(), &st);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        return n != static_cast<size_t>(-1);
      },
      1);
}

__attribute__((noinline)) void widen_loop(wchar_t* d, const char* s) {
  for (; *s; ++s) *d++ = static_cast<unsigned char>(*s);
  *d = 0;
}

void widen_plain(benchmark::State& state, const char* kind) {
  const std::string& src = utf8_text(kind);
  std::vector<wchar_t> out(src.size() + 1);
  run(
      state,
      [&] {
        widen_loop(out.data(), src.c_str());
        benchmark::ClobberMemory();
        return true;
      },
      1);
}

// ---- Conversions to and from text

// VARIANTs kept for the life of the process, released at its end.
struct OwnedVariants {
  std::vector<VARIANT> v;
  explicit OwnedVariants(std::vector<VARIANT> values) : v(std::move(values)) {}
  ~OwnedVariants() {
    for (VARIANT& x : v) VariantClear(&x);
  }
};

const size_t kValues = 1024;  // cycled through, so branches see varied input

// 64-bit integers of every length, both signs.
std::vector<long long> some_i8() {
  std::vector<long long> v(kValues);
  std::mt19937_64 r(1);
  for (auto& x : v) {
    int digits = 1 + static_cast<int>(r() % 19);
    unsigned long long m = 1;
    for (int i = 1; i < digits; ++i) m *= 10;
    x = static_cast<long long>(r() % (9 * m) + (digits > 1 ? m : 0));
    if (r() & 1) x = -x;
  }
  v[0] = INT64_MIN;
  v[1] = INT64_MAX;
  v[2] = 0;
  return v;
}

// Doubles of every magnitude the text form meets in practice.
std::vector<double> some_r8() {
  std::vector<double> v(kValues);
  std::mt19937_64 r(2);
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  for (size_t i = 0; i < v.size(); ++i) {
    switch (i % 4) {
      case 0: v[i] = std::ldexp(unit(r), static_cast<int>(r() % 200) - 100); break;
      case 1:
        v[i] = static_cast<double>(static_cast<long long>(r() % 2000000) - 1000000) / 100.0;
        break;
      case 2: v[i] = static_cast<double>(r() % 100000); break;
      default: v[i] = unit(r) * std::pow(10.0, static_cast<int>(r() % 40) - 20); break;
    }
    if (r() & 1) v[i] = -v[i];
  }
  return v;
}

// Serial dates of this century: whole days, and days with a time of day.
std::vector<double> some_dates() {
  std::vector<double> v(kValues);
  std::mt19937_64 r(3);
  for (size_t i = 0; i < v.size(); ++i) {
    double day = static_cast<double>(36526 + r() % 36500);
    double secs = (i % 3 == 0) ? 0.0 : static_cast<double>(r() % 86400);
    v[i] = day + secs / 86400.0;
  }
  return v;
}

std::vector<VARIANT> variants_i8() {
  std::vector<VARIANT> v;
  for (long long x : some_i8()) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_I8;
    a.llVal = x;
    v.push_back(a);
  }
  return v;
}

std::vector<VARIANT> variants_r8(VARTYPE vt, const std::vector<double>& xs) {
  std::vector<VARIANT> v;
  for (double x : xs) {
    VARIANT a;
    VariantInit(&a);
    a.vt = vt;
    a.dblVal = x;
    v.push_back(a);
  }
  return v;
}

void to_text_module(benchmark::State& state, const std::vector<VARIANT>& src) {
  VARIANT dst;
  VariantInit(&dst);
  size_t i = 0;
  run(state, [&] {
    if (FAILED(VariantChangeType(&dst, &src[i++ % kValues], 0, VT_BSTR))) return false;
    benchmark::DoNotOptimize(dst.bstrVal);
    VariantClear(&dst);
    return true;
  });
}

// The hand-written side: format into a buffer, then the one BSTR.
template <class Format>
void to_text_base(benchmark::State& state, Format&& format) {
  size_t i = 0;
  run(state, [&] {
    wchar_t buf[32];
    format(buf, i++ % kValues);
    BSTR b = SysAllocString(buf);
    benchmark::DoNotOptimize(b);
    SysFreeString(b);
    return b != nullptr;
  });
}

void i8_text_module(benchmark::State& state) {
  static const std::vector<VARIANT> src = variants_i8();
  to_text_module(state, src);
}

void i8_text_base(benchmark::State& state) {
  static const std::vector<long long> src = some_i8();
  to_text_base(state, [&](wchar_t* buf, size_t k) { swprintf(buf, 21, L"%lld", src[k]); });
}

void r8_text_module(benchmark::State& state) {
  static const std::vector<VARIANT> src = variants_r8(VT_R8, some_r8());
  to_text_module(state, src);
}

void r8_text_base(benchmark::State& state) {
  static const std::vector<double> src = some_r8();
  to_text_base(state, [&](wchar_t* buf, size_t k) { swprintf(buf, 32, L"%g", src[k]); });
}

void date_text_module(benchmark::State& state) {
  static const std::vector<VARIANT> src = variants_r8(VT_DATE, some_dates());
  to_text_module(state, src);
}

void date_text_base(benchmark::State& state) {
  static const std::vector<double> src = some_dates();
  to_text_base(state, [&](wchar_t* buf, size_t k) {
    double d = src[k];
    tm t = double_tm(d);
    if (d >= 0.0 && d < 1.0)
      swprintf(buf, 20, L"%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    else if (t.tm_hour + t.tm_min + t.tm_sec != 0)
      swprintf(buf, 20, L"%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
               t.tm_hour, t.tm_min, t.tm_sec);
    else
      swprintf(buf, 20, L"%04d/%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  });
}

// Text sources: the text forms of the value sets above.
std::vector<VARIANT> text_variants(const std::vector<VARIANT>& values) {
  std::vector<VARIANT> v(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    VariantInit(&v[i]);
    VariantChangeType(&v[i], &values[i], 0, VT_BSTR);
  }
  return v;
}

void from_text_module(benchmark::State& state, const std::vector<VARIANT>& src, VARTYPE vt) {
  VARIANT dst;
  VariantInit(&dst);
  size_t i = 0;
  run(state, [&] {
    if (FAILED(VariantChangeType(&dst, &src[i++ % kValues], 0, vt))) return false;
    benchmark::DoNotOptimize(dst.llVal);
    return true;
  });
}

const std::vector<VARIANT>& i8_texts() {
  static const OwnedVariants v(text_variants(variants_i8()));
  return v.v;
}

const std::vector<VARIANT>& r8_texts() {
  static const OwnedVariants v(text_variants(variants_r8(VT_R8, some_r8())));
  return v.v;
}

void str_i8_module(benchmark::State& state) { from_text_module(state, i8_texts(), VT_I8); }

void str_i8_base(benchmark::State& state) {
  const std::vector<VARIANT>& src = i8_texts();
  size_t i = 0;
  run(state, [&] {
    const wchar_t* t = src[i++ % kValues].bstrVal;
    wchar_t* end;
    long long x = wcstoll(t, &end, 10);
    benchmark::DoNotOptimize(x);
    return end != t;
  });
}

void str_r8_module(benchmark::State& state) { from_text_module(state, r8_texts(), VT_R8); }

void str_r8_base(benchmark::State& state) {
  const std::vector<VARIANT>& src = r8_texts();
  size_t i = 0;
  run(state, [&] {
    const wchar_t* t = src[i++ % kValues].bstrVal;
    wchar_t* end;
    double x = wcstod(t, &end);
    benchmark::DoNotOptimize(x);
    return end != t;
  });
}

// ---- Ordering

const size_t kSortCount = 200000;

const std::vector<long long>& sort_keys() {
  static const std::vector<long long> v = [] {
    std::vector<long long> k(kSortCount);
    std::mt19937_64 r(4);
    for (auto& x : k) x = static_cast<long long>(r());
    return k;
  }();
  return v;
}

void sort_module(benchmark::State& state) {
  const std::vector<long long>& keys = sort_keys();
  std::vector<_variant_t> v(keys.size());
  auto refill = [&] {
    for (size_t i = 0; i < keys.size(); ++i) {
      v[i].v.vt = VT_I8;
      v[i].v.llVal = keys[i];
    }
  };
  refill();
  count_allocs(
      state, [&] { std::sort(v.begin(), v.end()); }, 1);
  for (auto _ : state) {
    state.PauseTiming();
    refill();
    state.ResumeTiming();
    std::sort(v.begin(), v.end());
    benchmark::ClobberMemory();
  }
  if (!std::is_sorted(v.begin(), v.end())) state.SkipWithError("not sorted");
}

void sort_base(benchmark::State& state) {
  const std::vector<long long>& keys = sort_keys();
  std::vector<long long> v(keys.size());
  std::copy(keys.begin(), keys.end(), v.begin());
  count_allocs(
      state, [&] { std::sort(v.begin(), v.end()); }, 1);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(keys.begin(), keys.end(), v.begin());
    state.ResumeTiming();
    std::sort(v.begin(), v.end());
    benchmark::ClobberMemory();
  }
}

// Short words, many sharing a prefix, as keys of a table are.
std::vector<std::wstring> short_words(size_t n, unsigned seed) {
  static const wchar_t* const kStems[] = {L"order", L"cust", L"item", L"a", L"value", L"x"};
  std::vector<std::wstring> w(n);
  std::mt19937_64 r(seed);
  for (auto& s : w) {
    s = kStems[r() % 6];
    size_t extra = 1 + r() % 6;
    for (size_t i = 0; i < extra; ++i) s += static_cast<wchar_t>('a' + r() % 26);
  }
  return w;
}

std::vector<VARIANT> bstr_variants(const std::vector<std::wstring>& words) {
  std::vector<VARIANT> v(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    VariantInit(&v[i]);
    v[i].vt = VT_BSTR;
    v[i].bstrVal = SysAllocString(words[i].c_str());
  }
  return v;
}

const std::vector<VARIANT>& left_words() {
  static const OwnedVariants v(bstr_variants(short_words(kValues, 5)));
  return v.v;
}
const std::vector<VARIANT>& right_words() {
  static const OwnedVariants v(bstr_variants(short_words(kValues, 6)));
  return v.v;
}

void cmp_module(benchmark::State& state) {
  std::vector<VARIANT> l = left_words(), r = right_words();  // byte copies: VarCmp takes non-const
  size_t i = 0;
  run(state, [&] {
    size_t k = i++ % kValues;
    HRESULT hr = VarCmp(&l[k], &r[k], 0, 0);
    benchmark::DoNotOptimize(hr);
    return SUCCEEDED(hr);
  });
}

void cmp_base(benchmark::State& state) {
  const std::vector<VARIANT>& l = left_words();
  const std::vector<VARIANT>& r = right_words();
  size_t i = 0;
  run(state, [&] {
    size_t k = i++ % kValues;
    int c = wcscmp(l[k].bstrVal, r[k].bstrVal);
    benchmark::DoNotOptimize(c);
    return true;
  });
}

// ---- Arithmetic and concatenation

// The host's own add: a switch on the type, out of line like any helper.
__attribute__((noinline)) HRESULT hand_add(const VARIANT* l, const VARIANT* r, VARIANT* out) {
  switch (l->vt) {
    case VT_I8:
      if (r->vt != VT_I8) break;
      out->vt = VT_I8;
      out->llVal = static_cast<long long>(l->ullVal + r->ullVal);
      return S_OK;
    case VT_R8:
      if (r->vt != VT_R8) break;
      out->vt = VT_R8;
      out->dblVal = l->dblVal + r->dblVal;
      return S_OK;
  }
  return E_NOTIMPL;
}

__attribute__((noinline)) BSTR hand_cat(BSTR l, BSTR r) {
  unsigned int nl = SysStringLen(l), nr = SysStringLen(r);
  BSTR s = SysAllocStringLen(nullptr, nl + nr);
  if (!s) return nullptr;
  std::memcpy(s, l, 4 * static_cast<size_t>(nl));
  std::memcpy(s + nl, r, 4 * static_cast<size_t>(nr));
  return s;
}

std::vector<VARIANT> add_operands(VARTYPE vt, unsigned seed) {
  std::vector<VARIANT> v(kValues);
  std::mt19937_64 r(seed);
  for (auto& a : v) {
    VariantInit(&a);
    a.vt = vt;
    if (vt == VT_I8)
      a.llVal = static_cast<long long>(r());
    else
      a.dblVal = static_cast<double>(r() % 1000000) / 7.0;
  }
  return v;
}

template <class Add>
void add_case(benchmark::State& state, VARTYPE vt, Add&& add) {
  std::vector<VARIANT> l = add_operands(vt, 7), r = add_operands(vt, 8);
  VARIANT out;
  VariantInit(&out);
  size_t i = 0;
  run(state, [&] {
    size_t k = i++ % kValues;
    HRESULT hr = add(&l[k], &r[k], &out);
    benchmark::DoNotOptimize(out.llVal);
    return SUCCEEDED(hr);
  });
}

void add_module(benchmark::State& state, VARTYPE vt) { add_case(state, vt, VarAdd); }
void add_base(benchmark::State& state, VARTYPE vt) { add_case(state, vt, hand_add); }

void cat_module(benchmark::State& state) {
  std::vector<VARIANT> l = left_words(), r = right_words();
  VARIANT out;
  VariantInit(&out);
  size_t i = 0;
  run(state, [&] {
    size_t k = i++ % kValues;
    if (FAILED(VarCat(&l[k], &r[k], &out))) return false;
    benchmark::DoNotOptimize(out.bstrVal);
    VariantClear(&out);
    return true;
  });
}

void cat_base(benchmark::State& state) {
  const std::vector<VARIANT>& l = left_words();
  const std::vector<VARIANT>& r = right_words();
  size_t i = 0;
  run(state, [&] {
    size_t k = i++ % kValues;
    BSTR s = hand_cat(l[k].bstrVal, r[k].bstrVal);
    benchmark::DoNotOptimize(s);
    SysFreeString(s);
    return s != nullptr;
  });
}

// ---- Arrays

const size_t kArrayCount = 100000;

const std::vector<std::wstring>& array_words() {
  static const std::vector<std::wstring> w = short_words(kArrayCount, 9);
  return w;
}

void array_module(benchmark::State& state) {
  const std::vector<std::wstring>& words = array_words();
  SAFEARRAYBOUND b = {static_cast<unsigned int>(words.size()), 0};
  SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 1, &b);
  VARIANT* data = nullptr;
  SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
  for (size_t i = 0; i < words.size(); ++i) {
    data[i].vt = VT_BSTR;
    data[i].bstrVal = SysAllocString(words[i].c_str());
  }
  SafeArrayUnaccessData(sa);
  run(
      state,
      [&] {
        SAFEARRAY* copy = nullptr;
        if (FAILED(SafeArrayCopy(sa, &copy))) return false;
        benchmark::DoNotOptimize(copy);
        SafeArrayDestroy(copy);
        return true;
      },
      1);
  SafeArrayDestroy(sa);
}

void array_base(benchmark::State& state) {
  const std::vector<std::wstring>& words = array_words();
  run(
      state,
      [&] {
        std::vector<std::wstring> copy(words);
        benchmark::DoNotOptimize(copy.data());
        return true;
      },
      1);
}

// ---- Activation

const GUID kClsid = {0x3F2A9C41, 0x7B1D, 0x4E0A, {0x9C, 0x55, 0x21, 0x6E, 0x0B, 0x8D, 0x4F, 0x13}};

// A registry directory of our own: the class module a link to QUIRE.so, and
// the class-id file of its ProgID. Removed at exit.
class BenchRegistry {
 public:
  BenchRegistry() {
    char tmpl[] = "/tmp/quire-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    char name[64];
    snprintf(name, sizeof name,
             "{%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX}", kClsid.Data1,
             kClsid.Data2, kClsid.Data3, kClsid.Data4[0], kClsid.Data4[1], kClsid.Data4[2],
             kClsid.Data4[3], kClsid.Data4[4], kClsid.Data4[5], kClsid.Data4[6], kClsid.Data4[7]);
    std::string link = dir_ + "/" + name + ".so";
    if (symlink(QUIRE_MODULE_PATH, link.c_str()) != 0) return;
    std::string idfile = dir_ + "/QUIRE.BENCH.clsid";
    FILE* f = fopen(idfile.c_str(), "w");
    if (!f) return;
    fprintf(f, "%s\n", name);
    fclose(f);
    setenv("REGISTRY", (dir_ + "/").c_str(), 1);
    GUID found;
    // Field by field: the record's tail is padding.
    ok_ = SUCCEEDED(CLSIDFromProgID(L"Quire.Bench", &found)) && found.Data1 == kClsid.Data1 &&
          found.Data2 == kClsid.Data2 && found.Data3 == kClsid.Data3 &&
          std::memcmp(found.Data4, kClsid.Data4, sizeof found.Data4) == 0;
  }
  ~BenchRegistry() {
    if (!dir_.empty())
      nftw(
          dir_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 8,
          FTW_DEPTH | FTW_PHYS);
  }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

BenchRegistry& registry() {
  static BenchRegistry r;
  return r;
}

void create_module(benchmark::State& state) {
  if (!registry().ok()) {
    state.SkipWithError("registry directory not set up");
    return;
  }
  run(state, [&] {
    IDispatch* obj = nullptr;
    if (FAILED(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&obj))))
      return false;
    benchmark::DoNotOptimize(obj);
    obj->Release();
    return true;
  });
}

void create_base(benchmark::State& state) {
  run(state, [&] {
    IClassFactory* factory = nullptr;
    IDispatch* obj = nullptr;
    if (FAILED(
            DllGetClassObject(CLSID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
        FAILED(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&obj))))
      return false;
    factory->Release();
    benchmark::DoNotOptimize(obj);
    obj->Release();
    return true;
  });
}

// ---- The table

struct Pairing {
  const char* name;      // the case
  const char* module;    // benchmark of the module
  const char* baseline;  // benchmark of the baseline
  double target;         // highest acceptable ratio
  int allocs;            // expected allocations per operation of the module side
};

const Pairing kPairings[] = {
    {"wchar_utf8 ascii vs wcsrtombs", "narrow_ascii/module", "narrow_ascii/wcsrtombs", 0.25, 0},
    {"wchar_utf8 ascii vs loop", "narrow_ascii/module", "narrow_ascii/loop", 3, 0},
    {"wchar_utf8 mixed vs wcsrtombs", "narrow_mixed/module", "narrow_mixed/wcsrtombs", 0.5, 0},
    {"wchar_utf8 cjk vs wcsrtombs", "narrow_cjk/module", "narrow_cjk/wcsrtombs", 0.5, 0},
    {"utf8_wchar ascii vs mbsrtowcs", "widen_ascii/module", "widen_ascii/mbsrtowcs", 0.25, 0},
    {"utf8_wchar ascii vs loop", "widen_ascii/module", "widen_ascii/loop", 3, 0},
    {"utf8_wchar mixed vs mbsrtowcs", "widen_mixed/module", "widen_mixed/mbsrtowcs", 0.5, 0},
    {"utf8_wchar cjk vs mbsrtowcs", "widen_cjk/module", "widen_cjk/mbsrtowcs", 0.5, 0},
    {"I8 -> BSTR vs swprintf %lld", "i8_text/module", "i8_text/swprintf", 0.5, 1},
    {"R8 -> BSTR vs swprintf %g", "r8_text/module", "r8_text/swprintf", 0.7, 1},
    {"DATE -> BSTR vs double_tm+swprintf", "date_text/module", "date_text/swprintf", 0.5, 1},
    {"BSTR -> I8 vs wcstoll", "str_i8/module", "str_i8/wcstoll", 1.3, 0},
    {"BSTR -> R8 vs wcstod", "str_r8/module", "str_r8/wcstod", 1.3, 0},
    {"sort 200k _variant_t I8 vs int64_t", "sort/module", "sort/int64", 4, 0},
    {"VarCmp BSTR vs wcscmp", "cmp_bstr/module", "cmp_bstr/wcscmp", 2, 0},
    {"VarAdd I8 vs by hand", "add_i8/module", "add_i8/hand", 2, 0},
    {"VarAdd R8 vs by hand", "add_r8/module", "add_r8/hand", 2, 0},
    {"VarCat short vs by hand", "cat/module", "cat/hand", 2, 1},
    {"SafeArrayCopy+Destroy 100k BSTR vs vector<wstring>", "array/module", "array/vector", 1.5, -1},
    {"CoCreateInstance vs DllGetClassObject", "create/module", "create/direct", 20, -1},
};

struct Measured {
  double ns = 0;
  double allocs = -1;
  bool median = false;
};

// Prints the ordinary console lines, keeps one time per benchmark (the
// median aggregate when repetitions give one), and prints the table last.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      bool is_median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      bool is_single = run.run_type == Run::RT_Iteration;
      if (!is_median && !is_single) continue;
      Measured& m = results_[run.run_name.function_name];
      if (m.median && !is_median) continue;
      m.median = is_median;
      m.ns = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      auto it = run.counters.find("allocs");
      m.allocs = it == run.counters.end() ? -1 : it->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    FILE* out = stdout;
    fflush(out);
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    fprintf(out, "\n== quire bench: CPU time per operation, %s; %ld cores\n",
            results_.empty() || !results_.begin()->second.median ? "single runs"
                                                                 : "medians of repetitions",
            cores);
    fprintf(out, "%-52s %14s %14s %8s %8s %10s %s\n", "case", "module", "baseline", "ratio",
            "target", "allocs/op", "");
    int missed = 0;
    for (const Pairing& p : kPairings) {
      auto m = results_.find(p.module), b = results_.find(p.baseline);
      if (m == results_.end() || b == results_.end()) continue;
      double ratio = m->second.ns / b->second.ns;
      bool ok = ratio <= p.target;
      char allocs[32];
      if (!kCounting || m->second.allocs < 0)
        snprintf(allocs, sizeof allocs, "-");
      else
        snprintf(allocs, sizeof allocs, "%.2f", m->second.allocs);
      bool allocs_ok = !kCounting || p.allocs < 0 || std::fabs(m->second.allocs - p.allocs) < 0.005;
      if (!ok || !allocs_ok) ++missed;
      fprintf(out, "%-52s %14s %14s %8.3f %8.2f %10s %s%s\n", p.name, pretty(m->second.ns).c_str(),
              pretty(b->second.ns).c_str(), ratio, p.target, allocs, ok ? "ok" : "MISSED",
              allocs_ok ? "" : " (allocations)");
    }
    fprintf(out, "== %d of the cases above miss their target\n", missed);
    fflush(out);
  }

 private:
  static std::string pretty(double ns) {
    char buf[32];
    if (ns >= 1e6)
      snprintf(buf, sizeof buf, "%.3f ms", ns / 1e6);
    else if (ns >= 1e3)
      snprintf(buf, sizeof buf, "%.3f us", ns / 1e3);
    else
      snprintf(buf, sizeof buf, "%.2f ns", ns);
    return buf;
  }

  std::map<std::string, Measured> results_;
};

void register_all() {
  using benchmark::RegisterBenchmark;
  for (const char* kind : {"ascii", "mixed", "cjk"}) {
    std::string k = kind;
    RegisterBenchmark(("narrow_" + k + "/module").c_str(), narrow_module, kind);
    RegisterBenchmark(("narrow_" + k + "/wcsrtombs").c_str(), narrow_wcsrtombs, kind);
    if (k == "ascii") RegisterBenchmark("narrow_ascii/loop", narrow_plain, kind);
    RegisterBenchmark(("widen_" + k + "/module").c_str(), widen_module, kind);
    RegisterBenchmark(("widen_" + k + "/mbsrtowcs").c_str(), widen_mbsrtowcs, kind);
    if (k == "ascii") RegisterBenchmark("widen_ascii/loop", widen_plain, kind);
  }
  RegisterBenchmark("i8_text/module", i8_text_module);
  RegisterBenchmark("i8_text/swprintf", i8_text_base);
  RegisterBenchmark("r8_text/module", r8_text_module);
  RegisterBenchmark("r8_text/swprintf", r8_text_base);
  RegisterBenchmark("date_text/module", date_text_module);
  RegisterBenchmark("date_text/swprintf", date_text_base);
  RegisterBenchmark("str_i8/module", str_i8_module);
  RegisterBenchmark("str_i8/wcstoll", str_i8_base);
  RegisterBenchmark("str_r8/module", str_r8_module);
  RegisterBenchmark("str_r8/wcstod", str_r8_base);
  RegisterBenchmark("sort/module", sort_module)->Unit(benchmark::kMillisecond);
  RegisterBenchmark("sort/int64", sort_base)->Unit(benchmark::kMillisecond);
  RegisterBenchmark("cmp_bstr/module", cmp_module);
  RegisterBenchmark("cmp_bstr/wcscmp", cmp_base);
  RegisterBenchmark("add_i8/module", add_module, VT_I8);
  RegisterBenchmark("add_i8/hand", add_base, VT_I8);
  RegisterBenchmark("add_r8/module", add_module, VT_R8);
  RegisterBenchmark("add_r8/hand", add_base, VT_R8);
  RegisterBenchmark("cat/module", cat_module);
  RegisterBenchmark("cat/hand", cat_base);
  RegisterBenchmark("array/module", array_module)->Unit(benchmark::kMicrosecond);
  RegisterBenchmark("array/vector", array_base)->Unit(benchmark::kMicrosecond);
  RegisterBenchmark("create/module", create_module);
  RegisterBenchmark("create/direct", create_base);
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
