// quire_bench: the runtime's hot paths timed beside what a host would use
// instead, in one run. One table of cases below both registers the
// benchmarks ("<group>/module" once per group, "<group>/<peer>" per row) and
// pairs them at the end: module and peer time per operation (median of the
// repetitions when there are any), their ratio against the target, and the
// heap allocations per operation of the module side.
//
// Peers that are optional libraries (fast_float, {fmt}, simdutf) appear only
// when the build found them; their rows are left out otherwise.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ftw.h>
#include <locale.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vevor.h"

#ifdef QUIRE_BENCH_FAST_FLOAT
#include <fast_float/fast_float.h>
#endif
#ifdef QUIRE_BENCH_FMT
#include <fmt/compile.h>
#endif
#ifdef QUIRE_BENCH_SIMDUTF
#include "simdutf.h"
#endif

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
// disturbs either figure. The pass repeats the operation and averages. With
// several threads the count would mix theirs, so none is kept.
template <class Op>
void count_allocs(benchmark::State& state, Op&& op, int times = 64) {
  if (state.threads() > 1) return;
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

// The C library's text functions run in C.UTF-8; the module sets no locale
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

// ---- UTF-8 texts: words of one script at a time, as real text has them

const size_t kBigText = 1u << 20;  // 1 Mi characters
const char* const kKinds[] = {"ascii", "latin", "mixed", "cjk", "emoji"};
const size_t kSizes[] = {16, 256, kBigText};

std::wstring make_text(const std::string& kind) {
  std::wstring s;
  s.reserve(kBigText + 16);
  std::mt19937_64 r(kind.size() * 7919 + static_cast<unsigned char>(kind[0]));
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return static_cast<wchar_t>(lo + r() % (hi - lo + 1));
  };
  while (s.size() < kBigText) {
    size_t len = 2 + r() % 8;
    if (kind == "ascii") {
      for (size_t i = 0; i < len; ++i) s += pick('a', 'z');
      s += (r() % 12 == 0) ? L'\n' : L' ';
    } else if (kind == "latin") {  // accented letters among plain ones, as in French or Czech
      for (size_t i = 0; i < len; ++i) s += (r() % 3 == 0) ? pick(0xC0, 0x17F) : pick('a', 'z');
      s += L' ';
    } else if (kind == "cjk") {
      for (size_t i = 0; i < len; ++i) s += pick(0x4E00, 0x9FFF);
      if (r() % 6 == 0) s += wchar_t(0x3002);
    } else if (kind == "emoji") {
      for (size_t i = 0; i < len; ++i) s += pick(0x1F300, 0x1F64F);
      if (r() % 4 == 0) s += L' ';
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
  s.resize(kBigText);
  return s;
}

struct TextKey {
  std::string kind;
  size_t chars;
  bool operator<(const TextKey& o) const {
    return kind != o.kind ? kind < o.kind : chars < o.chars;
  }
};

// The first `chars` characters of the kind's text, each size its own string
// so that the terminator follows right after.
const std::wstring& wide_text(const TextKey& k) {
  static std::map<TextKey, std::wstring> texts;
  auto it = texts.find(k);
  if (it == texts.end()) {
    static std::map<std::string, std::wstring> big;
    auto b = big.find(k.kind);
    if (b == big.end()) b = big.emplace(k.kind, make_text(k.kind)).first;
    it = texts.emplace(k, b->second.substr(0, k.chars)).first;
  }
  return it->second;
}

const std::string& utf8_text(const TextKey& k) {
  static std::map<TextKey, std::string> texts;
  auto it = texts.find(k);
  if (it == texts.end()) {
    const std::wstring& w = wide_text(k);
    std::string s(w.size() * 4 + 1, '\0');
    s.resize(wchar_utf8(&s[0], s.size(), w.c_str()) - 1);
    it = texts.emplace(k, s).first;
  }
  return it->second;
}

// ---- UTF-8 conversion, both directions, converting mode on valid text.
// Every side finds the terminator itself and computes the count the module
// returns (bytes or characters written, terminator included).

enum class Way { Module, Libc, Loop, Simdutf };

// Times one conversion after checking its count: every way but the plain
// loop (one unit per character, so another count outside ASCII) must give `expect`.
template <class Once>
void time_conversion(benchmark::State& state, Way way, size_t expect, Once& once) {
  if (way != Way::Loop && once() != expect) {
    state.SkipWithError("wrong count");
    return;
  }
  run(
      state,
      [&] {
        size_t n = once();
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        return n != 0;
      },
      1);
}

// What a host writes for text it knows to be ASCII.
__attribute__((noinline)) size_t narrow_loop(char* d, const wchar_t* s) {
  const wchar_t* p = s;
  for (; *p; ++p) *d++ = static_cast<char>(*p);
  *d = 0;
  return static_cast<size_t>(p - s) + 1;
}

__attribute__((noinline)) size_t widen_loop(wchar_t* d, const char* s) {
  const char* p = s;
  for (; *p; ++p) *d++ = static_cast<unsigned char>(*p);
  *d = 0;
  return static_cast<size_t>(p - s) + 1;
}

void narrow(benchmark::State& state, TextKey key, Way way) {
  const std::wstring& src = wide_text(key);
  const size_t expect = utf8_text(key).size() + 1;
  std::vector<char> out(src.size() * 4 + 1);
  Utf8Locale loc;
  if (way == Way::Libc && !loc.ok()) {
    state.SkipWithError("no C.UTF-8 locale");
    return;
  }
  auto once = [&]() -> size_t {
    switch (way) {
      case Way::Module: return wchar_utf8(out.data(), out.size(), src.c_str());
      case Way::Libc: {
        const wchar_t* p = src.c_str();
        mbstate_t st;
        std::memset(&st, 0, sizeof st);
        return wcsrtombs(out.data(), &p, out.size(), &st) + 1;
      }
      case Way::Loop: return narrow_loop(out.data(), src.c_str());
      case Way::Simdutf: {
#ifdef QUIRE_BENCH_SIMDUTF
        const wchar_t* s = src.c_str();
        size_t n = wcslen(s);
        size_t bytes = simdutf::convert_valid_utf32_to_utf8(reinterpret_cast<const char32_t*>(s), n,
                                                            out.data());
        out[bytes] = 0;
        return bytes + 1;
#else
        return 0;
#endif
      }
    }
    return 0;
  };
  time_conversion(state, way, expect, once);
}

void widen(benchmark::State& state, TextKey key, Way way) {
  const std::string& src = utf8_text(key);
  const size_t expect = wide_text(key).size() + 1;
  std::vector<wchar_t> out(src.size() + 1);
  Utf8Locale loc;
  if (way == Way::Libc && !loc.ok()) {
    state.SkipWithError("no C.UTF-8 locale");
    return;
  }
  auto once = [&]() -> size_t {
    switch (way) {
      case Way::Module: return utf8_wchar(out.data(), out.size(), src.c_str());
      case Way::Libc: {
        const char* p = src.c_str();
        mbstate_t st;
        std::memset(&st, 0, sizeof st);
        return mbsrtowcs(out.data(), &p, out.size(), &st) + 1;
      }
      case Way::Loop: return widen_loop(out.data(), src.c_str());
      case Way::Simdutf: {
#ifdef QUIRE_BENCH_SIMDUTF
        const char* s = src.c_str();
        size_t n = strlen(s);
        size_t chars =
            simdutf::convert_utf8_to_utf32(s, n, reinterpret_cast<char32_t*>(out.data()));
        if (chars == 0 && n != 0) return 0;
        out[chars] = 0;
        return chars + 1;
#else
        return 0;
#endif
      }
    }
    return 0;
  };
  time_conversion(state, way, expect, once);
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

// Short integers, as counts and ids in text mostly are: 1 to 3 digits.
std::vector<long long> short_i8() {
  std::vector<long long> v(kValues);
  std::mt19937_64 r(12);
  for (auto& x : v) {
    static const long long kScale[] = {10, 100, 1000};
    x = static_cast<long long>(r() % kScale[r() % 3]);
    if (r() % 4 == 0) x = -x;
  }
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

std::vector<VARIANT> variants_i8(const std::vector<long long>& xs) {
  std::vector<VARIANT> v;
  for (long long x : xs) {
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

// A peer formats narrow text into a buffer and returns its length; the BSTR
// is then allocated at that length and the text widened into it, which is
// the least any wide-string result costs.
template <class Format>
void to_text_narrow(benchmark::State& state, Format&& format) {
  size_t i = 0;
  run(state, [&] {
    char buf[32];
    size_t n = format(buf, i++ % kValues);
    BSTR b = SysAllocStringLen(nullptr, static_cast<unsigned int>(n));
    if (!b) return false;
    for (size_t k = 0; k < n; ++k) b[k] = static_cast<unsigned char>(buf[k]);
    benchmark::DoNotOptimize(b);
    SysFreeString(b);
    return true;
  });
}

// The C library's way: swprintf into a wide buffer, then the one BSTR.
template <class Format>
void to_text_swprintf(benchmark::State& state, Format&& format) {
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

const std::vector<long long>& i8_values() {
  static const std::vector<long long> v = some_i8();
  return v;
}
const std::vector<double>& r8_values() {
  static const std::vector<double> v = some_r8();
  return v;
}

void i8_text_module(benchmark::State& state) {
  static const std::vector<VARIANT> src = variants_i8(i8_values());
  to_text_module(state, src);
}

void i8_text_swprintf(benchmark::State& state) {
  const std::vector<long long>& src = i8_values();
  to_text_swprintf(state, [&](wchar_t* buf, size_t k) { swprintf(buf, 21, L"%lld", src[k]); });
}

void i8_text_to_chars(benchmark::State& state) {
  const std::vector<long long>& src = i8_values();
  to_text_narrow(state, [&](char* buf, size_t k) {
    return static_cast<size_t>(std::to_chars(buf, buf + 32, src[k]).ptr - buf);
  });
}

void r8_text_module(benchmark::State& state) {
  static const std::vector<VARIANT> src = variants_r8(VT_R8, r8_values());
  to_text_module(state, src);
}

void r8_text_swprintf(benchmark::State& state) {
  const std::vector<double>& src = r8_values();
  to_text_swprintf(state, [&](wchar_t* buf, size_t k) { swprintf(buf, 32, L"%g", src[k]); });
}

void r8_text_to_chars(benchmark::State& state) {
  const std::vector<double>& src = r8_values();
  to_text_narrow(state, [&](char* buf, size_t k) {
    return static_cast<size_t>(
        std::to_chars(buf, buf + 32, src[k], std::chars_format::general, 6).ptr - buf);
  });
}

#ifdef QUIRE_BENCH_FMT
void i8_text_fmt(benchmark::State& state) {
  const std::vector<long long>& src = i8_values();
  to_text_narrow(state, [&](char* buf, size_t k) {
    return static_cast<size_t>(fmt::format_to(buf, FMT_COMPILE("{}"), src[k]) - buf);
  });
}

void r8_text_fmt(benchmark::State& state) {
  const std::vector<double>& src = r8_values();
  to_text_narrow(state, [&](char* buf, size_t k) {
    return static_cast<size_t>(fmt::format_to(buf, FMT_COMPILE("{:g}"), src[k]) - buf);
  });
}
#endif

void date_text_module(benchmark::State& state) {
  static const std::vector<VARIANT> src = variants_r8(VT_DATE, some_dates());
  to_text_module(state, src);
}

void date_text_swprintf(benchmark::State& state) {
  static const std::vector<double> src = some_dates();
  to_text_swprintf(state, [&](wchar_t* buf, size_t k) {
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

// Text sources: the text forms of the value sets above, as BSTRs for the
// module and the C library, and narrowed for the peers that read char text.
struct Texts {
  std::vector<VARIANT> wide;
  std::vector<std::string> narrow;
  explicit Texts(const std::vector<VARIANT>& values) : wide(values.size()) {
    for (size_t i = 0; i < values.size(); ++i) {
      VariantInit(&wide[i]);
      VariantChangeType(&wide[i], &values[i], 0, VT_BSTR);
      std::string s;
      for (const wchar_t* p = wide[i].bstrVal; *p; ++p) s += static_cast<char>(*p);
      narrow.push_back(s);
    }
  }
  ~Texts() {
    for (VARIANT& x : wide) VariantClear(&x);
  }
};

const Texts& i8_texts() {
  static const Texts t(variants_i8(i8_values()));
  return t;
}
const Texts& short_i8_texts() {
  static const Texts t(variants_i8(short_i8()));
  return t;
}
const Texts& r8_texts() {
  static const Texts t(variants_r8(VT_R8, r8_values()));
  return t;
}

void from_text_module(benchmark::State& state, const Texts& src, VARTYPE vt) {
  VARIANT dst;
  VariantInit(&dst);
  size_t i = 0;
  run(state, [&] {
    if (FAILED(VariantChangeType(&dst, &src.wide[i++ % kValues], 0, vt))) return false;
    benchmark::DoNotOptimize(dst.llVal);
    return true;
  });
}

void str_i8_wcstoll(benchmark::State& state, const Texts& src) {
  size_t i = 0;
  run(state, [&] {
    const wchar_t* t = src.wide[i++ % kValues].bstrVal;
    wchar_t* end;
    long long x = wcstoll(t, &end, 10);
    benchmark::DoNotOptimize(x);
    return end != t;
  });
}

void str_i8_from_chars(benchmark::State& state, const Texts& src) {
  size_t i = 0;
  run(state, [&] {
    const std::string& t = src.narrow[i++ % kValues];
    long long x = 0;
    std::from_chars_result r = std::from_chars(t.data(), t.data() + t.size(), x);
    benchmark::DoNotOptimize(x);
    return r.ec == std::errc();
  });
}

void str_r8_wcstod(benchmark::State& state) {
  const Texts& src = r8_texts();
  size_t i = 0;
  run(state, [&] {
    const wchar_t* t = src.wide[i++ % kValues].bstrVal;
    wchar_t* end;
    double x = wcstod(t, &end);
    benchmark::DoNotOptimize(x);
    return end != t;
  });
}

#ifdef QUIRE_BENCH_FAST_FLOAT
void str_r8_fast_float(benchmark::State& state) {
  const Texts& src = r8_texts();
  size_t i = 0;
  run(state, [&] {
    const std::string& t = src.narrow[i++ % kValues];
    double x = 0;
    fast_float::from_chars_result r = fast_float::from_chars(t.data(), t.data() + t.size(), x);
    benchmark::DoNotOptimize(x);
    return r.ec == std::errc();
  });
}
#endif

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
      v[i].vt = VT_I8;
      v[i].llVal = keys[i];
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

const size_t kScalarCount = 1000;
const size_t kStringCount = 100000;

const std::vector<std::wstring>& array_words() {
  static const std::vector<std::wstring> w = short_words(kStringCount, 9);
  return w;
}

// One array per element kind for the life of the process.
SAFEARRAY* scalar_array() {
  static SAFEARRAY* sa = [] {
    SAFEARRAYBOUND b = {static_cast<unsigned int>(kScalarCount), 0};
    SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, 1, &b);
    VARIANT* data = static_cast<VARIANT*>(a->pvData);
    for (size_t i = 0; i < kScalarCount; ++i) {
      data[i].vt = VT_I8;
      data[i].llVal = static_cast<long long>(i * 7919);
    }
    return a;
  }();
  return sa;
}

SAFEARRAY* string_array() {
  static SAFEARRAY* sa = [] {
    const std::vector<std::wstring>& words = array_words();
    SAFEARRAYBOUND b = {static_cast<unsigned int>(words.size()), 0};
    SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, 1, &b);
    VARIANT* data = static_cast<VARIANT*>(a->pvData);
    for (size_t i = 0; i < words.size(); ++i) {
      data[i].vt = VT_BSTR;
      data[i].bstrVal = SysAllocString(words[i].c_str());
    }
    return a;
  }();
  return sa;
}

void array_module(benchmark::State& state, SAFEARRAY* sa) {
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
}

// The least a copy of a block of plain values costs.
void array_block_copy(benchmark::State& state, SAFEARRAY* sa) {
  size_t bytes = sa->cbElements;
  run(
      state,
      [&] {
        void* p = malloc(bytes);
        if (!p) return false;
        std::memcpy(p, sa->pvData, bytes);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        free(p);
        return true;
      },
      1);
}

// A host's own copy of an array it knows to hold strings and plain values:
// the block copied, then each string duplicated; each string freed after.
void array_by_hand(benchmark::State& state, SAFEARRAY* sa) {
  size_t n = sa->cbElements / 16;
  run(
      state,
      [&] {
        VARIANT* p = static_cast<VARIANT*>(malloc(16 * n));
        if (!p) return false;
        std::memcpy(p, sa->pvData, 16 * n);
        for (size_t i = 0; i < n; ++i)
          if (p[i].vt == VT_BSTR)
            p[i].bstrVal = SysAllocStringLen(p[i].bstrVal, SysStringLen(p[i].bstrVal));
        benchmark::DoNotOptimize(p);
        for (size_t i = 0; i < n; ++i)
          if (p[i].vt == VT_BSTR) SysFreeString(p[i].bstrVal);
        free(p);
        return true;
      },
      1);
}

void array_vector(benchmark::State& state) {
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

// Two threads on two cores, and the same two for the module and its peer:
// left to the scheduler, a pair lands within one cache domain or across two,
// which moves the time of a shared count by a factor of two between cases.
// Thread i of a case runs on the i-th CPU the process may use, and goes back
// to its own set when the case ends.
class PinnedThread {
 public:
  explicit PinnedThread(const benchmark::State& state) {
    if (state.threads() <= 1) return;
    // Read before any thread is pinned: the first case to get here does so
    // on entry, under the static's own lock.
    static const cpu_set_t allowed = [] {
      cpu_set_t set;
      CPU_ZERO(&set);
      if (sched_getaffinity(0, sizeof set, &set) != 0) CPU_ZERO(&set);
      return set;
    }();
    int cpu = -1;
    for (int c = 0, seen = 0; c < CPU_SETSIZE && cpu < 0; ++c)
      if (CPU_ISSET(c, &allowed) && seen++ == state.thread_index()) cpu = c;
    if (cpu < 0 || pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
  }
  ~PinnedThread() {
    if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
  }
  PinnedThread(const PinnedThread&) = delete;
  PinnedThread& operator=(const PinnedThread&) = delete;

 private:
  cpu_set_t saved_;
  bool pinned_ = false;
};

void create_module(benchmark::State& state) {
  PinnedThread pin(state);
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

void create_direct(benchmark::State& state) {
  PinnedThread pin(state);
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

// ---- The table of cases

using Fn = std::function<void(benchmark::State&)>;

struct Case {
  std::string name;   // what the row compares
  std::string group;  // benchmarks "<group>/module" and "<group>/<peer>"
  Fn module;
  std::string peer;
  Fn peer_fn;
  double target;      // highest acceptable module/peer ratio
  int allocs;         // expected allocations per operation of the module side; -1 any
  int threads;        // run on this many threads, timed by the wall clock; 0: one, CPU time
  std::string scale;  // a group of the same pair on one thread: the row compares scaling
  int unit;           // 0 ns, 1 us, 2 ms

  Case(std::string name_, std::string group_, Fn module_, std::string peer_, Fn peer_fn_,
       double target_, int allocs_, int threads_ = 0, std::string scale_ = "", int unit_ = 0)
      : name(std::move(name_)),
        group(std::move(group_)),
        module(std::move(module_)),
        peer(std::move(peer_)),
        peer_fn(std::move(peer_fn_)),
        target(target_),
        allocs(allocs_),
        threads(threads_),
        scale(std::move(scale_)),
        unit(unit_) {}
};

std::string size_name(size_t n) { return n == kBigText ? "1Mi" : std::to_string(n); }

std::vector<Case> make_cases() {
  std::vector<Case> c;
  // UTF-8: simdutf at every size and script; the C library and a plain loop
  // at the large size, where a host without a library would stand.
  for (const char* kind : kKinds) {
    for (size_t size : kSizes) {
      TextKey k = {kind, size};
      std::string tag = std::string(kind) + " " + size_name(size);
      std::string g = std::string(kind) + "_" + size_name(size);
      int unit = size == kBigText ? 1 : 0;
      Fn nm = [k](benchmark::State& s) { narrow(s, k, Way::Module); };
      Fn wm = [k](benchmark::State& s) { widen(s, k, Way::Module); };
#ifdef QUIRE_BENCH_SIMDUTF
      c.push_back({"wchar_utf8 " + tag + " vs simdutf", "narrow_" + g, nm, "simdutf",
                   [k](benchmark::State& s) { narrow(s, k, Way::Simdutf); }, 1.0, 0, 0, "", unit});
      c.push_back({"utf8_wchar " + tag + " vs simdutf", "widen_" + g, wm, "simdutf",
                   [k](benchmark::State& s) { widen(s, k, Way::Simdutf); }, 1.0, 0, 0, "", unit});
#endif
      if (size != kBigText || std::string(kind) == "latin" || std::string(kind) == "emoji")
        continue;
      c.push_back({"wchar_utf8 " + tag + " vs wcsrtombs", "narrow_" + g, nm, "wcsrtombs",
                   [k](benchmark::State& s) { narrow(s, k, Way::Libc); },
                   std::string(kind) == "ascii" ? 0.25 : 0.5, 0, 0, "", unit});
      c.push_back({"utf8_wchar " + tag + " vs mbsrtowcs", "widen_" + g, wm, "mbsrtowcs",
                   [k](benchmark::State& s) { widen(s, k, Way::Libc); },
                   std::string(kind) == "ascii" ? 0.25 : 0.5, 0, 0, "", unit});
      if (std::string(kind) == "ascii") {
        c.push_back({"wchar_utf8 " + tag + " vs loop", "narrow_" + g, nm, "loop",
                     [k](benchmark::State& s) { narrow(s, k, Way::Loop); }, 3, 0, 0, "", unit});
        c.push_back({"utf8_wchar " + tag + " vs loop", "widen_" + g, wm, "loop",
                     [k](benchmark::State& s) { widen(s, k, Way::Loop); }, 3, 0, 0, "", unit});
      }
    }
  }

  c.push_back({"I8 -> BSTR vs to_chars+alloc", "i8_text", i8_text_module, "to_chars",
               i8_text_to_chars, 1.1, 1});
#ifdef QUIRE_BENCH_FMT
  c.push_back({"I8 -> BSTR vs fmt+alloc", "i8_text", i8_text_module, "fmt", i8_text_fmt, 1.1, 1});
#endif
  c.push_back({"I8 -> BSTR vs swprintf %lld", "i8_text", i8_text_module, "swprintf",
               i8_text_swprintf, 0.5, 1});
  c.push_back({"R8 -> BSTR vs to_chars+alloc", "r8_text", r8_text_module, "to_chars",
               r8_text_to_chars, 1.05, 1});
#ifdef QUIRE_BENCH_FMT
  c.push_back({"R8 -> BSTR vs fmt+alloc", "r8_text", r8_text_module, "fmt", r8_text_fmt, 1.05, 1});
#endif
  c.push_back({"R8 -> BSTR vs swprintf %g", "r8_text", r8_text_module, "swprintf", r8_text_swprintf,
               0.7, 1});
  c.push_back({"DATE -> BSTR vs double_tm+swprintf", "date_text", date_text_module, "swprintf",
               date_text_swprintf, 0.5, 1});

  Fn i8m = [](benchmark::State& s) { from_text_module(s, i8_texts(), VT_I8); };
  Fn si8m = [](benchmark::State& s) { from_text_module(s, short_i8_texts(), VT_I8); };
  c.push_back({"BSTR -> I8 vs from_chars", "str_i8", i8m, "from_chars",
               [](benchmark::State& s) { str_i8_from_chars(s, i8_texts()); }, 1.2, 0});
  c.push_back({"BSTR -> I8 vs wcstoll", "str_i8", i8m, "wcstoll",
               [](benchmark::State& s) { str_i8_wcstoll(s, i8_texts()); }, 1.3, 0});
  c.push_back({"BSTR -> I8, 1-3 digits, vs from_chars", "str_short_i8", si8m, "from_chars",
               [](benchmark::State& s) { str_i8_from_chars(s, short_i8_texts()); }, 1.2, 0});
  Fn r8m = [](benchmark::State& s) { from_text_module(s, r8_texts(), VT_R8); };
#ifdef QUIRE_BENCH_FAST_FLOAT
  c.push_back({"BSTR -> R8 vs fast_float", "str_r8", r8m, "fast_float", str_r8_fast_float, 1.5, 0});
#endif
  c.push_back({"BSTR -> R8 vs wcstod", "str_r8", r8m, "wcstod", str_r8_wcstod, 1.3, 0});

  c.push_back({"sort 200k _variant_t I8 vs int64_t", "sort", sort_module, "int64", sort_base, 4, 0,
               0, "", 2});
  c.push_back({"VarCmp BSTR vs wcscmp", "cmp_bstr", cmp_module, "wcscmp", cmp_base, 2, 0});
  c.push_back({"VarAdd I8 vs by hand", "add_i8", [](benchmark::State& s) { add_module(s, VT_I8); },
               "hand", [](benchmark::State& s) { add_base(s, VT_I8); }, 2, 0});
  c.push_back({"VarAdd R8 vs by hand", "add_r8", [](benchmark::State& s) { add_module(s, VT_R8); },
               "hand", [](benchmark::State& s) { add_base(s, VT_R8); }, 2, 0});
  c.push_back({"VarCat short vs by hand", "cat", cat_module, "hand", cat_base, 1.05, 1});

  Fn scalar_m = [](benchmark::State& s) { array_module(s, scalar_array()); };
  Fn string_m = [](benchmark::State& s) { array_module(s, string_array()); };
  c.push_back({"SafeArrayCopy+Destroy 1000 I8 vs malloc+memcpy", "array_i8", scalar_m, "block",
               [](benchmark::State& s) { array_block_copy(s, scalar_array()); }, 2, 2, 0, "", 1});
  c.push_back({"SafeArrayCopy+Destroy 100k BSTR vs by hand", "array_bstr", string_m, "hand",
               [](benchmark::State& s) { array_by_hand(s, string_array()); }, 1.1, -1, 0, "", 1});
  c.push_back({"SafeArrayCopy+Destroy 100k BSTR vs vector<wstring>", "array_bstr", string_m,
               "vector", array_vector, 1.5, -1, 0, "", 1});

  c.push_back({"CoCreateInstance vs DllGetClassObject", "create", create_module, "direct",
               create_direct, 2, -1});
  c.push_back({"CoCreateInstance vs direct, 1 thread", "create_t1", create_module, "direct",
               create_direct, 2, -1, 1});
  c.push_back({"CoCreateInstance 2 threads: direct's scaling / module's", "create_t2",
               create_module, "direct", create_direct, 1.0, -1, 2, "create_t1"});
  return c;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> c = make_cases();
  return c;
}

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
      double t =
          run.run_name.threads.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      m.ns = t / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      auto it = run.counters.find("allocs");
      m.allocs = it == run.counters.end() ? -1 : it->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    FILE* out = stdout;
    fflush(out);
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    fprintf(out, "\n== quire bench: time per operation, %s; %ld cores\n",
            results_.empty() || !results_.begin()->second.median ? "single runs"
                                                                 : "medians of repetitions",
            cores);
    fprintf(out, "%-56s %14s %14s %8s %8s %10s %s\n", "case", "module", "peer", "ratio", "target",
            "allocs/op", "");
    int missed = 0;
    for (const Case& c : cases()) {
      const Measured *m = find(c.group + "/module"), *p = find(c.group + "/" + c.peer);
      if (!m || !p) continue;
      double ratio = m->ns / p->ns;
      if (!c.scale.empty()) {
        const Measured *m1 = find(c.scale + "/module"), *p1 = find(c.scale + "/" + c.peer);
        if (!m1 || !p1) continue;
        ratio = (p1->ns / p->ns) / (m1->ns / m->ns);
      }
      bool ok = ratio <= c.target;
      char allocs[32];
      if (!kCounting || m->allocs < 0)
        snprintf(allocs, sizeof allocs, "-");
      else
        snprintf(allocs, sizeof allocs, "%.2f", m->allocs);
      bool allocs_ok =
          !kCounting || c.allocs < 0 || m->allocs < 0 || std::fabs(m->allocs - c.allocs) < 0.005;
      if (!ok || !allocs_ok) ++missed;
      fprintf(out, "%-56s %14s %14s %8.3f %8.2f %10s %s%s\n", c.name.c_str(), pretty(m->ns).c_str(),
              pretty(p->ns).c_str(), ratio, c.target, allocs, ok ? "ok" : "MISSED",
              allocs_ok ? "" : " (allocations)");
    }
    fprintf(out, "== %d of the cases above miss their target\n", missed);
    fflush(out);
  }

 private:
  const Measured* find(const std::string& name) const {
    auto it = results_.find(name);
    return it == results_.end() ? nullptr : &it->second;
  }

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
  static const benchmark::TimeUnit kUnits[] = {benchmark::kNanosecond, benchmark::kMicrosecond,
                                               benchmark::kMillisecond};
  std::set<std::string> done;
  auto add = [&](const Case& c, const std::string& name, const Fn& fn) {
    if (!done.insert(name).second) return;
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name.c_str(), fn);
    b->Unit(kUnits[c.unit]);
    if (c.threads > 0) b->Threads(c.threads)->UseRealTime();
  };
  for (const Case& c : cases()) {
    add(c, c.group + "/module", c.module);
    add(c, c.group + "/" + c.peer, c.peer_fn);
  }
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
