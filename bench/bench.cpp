// quire_bench: the runtime's hot paths timed beside what a host would use
// instead, the way a host calls them. Each group below times the module's
// call and its peers in interleaved rounds (harness.h); each conversion call
// builds its source VARIANT and a fresh destination, as a host converting a
// value does, and cycles through 64 distinct inputs.
//
//   quire_bench [--rounds N] [--filter TEXT] [--raw FILE] [--smoke]
//   quire_bench --report FILE...          the table of rounds pooled from files
//
// Without --raw the table follows the run. Built with alloc_count.cpp (the
// quire_bench_allocs program) it times nothing and writes the allocations
// per call of each row's module side instead, in the same format: the
// counting malloc stays out of every timed process.
//
// Peers that are optional libraries (fast_float, {fmt}, simdutf) appear only
// when the build found them; their rows are left out otherwise.
#include <dlfcn.h>
#include <ftw.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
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
#endif

namespace {

using bench::Group;
using bench::kDistinct;
using bench::keep;
using bench::timed;

#ifdef QUIRE_BENCH_SIMDUTF
// simdutf held to the module's whole contract: it finds the terminator,
// converts, terminates, and counts the terminator too. Inlined, as the
// module's side is a call of its own and nothing more.
__attribute__((always_inline)) inline size_t simdutf_narrow(char* d, const wchar_t* s) {
  size_t bytes =
      simdutf::convert_valid_utf32_to_utf8(reinterpret_cast<const char32_t*>(s), wcslen(s), d);
  d[bytes] = 0;
  keep(d);
  return bytes + 1;
}
#endif

// ---- UTF-8 texts: words of one script at a time, as real text has them

const size_t kBigText = 1u << 20;  // 1 Mi characters
const size_t kBigDistinct = 4;     // at 1 Mi no predictor remembers a text; memory is the limit
// These names select the branches of make_text by string comparison. A name without a branch of
// its own there falls into the final else, which is how "mixed" is reached.
const char* const kKinds[] = {"ascii", "latin", "mixed", "cjk", "emoji"};
const size_t kSizes[] = {16, 256, kBigText};

std::wstring make_text(const std::string& kind, size_t chars) {
  std::wstring s;
  s.reserve(chars + 16);
  std::mt19937_64 r(kind.size() * 7919 + static_cast<unsigned char>(kind[0]));
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return static_cast<wchar_t>(lo + r() % (hi - lo + 1));
  };
  while (s.size() < chars) {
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
  s.resize(chars);
  return s;
}

// Windows of one text at distinct offsets, each its own string so that the
// terminator follows right after, with their UTF-8 forms.
struct TextSet {
  std::vector<std::wstring> wide;
  std::vector<std::string> utf8;
  size_t longest_utf8 = 0;
  TextSet(const std::string& kind, size_t chars) {
    size_t count = chars == kBigText ? kBigDistinct : kDistinct;
    const size_t step = 4099;  // a prime: windows start at unrelated word boundaries
    std::wstring all = make_text(kind, chars + step * count);
    for (size_t i = 0; i < count; ++i) {
      wide.push_back(all.substr(i * step, chars));
      std::string s(chars * 4 + 1, '\0');
      s.resize(wchar_utf8(&s[0], s.size(), wide.back().c_str()) - 1);
      longest_utf8 = std::max(longest_utf8, s.size());
      utf8.push_back(std::move(s));
    }
  }
};

// The same texts as BSTRs made by the module, so placed as a host's are: the
// characters 8 bytes past the block's start, off every 16-byte boundary.
struct BstrSet {
  std::vector<BSTR> text;
  explicit BstrSet(const TextSet& t) {
    for (const std::wstring& w : t.wide)
      text.push_back(SysAllocStringLen(w.c_str(), static_cast<unsigned int>(w.size())));
  }
  ~BstrSet() {
    for (BSTR b : text) SysFreeString(b);
  }
  BstrSet(const BstrSet&) = delete;
  BstrSet& operator=(const BstrSet&) = delete;
};

// The C library's text functions run in C.UTF-8, set around their batches
// only; the module sets no locale and needs none. No locale: a failed batch.
bench::Batch in_utf8_locale(bench::Batch b) {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
  return [b = std::move(b)](size_t n) {
    if (!loc) return -1.0;
    locale_t old = uselocale(loc);
    double t = b(n);
    uselocale(old);
    return t;
  };
}

// What a host writes for text it knows to be ASCII.
__attribute__((noinline)) size_t narrow_loop(char* d, const wchar_t* s) {
  // Works one unit per character and keeps the low byte, so the text is right only for ASCII.
  // Staying out of line makes it pay for a call, as the library conversions do.
  const wchar_t* p = s;
  for (; *p; ++p) *d++ = static_cast<char>(*p);
  *d = 0;
  return static_cast<size_t>(p - s) + 1;
}

__attribute__((noinline)) size_t widen_loop(wchar_t* d, const char* s) {
  const char* p = s;
  // The cast through unsigned char keeps bytes from 0x80 up from being sign-extended into negative
  // wide characters where char is signed.
  for (; *p; ++p) *d++ = static_cast<unsigned char>(*p);
  *d = 0;
  return static_cast<size_t>(p - s) + 1;
}

// Both directions, converting mode on valid text. Every side finds the
// terminator itself and returns the count the module returns (bytes or
// characters written, terminator included), checked on every call.
void utf8_groups(std::vector<Group>& out) {
  for (const char* kind : kKinds) {
    for (size_t size : kSizes) {
      auto t = std::make_shared<TextSet>(kind, size);
      const size_t count = t->wide.size();
      std::string tag = std::string(kind) + " " + (size == kBigText ? "1Mi" : std::to_string(size));
      bool big = size == kBigText;
      bool libc = big && std::string(kind) != "latin" && std::string(kind) != "emoji";
      bool loop = big && std::string(kind) == "ascii";
      // The texts a host most often narrows out of a BSTR: words and lines.
      [[maybe_unused]] bool bstr =
          !big && std::string(kind) != "cjk" && std::string(kind) != "emoji";
      auto narrow_out = std::make_shared<std::vector<char>>(size * 4 + 1);
      auto wide_out = std::make_shared<std::vector<wchar_t>>(size + 1);

      Group n{"narrow " + tag, {}, {}};
      Group w{"widen " + tag, {}, {}};
      if (big) n.batch_ns = w.batch_ns = 2e6;
      int nm = n.add("module", timed([t, narrow_out, count](size_t k) {
                       size_t i = k % count;
                       char* d = narrow_out->data();
                       size_t r = wchar_utf8(d, narrow_out->size(), t->wide[i].c_str());
                       keep(d);
                       return r == t->utf8[i].size() + 1;
                     }));
      int wm = w.add("module", timed([t, wide_out, count](size_t k) {
                       size_t i = k % count;
                       wchar_t* d = wide_out->data();
                       size_t r = utf8_wchar(d, wide_out->size(), t->utf8[i].c_str());
                       keep(d);
                       return r == t->wide[i].size() + 1;
                     }));
#ifdef QUIRE_BENCH_SIMDUTF
      int ns = n.add("simdutf", timed([t, narrow_out, count](size_t k) {
                       size_t i = k % count;
                       return simdutf_narrow(narrow_out->data(), t->wide[i].c_str()) ==
                              t->utf8[i].size() + 1;
                     }));
      int ws = w.add("simdutf", timed([t, wide_out, count](size_t k) {
                       size_t i = k % count;
                       const char* s = t->utf8[i].c_str();
                       wchar_t* d = wide_out->data();
                       size_t chars = simdutf::convert_utf8_to_utf32(
                           s, strlen(s), reinterpret_cast<char32_t*>(d));
                       d[chars] = 0;
                       keep(d);
                       return chars + 1 == t->wide[i].size() + 1;
                     }));
      n.ratio("wchar_utf8 " + tag + " vs simdutf", nm, ns, 1.0, 0);
      w.ratio("utf8_wchar " + tag + " vs simdutf", wm, ws, 1.0, 0);
      if (bstr) {
        auto b = std::make_shared<BstrSet>(*t);
        int bm = n.add("module BSTR", timed([t, b, narrow_out, count](size_t k) {
                         size_t i = k % count;
                         char* d = narrow_out->data();
                         size_t r = wchar_utf8(d, narrow_out->size(), b->text[i]);
                         keep(d);
                         return r == t->utf8[i].size() + 1;
                       }));
        int bs =
            n.add("simdutf BSTR", timed([t, b, narrow_out, count](size_t k) {
                    size_t i = k % count;
                    return simdutf_narrow(narrow_out->data(), b->text[i]) == t->utf8[i].size() + 1;
                  }));
        n.ratio("wchar_utf8 " + tag + " BSTR vs simdutf", bm, bs, 1.0, 0);
      }
#endif
      if (libc) {
        double target = std::string(kind) == "ascii" ? 0.25 : 0.5;
        int nl = n.add("wcsrtombs", in_utf8_locale(timed([t, narrow_out, count](size_t k) {
                         size_t i = k % count;
                         const wchar_t* p = t->wide[i].c_str();
                         mbstate_t st;
                         std::memset(&st, 0, sizeof st);
                         size_t r = wcsrtombs(narrow_out->data(), &p, narrow_out->size(), &st);
                         keep(narrow_out->data());
                         return r + 1 == t->utf8[i].size() + 1;
                       })));
        int wl = w.add("mbsrtowcs", in_utf8_locale(timed([t, wide_out, count](size_t k) {
                         size_t i = k % count;
                         const char* p = t->utf8[i].c_str();
                         mbstate_t st;
                         std::memset(&st, 0, sizeof st);
                         size_t r = mbsrtowcs(wide_out->data(), &p, wide_out->size(), &st);
                         keep(wide_out->data());
                         return r + 1 == t->wide[i].size() + 1;
                       })));
        n.ratio("wchar_utf8 " + tag + " vs wcsrtombs", nm, nl, target, 0);
        w.ratio("utf8_wchar " + tag + " vs mbsrtowcs", wm, wl, target, 0);
      }
      if (loop) {
        int np = n.add("loop", timed([t, narrow_out, count](size_t k) {
                         size_t r = narrow_loop(narrow_out->data(), t->wide[k % count].c_str());
                         keep(narrow_out->data());
                         return r != 0;
                       }));
        int wp = w.add("loop", timed([t, wide_out, count](size_t k) {
                         size_t r = widen_loop(wide_out->data(), t->utf8[k % count].c_str());
                         keep(wide_out->data());
                         return r != 0;
                       }));
        n.ratio("wchar_utf8 " + tag + " vs loop", nm, np, 3, 0);
        w.ratio("utf8_wchar " + tag + " vs loop", wm, wp, 3, 0);
      }
      if (n.rows.empty()) continue;
      out.push_back(std::move(n));
      out.push_back(std::move(w));
    }
  }
}

// ---- Values and their texts

// 64-bit integers of every length, both signs.
std::vector<long long> some_i8() {
  std::vector<long long> v(kDistinct);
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
  std::vector<long long> v(kDistinct);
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
  std::vector<double> v(kDistinct);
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

// Short decimal texts as tables hold them: "523.17", "42", "-0.5".
std::vector<std::wstring> short_r8_texts() {
  std::vector<std::wstring> v;
  std::mt19937_64 r(13);
  for (size_t i = 0; i < kDistinct; ++i) {
    long long whole = static_cast<long long>(r() % 10000);
    std::wstring s = (r() % 5 == 0 ? L"-" : L"") + std::to_wstring(whole);
    if (i % 3 != 0) {
      unsigned places = 1 + static_cast<unsigned>(r() % 2);
      s += L'.';
      for (unsigned p = 0; p < places; ++p) s += static_cast<wchar_t>(L'0' + r() % 10);
    }
    v.push_back(s);
  }
  return v;
}

// Serial dates of this century: whole days, and days with a time of day.
std::vector<double> some_dates() {
  std::vector<double> v(kDistinct);
  std::mt19937_64 r(3);
  for (size_t i = 0; i < v.size(); ++i) {
    double day = static_cast<double>(36526 + r() % 36500);
    double secs = (i % 3 == 0) ? 0.0 : static_cast<double>(r() % 86400);
    v[i] = day + secs / 86400.0;
  }
  return v;
}

// The module's own text of each value, as BSTRs freed with the set, and
// narrowed for the peers that read char text.
struct Texts {
  std::vector<BSTR> wide;
  std::vector<std::string> narrow;
  explicit Texts(const std::vector<std::wstring>& texts) {
    for (const std::wstring& t : texts) {
      wide.push_back(SysAllocString(t.c_str()));
      narrow.emplace_back(t.begin(), t.end());
    }
  }
  ~Texts() {
    for (BSTR b : wide) SysFreeString(b);
  }
  Texts(const Texts&) = delete;
  Texts& operator=(const Texts&) = delete;

  template <class T>
  static std::shared_ptr<Texts> of(VARTYPE vt, const std::vector<T>& values) {
    std::vector<std::wstring> t;
    for (T x : values) {
      VARIANT s, d;
      VariantInit(&s);
      VariantInit(&d);
      s.vt = vt;
      if (vt == VT_I8)
        s.llVal = static_cast<long long>(x);
      else
        s.dblVal = static_cast<double>(x);
      VariantChangeType(&d, &s, 0, VT_BSTR);
      t.emplace_back(d.bstrVal);
      VariantClear(&d);
    }
    return std::make_shared<Texts>(t);
  }
};

// ---- Conversions, each call as a host makes it

// The source filled in place, a fresh destination, the conversion, and the
// destination cleared after.
template <class Fill, class Look>
bool convert(VARTYPE to, Fill&& fill, Look&& look) {
  VARIANT src{}, dst;  // the source zeroed as a host's aggregate is, without a call
  fill(src);
  VariantInit(&dst);
  HRESULT hr = VariantChangeType(&dst, &src, 0, to);
  look(dst);
  VariantClear(&dst);
  return SUCCEEDED(hr);
}

bench::Batch number_to_text(VARTYPE vt, std::vector<double> values) {
  return timed([vt, v = std::move(values)](size_t k) {
    return convert(
        VT_BSTR,
        [&](VARIANT& s) {
          s.vt = vt;
          s.dblVal = v[k % kDistinct];
        },
        [](const VARIANT& d) { keep(d.bstrVal); });
  });
}

bench::Batch i8_to_text(std::vector<long long> values) {
  return timed([v = std::move(values)](size_t k) {
    return convert(
        VT_BSTR,
        [&](VARIANT& s) {
          s.vt = VT_I8;
          s.llVal = v[k % kDistinct];
        },
        [](const VARIANT& d) { keep(d.bstrVal); });
  });
}

bench::Batch text_to(VARTYPE to, std::shared_ptr<Texts> t) {
  return timed([to, t](size_t k) {
    return convert(
        to,
        [&](VARIANT& s) {
          s.vt = VT_BSTR;
          s.bstrVal = t->wide[k % kDistinct];
        },
        [](const VARIANT& d) { keep(d.llVal); });
  });
}

// A peer formats narrow text into a buffer and returns its length; the BSTR
// is then allocated at that length and the text widened into it, which is
// the least any wide-string result costs.
template <class Format>
bench::Batch narrow_then_bstr(Format format) {
  return timed([format](size_t k) {
    char buf[32];
    size_t n = format(buf, k % kDistinct);
    BSTR b = SysAllocStringLen(nullptr, static_cast<unsigned int>(n));
    if (!b) return false;
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(buf[i]);
    keep(b);
    SysFreeString(b);
    return true;
  });
}

// The C library's way: swprintf into a wide buffer, then the one BSTR.
template <class Format>
bench::Batch swprintf_then_bstr(Format format) {
  return timed([format](size_t k) {
    wchar_t buf[32];
    format(buf, k % kDistinct);
    BSTR b = SysAllocString(buf);
    keep(b);
    SysFreeString(b);
    return b != nullptr;
  });
}

template <class T>
std::vector<double> as_doubles(const std::vector<T>& v) {
  return std::vector<double>(v.begin(), v.end());
}

void i8_text_group(std::vector<Group>& out, const std::string& what, std::vector<long long> v) {
  Group g{"I8 -> BSTR" + what, {}, {}};
  int m = g.add("module", i8_to_text(v));
  int tc = g.add("to_chars", narrow_then_bstr([v](char* buf, size_t k) {
                   return static_cast<size_t>(std::to_chars(buf, buf + 32, v[k]).ptr - buf);
                 }));
  g.ratio("I8 -> BSTR" + what + " vs to_chars+alloc", m, tc, 1.1, 1);
#ifdef QUIRE_BENCH_FMT
  int f = g.add("fmt", narrow_then_bstr([v](char* buf, size_t k) {
                  return static_cast<size_t>(fmt::format_to(buf, FMT_COMPILE("{}"), v[k]) - buf);
                }));
  g.ratio("I8 -> BSTR" + what + " vs fmt+alloc", m, f, 1.1, 1);
#endif
  int sw =
      g.add("swprintf",
            swprintf_then_bstr([v](wchar_t* buf, size_t k) { swprintf(buf, 21, L"%lld", v[k]); }));
  g.ratio("I8 -> BSTR" + what + " vs swprintf %lld", m, sw, 0.5, 1);
  out.push_back(std::move(g));
}

void to_text_groups(std::vector<Group>& out) {
  i8_text_group(out, "", some_i8());
  i8_text_group(out, ", 1-3 digits,", short_i8());

  std::vector<double> r8 = some_r8();
  Group r{"R8 -> BSTR", {}, {}};
  int m = r.add("module", number_to_text(VT_R8, r8));
  int tc =
      r.add("to_chars", narrow_then_bstr([r8](char* buf, size_t k) {
              return static_cast<size_t>(
                  std::to_chars(buf, buf + 32, r8[k], std::chars_format::general, 6).ptr - buf);
            }));
  r.ratio("R8 -> BSTR vs to_chars+alloc", m, tc, 1.05, 1);
#ifdef QUIRE_BENCH_FMT
  int f = r.add("fmt", narrow_then_bstr([r8](char* buf, size_t k) {
                  return static_cast<size_t>(fmt::format_to(buf, FMT_COMPILE("{:g}"), r8[k]) - buf);
                }));
  r.ratio("R8 -> BSTR vs fmt+alloc", m, f, 1.05, 1);
#endif
  int sw =
      r.add("swprintf",
            swprintf_then_bstr([r8](wchar_t* buf, size_t k) { swprintf(buf, 32, L"%g", r8[k]); }));
  r.ratio("R8 -> BSTR vs swprintf %g", m, sw, 0.7, 1);
  out.push_back(std::move(r));

  std::vector<double> dates = some_dates();
  Group d{"DATE -> BSTR", {}, {}};
  int dm = d.add("module", number_to_text(VT_DATE, dates));
  int ds =
      d.add("swprintf", swprintf_then_bstr([dates](wchar_t* buf, size_t k) {
              double x = dates[k];
              tm t = double_tm(x);
              if (x >= 0.0 && x < 1.0)
                swprintf(buf, 20, L"%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
              else if (t.tm_hour + t.tm_min + t.tm_sec != 0)
                swprintf(buf, 20, L"%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                         t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
              else
                swprintf(buf, 20, L"%04d/%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
            }));
  d.ratio("DATE -> BSTR vs double_tm+swprintf", dm, ds, 0.5, 1);
  out.push_back(std::move(d));
}

bench::Batch i8_from_chars(std::shared_ptr<Texts> t) {
  return timed([t](size_t k) {
    const std::string& s = t->narrow[k % kDistinct];
    long long x = 0;
    std::from_chars_result r = std::from_chars(s.data(), s.data() + s.size(), x);
    keep(x);
    return r.ec == std::errc();
  });
}

bench::Batch i8_wcstoll(std::shared_ptr<Texts> t) {
  return timed([t](size_t k) {
    const wchar_t* s = t->wide[k % kDistinct];
    wchar_t* end;
    long long x = wcstoll(s, &end, 10);
    keep(x);
    return end != s;
  });
}

void from_text_groups(std::vector<Group>& out) {
  auto i8 = Texts::of(VT_I8, some_i8());
  Group g{"BSTR -> I8", {}, {}};
  int m = g.add("module", text_to(VT_I8, i8));
  int fc = g.add("from_chars", i8_from_chars(i8));
  int wl = g.add("wcstoll", i8_wcstoll(i8));
  g.ratio("BSTR -> I8 vs from_chars", m, fc, 1.2, 0);
  g.ratio("BSTR -> I8 vs wcstoll", m, wl, 1.3, 0);
  out.push_back(std::move(g));

  // On 1-3 digits a peer's whole parse costs about one call into the module
  // that does nothing, so the target allows for that call, timed beside.
  auto s8 = Texts::of(VT_I8, short_i8());
  Group s{"BSTR -> I8, 1-3 digits", {}, {}};
  int sm = s.add("module", text_to(VT_I8, s8));
  int sf = s.add("from_chars", i8_from_chars(s8));
  int sw = s.add("wcstoll", i8_wcstoll(s8));
  int se = s.add("empty call", timed([s8](size_t k) {
                   unsigned int n = SysStringLen(s8->wide[k % kDistinct]);
                   keep(n);
                   return true;
                 }));
  auto best = [sf, sw](const std::vector<double>& t) {
    return std::min(t[static_cast<size_t>(sf)], t[static_cast<size_t>(sw)]);
  };
  s.ratio("BSTR -> I8, 1-3 digits, vs from_chars", sm, sf, 0, 0);
  s.rows.push_back(
      {"BSTR -> I8, 1-3 digits, vs best peer + empty call", 1.2, false,
       [sm](const std::vector<double>& t) { return t[static_cast<size_t>(sm)]; },
       [best, se](const std::vector<double>& t) { return best(t) + t[static_cast<size_t>(se)]; },
       sm, 0});
  s.ratio("empty call (SysStringLen) vs from_chars, 1-3 digits", se, sf, 0, 0);
  out.push_back(std::move(s));

  auto add_r8 = [&](const std::string& what, std::shared_ptr<Texts> t) {
    Group r{"BSTR -> R8" + what, {}, {}};
    int rm = r.add("module", text_to(VT_R8, t));
#ifdef QUIRE_BENCH_FAST_FLOAT
    int ff = r.add("fast_float", timed([t](size_t k) {
                     const std::string& s = t->narrow[k % kDistinct];
                     double x = 0;
                     fast_float::from_chars_result res =
                         fast_float::from_chars(s.data(), s.data() + s.size(), x);
                     keep(x);
                     return res.ec == std::errc();
                   }));
    r.ratio("BSTR -> R8" + what + " vs fast_float", rm, ff, 1.5, 0);
#endif
    int wd = r.add("wcstod", timed([t](size_t k) {
                     const wchar_t* s = t->wide[k % kDistinct];
                     wchar_t* end;
                     double x = wcstod(s, &end);
                     keep(x);
                     return end != s;
                   }));
    r.ratio("BSTR -> R8" + what + " vs wcstod", rm, wd, 1.3, 0);
    out.push_back(std::move(r));
  };
  add_r8(", %g texts,", Texts::of(VT_R8, some_r8()));
  add_r8(", short texts,", std::make_shared<Texts>(short_r8_texts()));
}

// ---- Ordering, arithmetic, concatenation

const size_t kSortCount = 200000;

void sort_group(std::vector<Group>& out) {
  auto keys = std::make_shared<std::vector<long long>>(kSortCount);
  std::mt19937_64 r(4);
  for (auto& x : *keys) x = static_cast<long long>(r());
  auto vs = std::make_shared<std::vector<_variant_t>>(kSortCount);
  auto is = std::make_shared<std::vector<long long>>(kSortCount);
  Group g{"sort", {}, {}};
  g.batch_ns = 20e6;
  int m = g.add("module", bench::timed_prepared(
                              [keys, vs](size_t) {
                                for (size_t i = 0; i < keys->size(); ++i) {
                                  (*vs)[i].vt = VT_I8;
                                  (*vs)[i].llVal = (*keys)[i];
                                }
                              },
                              [vs](size_t) {
                                std::sort(vs->begin(), vs->end());
                                return std::is_sorted(vs->begin(), vs->begin() + 64);
                              }));
  int b = g.add("int64", bench::timed_prepared([keys, is](size_t) { *is = *keys; },
                                               [is](size_t) {
                                                 std::sort(is->begin(), is->end());
                                                 keep(is->data());
                                                 return true;
                                               }));
  g.ratio("sort 200k _variant_t I8 vs int64_t", m, b, 4, 0);
  out.push_back(std::move(g));
}

// Short words, many sharing a prefix, as keys of a table are.
std::vector<std::wstring> short_words(size_t n, unsigned seed) {
  static const wchar_t* const kStems[] = {L"order", L"cust", L"item", L"a", L"value", L"x"};
  std::vector<std::wstring> w(n);
  std::mt19937_64 r(seed);
  for (auto& s : w) {
    // With six stems, about one pair in six shares its stem, and then the comparison has to go
    // past the prefix. The longest word is 5 + 6 = 11 characters.
    s = kStems[r() % 6];
    size_t extra = 1 + r() % 6;
    for (size_t i = 0; i < extra; ++i) s += static_cast<wchar_t>('a' + r() % 26);
  }
  return w;
}

// VARIANTs cleared with the last case that holds them.
std::shared_ptr<std::vector<VARIANT>> owned_variants() {
  return std::shared_ptr<std::vector<VARIANT>>(new std::vector<VARIANT>(kDistinct),
                                               [](std::vector<VARIANT>* v) {
                                                 for (VARIANT& x : *v) VariantClear(&x);
                                                 delete v;
                                               });
}

std::shared_ptr<std::vector<VARIANT>> word_variants(unsigned seed) {
  auto v = owned_variants();
  std::vector<std::wstring> words = short_words(kDistinct, seed);
  for (size_t i = 0; i < kDistinct; ++i) {
    VariantInit(&(*v)[i]);
    (*v)[i].vt = VT_BSTR;
    (*v)[i].bstrVal = SysAllocString(words[i].c_str());
  }
  return v;
}

// The host's own add: a switch on the type, out of line like any helper.
__attribute__((noinline)) HRESULT hand_add(const VARIANT* l, const VARIANT* r, VARIANT* out) {
  switch (l->vt) {
    case VT_I8:
      if (r->vt != VT_I8) break;
      out->vt = VT_I8;
      // The sum is formed in unsigned arithmetic because the random operands often overflow, and
      // signed overflow is undefined. Unsigned addition wraps: 2^63 - 1 plus 1 comes out as the
      // smallest negative value.
      out->llVal = static_cast<long long>(l->ullVal + r->ullVal);
      return S_OK;
    case VT_R8:
      if (r->vt != VT_R8) break;
      out->vt = VT_R8;
      out->dblVal = l->dblVal + r->dblVal;
      return S_OK;
  }
  // Mixed or other types end here, and add_case turns the failure into an error for the run, so an
  // unsupported type cannot be timed as a quick return.
  return E_NOTIMPL;
}

__attribute__((noinline)) BSTR hand_cat(BSTR l, BSTR r) {
  unsigned int nl = SysStringLen(l), nr = SysStringLen(r);
  BSTR s = SysAllocStringLen(nullptr, nl + nr);
  if (!s) return nullptr;
  // A wide character is 4 bytes here and SysStringLen counts characters. Nothing has to terminate
  // the text, since SysAllocStringLen already places a terminator after the requested length.
  std::memcpy(s, l, 4 * static_cast<size_t>(nl));
  std::memcpy(s + nl, r, 4 * static_cast<size_t>(nr));
  return s;
}

std::shared_ptr<std::vector<VARIANT>> add_operands(VARTYPE vt, unsigned seed) {
  auto v = std::make_shared<std::vector<VARIANT>>(kDistinct);
  std::mt19937_64 r(seed);
  for (auto& a : *v) {
    VariantInit(&a);
    a.vt = vt;
    if (vt == VT_I8)
      a.llVal = static_cast<long long>(r());
    else
      a.dblVal = static_cast<double>(r() % 1000000) / 7.0;
  }
  return v;
}

void operator_groups(std::vector<Group>& out) {
  auto lw = word_variants(5), rw = word_variants(6);
  Group c{"VarCmp", {}, {}};
  int cm = c.add("module", timed([lw, rw](size_t k) {
                   size_t i = k % kDistinct;
                   HRESULT hr = VarCmp(&(*lw)[i], &(*rw)[i], 0, 0);
                   keep(hr);
                   return SUCCEEDED(hr);
                 }));
  int cb = c.add("wcscmp", timed([lw, rw](size_t k) {
                   size_t i = k % kDistinct;
                   int r = wcscmp((*lw)[i].bstrVal, (*rw)[i].bstrVal);
                   keep(r);
                   return true;
                 }));
  c.ratio("VarCmp BSTR vs wcscmp", cm, cb, 2, 0);
  out.push_back(std::move(c));

  for (VARTYPE vt : {VARTYPE(VT_I8), VARTYPE(VT_R8)}) {
    auto l = add_operands(vt, 7), r = add_operands(vt, 8);
    std::string name = vt == VT_I8 ? "VarAdd I8" : "VarAdd R8";
    Group a{name, {}, {}};
    auto add_with = [l, r](HRESULT (*add)(VARIANT*, VARIANT*, VARIANT*)) {
      return timed([l, r, add](size_t k) {
        size_t i = k % kDistinct;
        VARIANT o;
        HRESULT hr = add(&(*l)[i], &(*r)[i], &o);
        keep(o.llVal);
        return SUCCEEDED(hr);
      });
    };
    int am = a.add("module", add_with(VarAdd));
    int ab = a.add("hand",
                   add_with([](VARIANT* x, VARIANT* y, VARIANT* o) { return hand_add(x, y, o); }));
    a.ratio(name + " vs by hand", am, ab, 2, 0);
    out.push_back(std::move(a));
  }

  Group t{"VarCat", {}, {}};
  int tm = t.add("module", timed([lw, rw](size_t k) {
                   size_t i = k % kDistinct;
                   VARIANT o;
                   VariantInit(&o);
                   HRESULT hr = VarCat(&(*lw)[i], &(*rw)[i], &o);
                   keep(o.bstrVal);
                   VariantClear(&o);
                   return SUCCEEDED(hr);
                 }));
  int tb = t.add("hand", timed([lw, rw](size_t k) {
                   size_t i = k % kDistinct;
                   BSTR s = hand_cat((*lw)[i].bstrVal, (*rw)[i].bstrVal);
                   keep(s);
                   SysFreeString(s);
                   return s != nullptr;
                 }));
  t.ratio("VarCat short vs by hand", tm, tb, 1.05, 1);
  out.push_back(std::move(t));
}

// ---- Arrays

// An array destroyed, with its strings, with the last case that holds it.
std::shared_ptr<SAFEARRAY> make_array(const std::vector<std::wstring>* words, size_t n) {
  SAFEARRAYBOUND b = {static_cast<unsigned int>(n), 0};
  SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, 1, &b);
  VARIANT* data = static_cast<VARIANT*>(a->pvData);
  for (size_t i = 0; i < n; ++i) {
    if (words) {
      data[i].vt = VT_BSTR;
      data[i].bstrVal = SysAllocString((*words)[i].c_str());
    } else {
      data[i].vt = VT_I8;
      data[i].llVal = static_cast<long long>(i * 7919);
    }
  }
  return std::shared_ptr<SAFEARRAY>(a, [](SAFEARRAY* x) { SafeArrayDestroy(x); });
}

bench::Batch array_copy(std::shared_ptr<SAFEARRAY> sa) {
  return timed([sa](size_t) {
    SAFEARRAY* copy = nullptr;
    if (FAILED(SafeArrayCopy(sa.get(), &copy))) return false;
    keep(copy);
    SafeArrayDestroy(copy);
    return true;
  });
}

void array_groups(std::vector<Group>& out) {
  std::shared_ptr<SAFEARRAY> scalars = make_array(nullptr, 1000);
  Group s{"SafeArrayCopy 1000 I8", {}, {}};
  s.batch_ns = 200e3;
  int sm = s.add("module", array_copy(scalars));
  int sb = s.add("block", timed([scalars](size_t) {
                   size_t bytes = 16 * 1000;
                   void* p = malloc(bytes);
                   if (!p) return false;
                   std::memcpy(p, scalars->pvData, bytes);
                   keep(p);
                   free(p);
                   return true;
                 }));
  s.ratio("SafeArrayCopy+Destroy 1000 I8 vs malloc+memcpy", sm, sb, 2, 2);
  out.push_back(std::move(s));

  auto words = std::make_shared<std::vector<std::wstring>>(short_words(100000, 9));
  std::shared_ptr<SAFEARRAY> strings = make_array(words.get(), words->size());
  Group b{"SafeArrayCopy 100k BSTR", {}, {}};
  b.batch_ns = 5e6;
  int bm = b.add("module", array_copy(strings));
  // A host's own copy of an array it knows to hold strings: the block
  // copied, then each string duplicated; each string freed after.
  int bh = b.add("hand", timed([strings](size_t) {
                   size_t n = 100000;
                   VARIANT* p = static_cast<VARIANT*>(malloc(16 * n));
                   if (!p) return false;
                   std::memcpy(p, strings->pvData, 16 * n);
                   for (size_t i = 0; i < n; ++i)
                     if (p[i].vt == VT_BSTR)
                       p[i].bstrVal = SysAllocStringLen(p[i].bstrVal, SysStringLen(p[i].bstrVal));
                   keep(p);
                   for (size_t i = 0; i < n; ++i)
                     if (p[i].vt == VT_BSTR) SysFreeString(p[i].bstrVal);
                   free(p);
                   return true;
                 }));
  int bv = b.add("vector", timed([words](size_t) {
                   std::vector<std::wstring> copy(*words);
                   keep(copy.data());
                   return true;
                 }));
  b.ratio("SafeArrayCopy+Destroy 100k BSTR vs by hand", bm, bh, 1.1, -1);
  b.ratio("SafeArrayCopy+Destroy 100k BSTR vs vector<wstring>", bm, bv, 1.5, -1);
  out.push_back(std::move(b));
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
    // Stored before any step that can fail, so the destructor removes the directory even when the
    // constructor returns early. Until the final lookup succeeds, ok_ stays false.
    dir_ = tmpl;
    char name[64];
    // Gives the registry form of the id, "{3F2A9C41-7B1D-4E0A-9C55-216E0B8D4F13}", 38 characters.
    // The same text names the module link and is the content of the class-id file, so the two
    // cannot drift apart.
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
    // Closing flushes the line to disk, which has to happen before the lookup below opens the
    // file.
    fclose(f);
    // Has to be set before CLSIDFromProgID, which is expected to find the directory through it.
    // The variable stays set, so later CoCreateInstance calls use this directory too.
    setenv("REGISTRY", (dir_ + "/").c_str(), 1);
    GUID found;
    // Field by field: the record's tail is padding.
    ok_ = SUCCEEDED(CLSIDFromProgID(L"Quire.Bench", &found)) && found.Data1 == kClsid.Data1 &&
          found.Data2 == kClsid.Data2 && found.Data3 == kClsid.Data3 &&
          std::memcmp(found.Data4, kClsid.Data4, sizeof found.Data4) == 0;
  }
  ~BenchRegistry() {
    // FTW_DEPTH visits the entries before the directory that holds them, as remove needs an empty
    // directory, and FTW_PHYS reports the module link itself instead of following it.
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
  // Built on first use, so runs that leave out the activation cases create no files.
  // Initialisation of a static local is guarded: when two benchmark threads arrive together, one
  // sets the directory up and the other waits.
  static BenchRegistry r;
  return r;
}

bool create_module(size_t) {
  IDispatch* obj = nullptr;
  if (FAILED(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&obj))))
    return false;
  keep(obj);
  obj->Release();
  return true;
}

// The least a host that knew the module's path could do: the factory called
// directly, plus the one read of REGISTRY that activation makes per call.
bool create_direct(size_t) {
  const char* dir = getenv("REGISTRY");
  keep(dir);
  IClassFactory* factory = nullptr;
  IDispatch* obj = nullptr;
  if (FAILED(DllGetClassObject(CLSID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
    return false;
  HRESULT hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&obj));
  factory->Release();
  if (FAILED(hr)) return false;
  keep(obj);
  obj->Release();
  return true;
}

void activation_group(std::vector<Group>& out) {
  if (!registry().ok()) {
    fprintf(stderr, "quire_bench: the registry directory is not set up; no activation rows\n");
    return;
  }
  Group g{"activation", {}, {}};
  int m1 = g.add("module", timed(create_module));
  int p1 = g.add("direct+getenv", timed(create_direct));
  int m2 = g.add("module, 2 threads", bench::timed_two_threads(create_module), true);
  int p2 = g.add("direct+getenv, 2 threads", bench::timed_two_threads(create_direct), true);
  g.ratio("CoCreateInstance+Release vs direct+getenv, 1 thread", m1, p1, 1.2, -1);
  // Scaling: the throughput of two threads over that of one.
  auto scaling = [](int one, int two) {
    return [one, two](const std::vector<double>& t) {
      return 2 * t[static_cast<size_t>(one)] / t[static_cast<size_t>(two)];
    };
  };
  g.rows.push_back({"2 threads: module's scaling / direct's", 0.9, true, scaling(m1, m2),
                    scaling(p1, p2), -1, -1, false});
  out.push_back(std::move(g));
}

std::vector<Group> make_groups() {
  std::vector<Group> g;
  utf8_groups(g);
  to_text_groups(g);
  from_text_groups(g);
  operator_groups(g);
  sort_group(g);
  array_groups(g);
  activation_group(g);
  return g;
}

// ---- Running, recording, reporting

// Every record is a line of tab-separated fields:
//   row <key> <target> <at_least> <expect_allocs> <times>
//   round <key> <process> <num> <den>
//   allocs <key> <per call>
// with key "<group>/<row>". A report reads any number of these files.
struct Record {
  FILE* out;
  int process;
};

std::string key_of(const Group& g, const bench::Row& r) { return g.name + "/" + r.name; }

bool wanted(const Group& g, const std::string& filter) {
  return filter.empty() || g.name.find(filter) != std::string::npos;
}

// Batch sizes: doubled until a batch lasts the group's batch length, after
// one untimed call: a first call that fills caches (a class module loaded,
// say) would otherwise stop the doubling at one.
std::vector<size_t> calibrate(const Group& g, double scale) {
  std::vector<size_t> n;
  for (const bench::Member& m : g.members) {
    m.batch(1);
    size_t k = 1;
    for (;;) {
      double per = m.batch(k);
      if (per < 0 || per * static_cast<double>(k) >= g.batch_ns * scale || k >= (1u << 24)) break;
      k *= 2;
    }
    n.push_back(k);
  }
  return n;
}

[[maybe_unused]] bool run_group(const Group& g, int rounds, double scale, const Record& rec) {
  std::vector<size_t> n = calibrate(g, scale);
  const size_t count = g.members.size();
  std::vector<double> t(count);
  // Round 0 warms every member and is not kept.
  for (int round = 0; round <= rounds; ++round) {
    for (size_t j = 0; j < count; ++j) {
      size_t m = (j + static_cast<size_t>(round)) % count;
      t[m] = g.members[m].batch(n[m]);
      if (t[m] < 0) {
        fprintf(stderr, "quire_bench: %s / %s failed\n", g.name.c_str(), g.members[m].name.c_str());
        return false;
      }
    }
    if (round == 0) continue;
    for (const bench::Row& r : g.rows)
      fprintf(rec.out, "round\t%s\t%d\t%.6g\t%.6g\n", key_of(g, r).c_str(), rec.process, r.num(t),
              r.den(t));
  }
  return true;
}

void write_rows(const Group& g, FILE* out) {
  for (const bench::Row& r : g.rows)
    fprintf(out, "row\t%s\t%g\t%d\t%d\t%d\n", key_of(g, r).c_str(), r.target, r.at_least ? 1 : 0,
            r.expect_allocs, r.times ? 1 : 0);
}

#ifdef QUIRE_BENCH_COUNT_ALLOCS
// Allocations per call of the member a row names, averaged over 64 calls
// after one that may fill caches.
void count_group(const Group& g, FILE* out) {
  for (const bench::Row& r : g.rows) {
    if (r.member < 0) continue;
    const bench::Member& m = g.members[static_cast<size_t>(r.member)];
    m.batch(1);
    unsigned long start = bench::allocations();
    m.batch(kDistinct);
    double per = static_cast<double>(bench::allocations() - start) / kDistinct;
    fprintf(out, "allocs\t%s\t%.4g\n", key_of(g, r).c_str(), per);
  }
}
#endif

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

std::string pretty(double x, bool time) {
  char buf[32];
  if (!time)
    snprintf(buf, sizeof buf, "%.3f", x);
  else if (x >= 1e6)
    snprintf(buf, sizeof buf, "%.3f ms", x / 1e6);
  else if (x >= 1e3)
    snprintf(buf, sizeof buf, "%.3f us", x / 1e3);
  else
    snprintf(buf, sizeof buf, "%.2f ns", x);
  return buf;
}

struct Pooled {
  double target = 0;
  bool at_least = false, times = true;
  int expect_allocs = -1;
  double allocs = -1;
  std::vector<double> num, den, ratio;
  std::map<int, std::vector<double>> by_process;  // ratios of each process
};

// The table: per row the medians of the module's and the peer's time per
// call and of the per-round ratio, the target, the allocations per call
// and the spread of the processes' own medians.
int report(const std::vector<std::string>& files) {
  std::vector<std::string> order;
  std::map<std::string, Pooled> rows;
  for (const std::string& file : files) {
    FILE* f = fopen(file.c_str(), "r");
    if (!f) {
      fprintf(stderr, "quire_bench: cannot read %s\n", file.c_str());
      return 1;
    }
    char line[1024];
    while (fgets(line, sizeof line, f)) {
      std::vector<std::string> field;
      for (char* s = strtok(line, "\t\n"); s; s = strtok(nullptr, "\t\n")) field.emplace_back(s);
      if (field.size() < 3) continue;
      if (!rows.count(field[1])) order.push_back(field[1]);
      Pooled& p = rows[field[1]];
      if (field[0] == "row" && field.size() == 6) {
        p.target = atof(field[2].c_str());
        p.at_least = field[3] == "1";
        p.expect_allocs = atoi(field[4].c_str());
        p.times = field[5] == "1";
      } else if (field[0] == "round" && field.size() == 5) {
        double num = atof(field[3].c_str()), den = atof(field[4].c_str());
        p.num.push_back(num);
        p.den.push_back(den);
        p.ratio.push_back(num / den);
        p.by_process[atoi(field[2].c_str())].push_back(num / den);
      } else if (field[0] == "allocs") {
        p.allocs = atof(field[2].c_str());
      }
    }
    fclose(f);
  }
  printf("%-62s %12s %12s %7s %8s %7s %7s %s\n", "case", "module", "peer", "ratio", "target",
         "allocs", "spread", "");
  int missed = 0;
  size_t processes = 0;
  for (const std::string& key : order) {
    const Pooled& p = rows[key];
    if (p.ratio.empty()) continue;
    processes = std::max(processes, p.by_process.size());
    double ratio = median(p.ratio);
    std::vector<double> meds;
    for (const auto& kv : p.by_process) meds.push_back(median(kv.second));
    double spread = (*std::max_element(meds.begin(), meds.end()) -
                     *std::min_element(meds.begin(), meds.end())) /
                    ratio;
    bool has_target = p.target > 0;
    bool ok = !has_target || (p.at_least ? ratio >= p.target : ratio <= p.target);
    bool allocs_ok =
        p.expect_allocs < 0 || p.allocs < 0 || std::fabs(p.allocs - p.expect_allocs) < 0.005;
    if (!ok || !allocs_ok) ++missed;
    char target[16] = "-", allocs[16] = "-";
    if (has_target) snprintf(target, sizeof target, "%s%.2f", p.at_least ? ">=" : "<=", p.target);
    if (p.allocs >= 0) snprintf(allocs, sizeof allocs, "%.2f", p.allocs);
    std::string name = key.substr(key.find('/') + 1);
    printf("%-62s %12s %12s %7.3f %8s %7s %6.1f%% %s%s\n", name.c_str(),
           pretty(median(p.num), p.times).c_str(), pretty(median(p.den), p.times).c_str(), ratio,
           target, allocs, 100 * spread, has_target ? (ok ? "ok" : "MISSED") : "",
           allocs_ok ? "" : " (allocations)");
  }
  printf(
      "== %d of the rows above miss their target; %zu process(es) pooled; spread: range of the "
      "processes' median ratios over the pooled one\n",
      missed, processes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 31;
  double scale = 1;  // of every group's batch length
  std::string filter, raw;
  std::vector<std::string> reports;
  int process = static_cast<int>(getpid());
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--rounds")
      rounds = std::max(1, atoi(value().c_str()));
    else if (a == "--filter")
      filter = value();
    else if (a == "--raw")
      raw = value();
    else if (a == "--smoke" || a.rfind("--benchmark_min_time", 0) == 0) {
      rounds = 2;  // a run that touches every case, in seconds, for CI
      scale = 0.01;
    } else if (a == "--report") {
      while (i + 1 < argc) reports.emplace_back(argv[++i]);
    } else {
      fprintf(stderr,
              "usage: %s [--rounds N] [--filter TEXT] [--raw FILE] [--smoke]\n"
              "       %s --report FILE...\n",
              argv[0], argv[0]);
      return 2;
    }
  }
  if (!reports.empty()) return report(reports);

  std::vector<Group> groups = make_groups();
  FILE* out = raw.empty() ? tmpfile() : fopen(raw.c_str(), "w");
  if (!out) {
    perror("quire_bench");
    return 1;
  }
  bool ok = true;
#ifdef QUIRE_BENCH_COUNT_ALLOCS
  (void)rounds;
  (void)scale;
  (void)process;
  for (const Group& g : groups)
    if (wanted(g, filter)) {
      write_rows(g, out);
      count_group(g, out);
    }
#else
  // The first thread on the first CPU of the set for every case; the two-thread
  // cases add the second.
  bench::pin_to(bench::nth_allowed_cpu(0));
#ifdef QUIRE_BENCH_SIMDUTF
  fprintf(stderr, "quire_bench: simdutf uses its %s kernel\n",
          std::string(simdutf::get_active_implementation()->name()).c_str());
#endif
  Record rec{out, process};
  for (const Group& g : groups) {
    if (!wanted(g, filter)) continue;
    write_rows(g, out);
    ok = run_group(g, rounds, scale, rec) && ok;
  }
#endif
  if (raw.empty()) {
    // The table straight after the run: the records read back from the
    // temporary file.
    fflush(out);
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fileno(out));
    int r = report({path});
    fclose(out);
    return ok ? r : 1;
  }
  fclose(out);
  return ok ? 0 : 1;
}
