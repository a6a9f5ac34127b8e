// The two profiles side by side, over the exact runtime's whole domain with
// flags 0: every value type of a sample against every target type and
// partner, through every conversion, comparison and operator, and every date
// text. The exact twin of the module (the same sources without the porting
// profile) is loaded beside the porting one. Wherever the exact profile
// succeeds, the porting one gives the same result, byte for byte (text by
// its characters); wherever the exact profile fails, the porting one either
// succeeds without a line, or refuses by a rule of the home platform's with
// its code and without a line, or leaves the case to the exact rules: then
// the same code and the same operation's line. (Its other lines may differ:
// an operand the porting profile converts is no longer reported, so the
// lines name only what it does not cover.)
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "support/stub_dispatch.h"
#include "vevor_compat.h"

namespace {

// The runtime's functions of one module, found by their exported names.
struct Runtime {
  decltype(&VariantChangeType) change_type;
  decltype(&VarCmp) cmp;
  decltype(&VarAdd) add;
  decltype(&VarSub) sub;
  decltype(&VarMul) mul;
  decltype(&VarDiv) div;
  decltype(&VarMod) mod;
  decltype(&VarPow) pow;
  decltype(&VarCat) cat;
  decltype(&VarAnd) and_;
  decltype(&VarOr) or_;
  decltype(&VarXor) xor_;
  decltype(&VarNot) not_;
  decltype(&VarRound) round;
  decltype(&VarInt) int_;
  decltype(&VarFix) fix;
  decltype(&VarAbs) abs;
  decltype(&VarDateFromStr) date_from_str;
};

template <class F>
void find(void* module, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(module, name));
  EXPECT_NE(*out, nullptr) << name;
}

Runtime load(void* m) {
  Runtime r{};
  find(m, "_Z17VariantChangeTypeP7VARIANTPKS_tt", &r.change_type);
  find(m, "_Z6VarCmpP7VARIANTS0_jj", &r.cmp);
  find(m, "_Z6VarAddP7VARIANTS0_S0_", &r.add);
  find(m, "_Z6VarSubP7VARIANTS0_S0_", &r.sub);
  find(m, "_Z6VarMulP7VARIANTS0_S0_", &r.mul);
  find(m, "_Z6VarDivP7VARIANTS0_S0_", &r.div);
  find(m, "_Z6VarModP7VARIANTS0_S0_", &r.mod);
  find(m, "_Z6VarPowP7VARIANTS0_S0_", &r.pow);
  find(m, "_Z6VarCatP7VARIANTS0_S0_", &r.cat);
  find(m, "_Z6VarAndP7VARIANTS0_S0_", &r.and_);
  find(m, "_Z5VarOrP7VARIANTS0_S0_", &r.or_);
  find(m, "_Z6VarXorP7VARIANTS0_S0_", &r.xor_);
  find(m, "_Z6VarNotP7VARIANTS0_", &r.not_);
  find(m, "_Z8VarRoundP7VARIANTiS0_", &r.round);
  find(m, "_Z6VarIntP7VARIANTS0_", &r.int_);
  find(m, "_Z6VarFixP7VARIANTS0_", &r.fix);
  find(m, "_Z6VarAbsP7VARIANTS0_", &r.abs);
  find(m, "_Z14VarDateFromStrPKwjjPd", &r.date_from_str);
  return r;
}

// What a call gave: its code, its destination and the lines it wrote.
struct Outcome {
  HRESULT hr;
  VARIANT out;
  std::string lines;
};

VARIANT pattern() {
  VARIANT v;
  memset(&v, 0xA5, sizeof v);
  v.vt = VT_EMPTY;
  return v;
}

bool same_value(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  if (a.vt == VT_BSTR) return host::text(a) == host::text(b);
  return memcmp(&a, &b, sizeof a) == 0;
}

std::string describe(const VARIANT& v) {
  if (v.vt == VT_BSTR) {
    std::wstring t = host::text(v);
    return "BSTR \"" + std::string(t.begin(), t.end()) + "\"";
  }
  char buf[96];
  snprintf(buf, sizeof buf, "vt %u, bytes %016llx", unsigned{v.vt}, v.ullVal);
  return buf;
}

std::string last_line(const std::string& lines) {
  size_t end = lines.size() && lines.back() == '\n' ? lines.size() - 1 : lines.size();
  size_t start = lines.rfind('\n', end ? end - 1 : 0);
  return lines.substr(start == std::string::npos ? 0 : start + 1,
                      end - (start == std::string::npos ? 0 : start + 1));
}

// "VarCat" of "###VarCat: Implement here ...".
std::string operation(const std::string& line) {
  if (line.rfind("###", 0) != 0) return "not a report line: " + line;
  return line.substr(3, line.find(':') - 3);
}

// Codes the home platform fails with where its rules refuse a case.
bool documented_refusal(HRESULT hr) {
  return hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == DISP_E_DIVBYZERO ||
         hr == DISP_E_BADVARTYPE || hr == E_INVALIDARG || hr == E_NOTIMPL;
}

// One case: run on both modules, then hold the porting outcome to the rule.
template <class Call>
void compare(const std::string& what, Call call, const Runtime& exact, const Runtime& porting,
             int* answered) {
  Outcome e{S_OK, pattern(), {}}, p{S_OK, pattern(), {}};
  e.lines = host::capture_stdout([&] { e.hr = call(exact, &e.out); });
  p.lines = host::capture_stdout([&] { p.hr = call(porting, &p.out); });
  if (SUCCEEDED(e.hr)) {
    EXPECT_EQ(p.hr, e.hr) << what;
    EXPECT_TRUE(same_value(e.out, p.out))
        << what << ": exact " << describe(e.out) << ", porting " << describe(p.out);
  } else if (SUCCEEDED(p.hr)) {
    ++*answered;
    EXPECT_EQ(p.lines, "") << what << ": answered, yet wrote a line";
  } else if (!p.lines.empty()) {
    EXPECT_EQ(p.hr, e.hr) << what << ": reported, with another code";
    if (p.lines != e.lines) {
      EXPECT_EQ(operation(last_line(p.lines)), operation(last_line(e.lines)))
          << what << ": the last lines are\n"
          << last_line(p.lines) << "\n"
          << last_line(e.lines);
    }
  } else {
    EXPECT_TRUE(documented_refusal(p.hr)) << what << ": porting failed with 0x" << std::hex << p.hr;
  }
  if (SUCCEEDED(e.hr)) VariantClear(&e.out);
  if (SUCCEEDED(p.hr)) VariantClear(&p.out);
}

struct Sample {
  const char* name;
  VARIANT v;
};

VARIANT typed(VARTYPE vt, unsigned long long bits) {
  VARIANT v;
  memset(&v, 0, sizeof v);
  v.vt = vt;
  v.ullVal = bits;
  return v;
}

VARIANT real(VARTYPE vt, double x) {
  VARIANT v = typed(vt, 0);
  v.dblVal = x;
  return v;
}

VARIANT single(float x) {
  VARIANT v = typed(VT_R4, 0);
  v.fltVal = x;
  return v;
}

class Differential : public testing::Test {
 protected:
  void SetUp() override {
    module_ = dlopen(QUIRE_EXACT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    exact_ = load(module_);
    porting_ = load(RTLD_DEFAULT);
    object_.answer = host::make_i8(7);
    // Values of every type the exact runtime names, and the ones it holds only.
    samples_ = {
        {"EMPTY", typed(VT_EMPTY, 0)},
        {"NULL", typed(VT_NULL, 0)},
        {"I2 -3", typed(VT_I2, static_cast<unsigned short>(-3))},
        {"I4 7", typed(VT_I4, 7)},
        {"I4 2^32", typed(VT_I4, 1ull << 32)},
        {"R4 1.5", single(1.5f)},
        {"R8 2.5", real(VT_R8, 2.5)},
        {"R8 -0.5", real(VT_R8, -0.5)},
        {"R8 1e20", real(VT_R8, 1e20)},
        {"DATE 36585.5", real(VT_DATE, 36585.5)},
        {"BOOL true", typed(VT_BOOL, 0xFFFF)},
        {"BOOL false", typed(VT_BOOL, 0)},
        {"UI1 200", typed(VT_UI1, 200)},
        {"I8 -5", typed(VT_I8, static_cast<unsigned long long>(-5))},
        {"I8 40000", typed(VT_I8, 40000)},
        {"UI8 2^63", typed(VT_UI8, 1ull << 63)},
        {"I1 -1", typed(VT_I1, 0xFF)},
        {"UI2 65535", typed(VT_UI2, 65535)},
        {"UI4 4e9", typed(VT_UI4, 4000000000u)},
        {"INT -9", typed(VT_INT, static_cast<unsigned int>(-9))},
        {"UINT 9", typed(VT_UINT, 9)},
        {"ERROR", typed(VT_ERROR, 0x80020004u)},
        {"BSTR 12", host::make_bstr(L"12")},
        {"BSTR 1.5", host::make_bstr(L"1.5")},
        {"BSTR abc", host::make_bstr(L"abc")},
        {"BSTR True", host::make_bstr(L"True")},
        {"BSTR empty", host::make_bstr(L"")},
        {"BSTR date", host::make_bstr(L"2000/02/29 12:00:00")},
        {"BSTR US date", host::make_bstr(L"7/4/2024")},
        {"DISPATCH", host::make_dispatch(&object_)},
        {"BYREF I8", host::make_ref(&referred_)},
    };
  }
  void TearDown() override {
    for (Sample& s : samples_)
      if (s.v.vt == VT_BSTR) VariantClear(&s.v);
  }

  void* module_ = nullptr;
  Runtime exact_{}, porting_{};
  host::StubDispatch object_;
  VARIANT referred_ = host::make_i8(3);
  std::vector<Sample> samples_;
};

// The twin is the exact profile: it reports what only the porting profile
// answers, and its operators reach its own conversions.
TEST_F(Differential, TheTwinIsTheExactProfile) {
  VARIANT i4 = typed(VT_I4, 7), i4b = typed(VT_I4, 1), out = pattern();
  HRESULT hr = S_OK;
  std::string lines = host::capture_stdout([&] { hr = exact_.change_type(&out, &i4, 0, VT_R8); });
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(host::mask_line(lines),
            "###VariantChangeType: Implement here 'vevor.cpp' line N. (vt:3->5)\n");
  lines = host::capture_stdout([&] { hr = exact_.add(&i4, &i4b, &out); });
  EXPECT_EQ(hr, E_NOTIMPL);
  EXPECT_EQ(host::mask_line(lines), "###VarAdd: Implement here 'vevor.cpp' line N. (vt:3->3)\n");
}

TEST_F(Differential, ConversionsToEveryType) {
  const VARTYPE targets[] = {VT_EMPTY, VT_NULL, VT_I2,   VT_I4,    VT_R4,      VT_R8, VT_DATE,
                             VT_BSTR,  VT_BOOL, VT_UI1,  VT_I8,    VT_UI8,     VT_I1, VT_UI2,
                             VT_UI4,   VT_INT,  VT_UINT, VT_ERROR, VT_DISPATCH};
  int answered = 0;
  for (Sample& s : samples_)
    for (VARTYPE t : targets)
      compare(
          std::string(s.name) + " to vt " + std::to_string(t),
          [&](const Runtime& r, VARIANT* out) { return r.change_type(out, &s.v, 0, t); }, exact_,
          porting_, &answered);
  RecordProperty("answered", answered);
}

TEST_F(Differential, ComparisonAndOperatorsOverEveryPair) {
  typedef HRESULT (*Binary)(VARIANT*, VARIANT*, VARIANT*);
  struct Op {
    const char* name;
    Binary Runtime::*fn;
  } ops[] = {{"VarAdd", &Runtime::add}, {"VarSub", &Runtime::sub},  {"VarMul", &Runtime::mul},
             {"VarDiv", &Runtime::div}, {"VarMod", &Runtime::mod},  {"VarPow", &Runtime::pow},
             {"VarCat", &Runtime::cat}, {"VarAnd", &Runtime::and_}, {"VarOr", &Runtime::or_},
             {"VarXor", &Runtime::xor_}};
  int answered = 0;
  for (Sample& a : samples_)
    for (Sample& b : samples_) {
      const std::string pair = std::string(a.name) + ", " + b.name;
      compare(
          "VarCmp(" + pair + ")",
          [&](const Runtime& r, VARIANT*) { return r.cmp(&a.v, &b.v, 0, 0); }, exact_, porting_,
          &answered);
      for (const Op& op : ops)
        compare(
            std::string(op.name) + "(" + pair + ")",
            [&](const Runtime& r, VARIANT* out) { return (r.*op.fn)(&a.v, &b.v, out); }, exact_,
            porting_, &answered);
    }
  RecordProperty("answered", answered);
}

TEST_F(Differential, OneOperandOperations) {
  typedef HRESULT (*Unary)(VARIANT*, VARIANT*);
  struct Op {
    const char* name;
    Unary Runtime::*fn;
  } ops[] = {{"VarNot", &Runtime::not_},
             {"VarInt", &Runtime::int_},
             {"VarFix", &Runtime::fix},
             {"VarAbs", &Runtime::abs}};
  int answered = 0;
  for (Sample& s : samples_) {
    for (const Op& op : ops)
      compare(
          std::string(op.name) + "(" + s.name + ")",
          [&](const Runtime& r, VARIANT* out) { return (r.*op.fn)(&s.v, out); }, exact_, porting_,
          &answered);
    for (int places : {0, 1, -1})
      compare(
          "VarRound(" + std::string(s.name) + ", " + std::to_string(places) + ")",
          [&](const Runtime& r, VARIANT* out) { return r.round(&s.v, places, out); }, exact_,
          porting_, &answered);
  }
  RecordProperty("answered", answered);
}

// Every form the exact runtime reads, with what follows a match and what
// cuts a field short, and the home platform's spellings beside them.
TEST_F(Differential, DateTexts) {
  const wchar_t* texts[] = {
      L"2000/02/29 12:00:00",
      L"2000/02/29 06:00",
      L"2000/02/29",
      L"2000-02-29 18:00:00",
      L"2000-02-29 12:00",
      L"2000-02-29",
      L"12:00:00",
      L"2000/02/29xyz",
      L"2020/05/06 12",
      L"2000/02/29 12:00:00.75",
      L"2000/02/45",
      L"2000/02/29 12:60:00",
      L"7/4/2024",
      L"29/02/2000",
      L"1/15/2024 9:30:00 AM",
      L"March 3, 2024",
      L"3 March 2024",
      L"15:45",
      L"12/31/1999 23:59:59",
      L"7/4/2024 12:00 PM",
      L"2024-07-04T08:30:00",
      L"",
      L"not a date",
      L"13/45/2024",
      L"25:00",
  };
  int answered = 0;
  for (const wchar_t* t : texts) {
    std::wstring w(t);
    compare(
        "VarDateFromStr(" + std::string(w.begin(), w.end()) + ")",
        [&](const Runtime& r, VARIANT* out) {
          HRESULT hr = r.date_from_str(t, 0, 0, &out->date);
          if (SUCCEEDED(hr)) out->vt = VT_DATE;
          return hr;
        },
        exact_, porting_, &answered);
  }
  RecordProperty("answered", answered);
}

}  // namespace
