// The porting guide's table of what each operation accepts, checked cell by
// cell against the runtime: for every value type in a row, each column lists
// the partner types (or operations) for which the call succeeds, and no
// other partner may succeed. Every name of its vocabulary table is declared
// by the installed headers.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"

namespace {

using host::make;

// An object whose default member is the VT_I8 7, so it has a text form.
class Seven : public IDispatch {
 public:
  HRESULT QueryInterface(GUID const&, void**) override { return E_NOTIMPL; }
  unsigned int AddRef() override { return 2; }
  unsigned int Release() override { return 1; }
  HRESULT GetTypeInfoCount(unsigned int*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(unsigned int, unsigned int, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(GUID const&, wchar_t**, unsigned int, unsigned int, int*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(int, GUID const&, unsigned int, unsigned short, DISPPARAMS*, VARIANT* result,
                 EXCEPINFO*, unsigned int*) override {
    *result = host::make_i8(7);
    return S_OK;
  }
  virtual ~Seven() {}
} g_seven;

const VARTYPE kArray = VT_ARRAY | VT_VARIANT;

// The type names the table uses, and a sample value of each: nonzero
// numbers, text that reads as a number (the operators' cells are about text
// that is one).
const std::map<std::string, VARTYPE> kNames = {
    {"EMPTY", VT_EMPTY},
    {"NULL", VT_NULL},
    {"I4", VT_I4},
    {"R8", VT_R8},
    {"DATE", VT_DATE},
    {"BSTR", VT_BSTR},
    {"DISPATCH", VT_DISPATCH},
    {"BOOL", VT_BOOL},
    {"UI1", VT_UI1},
    {"I8", VT_I8},
    {"UI8", VT_UI8},
    {"arrays", kArray},
};

struct Sample {
  Sample(VARTYPE vt) : v(make(vt)) {
    switch (vt) {
      case VT_I4: v.lVal = 2; break;
      case VT_R8: v.dblVal = 2.5; break;
      case VT_DATE: v.date = 1.0; break;
      case VT_BSTR: v.bstrVal = SysAllocString(L"2"); break;
      case VT_DISPATCH: v.pdispVal = &g_seven; break;
      case VT_BOOL: v.boolVal = VARIANT_TRUE; break;
      case VT_UI1: v.bVal = 2; break;
      case VT_I8: v.llVal = 2; break;
      case VT_UI8: v.ullVal = 2; break;
      case kArray: {
        SAFEARRAYBOUND b = {1, 0};
        v.parray = SafeArrayCreate(VT_VARIANT, 1, &b);
        break;
      }
    }
  }
  ~Sample() {
    if (v.vt != VT_DISPATCH) VariantClear(&v);
  }
  VARIANT v;
};

typedef HRESULT (*Binary)(VARIANT*, VARIANT*, VARIANT*);
typedef HRESULT (*Unary)(VARIANT*, VARIANT*);

// Whether op succeeds on the samples; a zero divisor still means the types
// were accepted.
bool accepts(Binary op, VARTYPE left, VARTYPE right) {
  Sample l(left), r(right);
  VARIANT result = make(VT_EMPTY);
  const HRESULT hr = op(&l.v, &r.v, &result);
  if (SUCCEEDED(hr) && result.vt != VT_DISPATCH) VariantClear(&result);
  return SUCCEEDED(hr) || hr == DISP_E_DIVBYZERO;
}

HRESULT round1(VARIANT* v, VARIANT* result) { return VarRound(v, 1, result); }

std::set<std::string> observed(size_t column, VARTYPE row) {
  std::set<std::string> out;
  for (const auto& entry : kNames) {
    const std::string& name = entry.first;
    const VARTYPE vt = entry.second;  // captured below: not a structured binding
    bool ok = false;
    switch (column) {
      case 1: {
        static const std::set<VARTYPE> targets = {VT_BSTR, VT_BOOL, VT_R8,  VT_I8,
                                                  VT_I4,   VT_UI1,  VT_DATE};
        if (vt == row || !targets.count(vt)) continue;
        // A pair has a rule when it converts or fails without a report:
        // the sample text "2" is a number but not a Boolean or a date.
        Sample s(row);
        VARIANT d = make(VT_EMPTY);
        HRESULT hr = S_OK;
        const std::string report =
            host::capture_stdout([&] { hr = VariantChangeType(&d, &s.v, 0, vt); });
        if (SUCCEEDED(hr)) VariantClear(&d);
        ok = SUCCEEDED(hr) || report.empty();
        break;
      }
      case 2: {
        Sample l(row), r(vt);
        const HRESULT hr = VarCmp(&l.v, &r.v, 0, 0);
        ok = hr == VARCMP_LT || hr == VARCMP_EQ || hr == VARCMP_GT;
        break;
      }
      case 3: ok = accepts(VarAdd, row, vt); break;
      case 4: {
        const bool sub = accepts(VarSub, row, vt), mul = accepts(VarMul, row, vt);
        const bool div = accepts(VarDiv, row, vt);
        EXPECT_TRUE(sub == mul && mul == div) << "VarSub, VarMul, VarDiv differ with " << name;
        ok = sub;
        break;
      }
      case 5: {
        const bool mod = accepts(VarMod, row, vt), pow = accepts(VarPow, row, vt);
        EXPECT_EQ(mod, pow) << "VarMod, VarPow differ with " << name;
        ok = mod;
        break;
      }
      case 6: ok = accepts(VarCat, row, vt); break;
      case 7: {
        const bool a = accepts(VarAnd, row, vt), o = accepts(VarOr, row, vt);
        const bool x = accepts(VarXor, row, vt);
        EXPECT_TRUE(a == o && o == x) << "VarAnd, VarOr, VarXor differ with " << name;
        ok = a;
        break;
      }
    }
    if (ok) out.insert(name);
  }
  if (column == 8) {
    const std::pair<const char*, Unary> ops[] = {{"VarNot", VarNot},
                                                 {"VarRound", round1},
                                                 {"VarInt", VarInt},
                                                 {"VarFix", VarFix},
                                                 {"VarAbs", VarAbs}};
    for (const auto& [name, op] : ops) {
      Sample s(row);
      VARIANT result = make(VT_EMPTY);
      if (SUCCEEDED(op(&s.v, &result))) out.insert(name);
    }
  }
  return out;
}

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  const size_t e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// "R8 (a number), BSTR (joined)" is {R8, BSTR}; "—" is nothing.
std::set<std::string> listed(std::string cell) {
  std::set<std::string> out;
  if (cell == "—") return out;
  if (cell == "every type but arrays") {
    for (const auto& [name, vt] : kNames)
      if (vt != kArray) out.insert(name);
    return out;
  }
  std::string plain;
  int depth = 0;
  for (char c : cell) {
    if (c == '(') ++depth;
    if (depth == 0) plain += c;
    if (c == ')') --depth;
  }
  std::istringstream in(plain);
  std::string item;
  while (std::getline(in, item, ',')) out.insert(trim(item));
  return out;
}

std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::istringstream in(row);
  std::string cell;
  std::getline(in, cell, '|');  // before the first bar
  while (std::getline(in, cell, '|')) out.push_back(trim(cell));
  return out;
}

std::string join(const std::set<std::string>& s) {
  std::string out;
  for (const std::string& x : s) out += (out.empty() ? "" : ", ") + x;
  return out.empty() ? "—" : out;
}

TEST(PortingGuide, AcceptsTableMatchesTheRuntime) {
  QUIRE_EXACT_PROFILE_ONLY();
  std::ifstream in(QUIRE_PORTING_GUIDE);
  ASSERT_TRUE(in) << QUIRE_PORTING_GUIDE;
  std::string line;
  while (std::getline(in, line) && line.find("<!-- accepts-table") == std::string::npos) {
  }
  ASSERT_TRUE(in) << "no accepts-table in the guide";
  std::getline(in, line);  // header
  const size_t columns = cells(line).size();
  ASSERT_EQ(columns, 9u);
  std::getline(in, line);  // separator
  std::set<std::string> rows;
  while (std::getline(in, line) && line.rfind("| ", 0) == 0) {
    const std::vector<std::string> c = cells(line);
    ASSERT_EQ(c.size(), columns) << line;
    const std::string name = c[0].rfind("VT_", 0) == 0 ? c[0].substr(3) : c[0];
    ASSERT_TRUE(kNames.count(name)) << c[0];
    rows.insert(name);
    const VARTYPE vt = kNames.at(name);
    for (size_t col = 1; col < columns; ++col) {
      std::set<std::string> seen;
      host::capture_stdout([&] { seen = observed(col, vt); });
      EXPECT_EQ(join(listed(c[col])), join(seen)) << c[0] << ", column " << col;
    }
  }
  EXPECT_EQ(rows.size(), kNames.size()) << "every value type has its row";
}

// Every name in the first column of the vocabulary table is defined in one
// of the headers a port includes, as a whole word after a keyword that
// declares it (#define, class, struct, typedef'd type, function, constant).
TEST(PortingGuide, VocabularyTableNamesAreDeclared) {
  const std::string guide = QUIRE_PORTING_GUIDE;
  const std::string dir = guide.substr(0, guide.rfind("/docs/")) + "/vevor/";
  std::string headers;
  for (const char* name : {"vevor.h", "vevor_helpers.h", "vevor_compat.h"}) {
    std::ifstream h(dir + name);
    ASSERT_TRUE(h) << dir + name;
    headers += std::string(std::istreambuf_iterator<char>(h), std::istreambuf_iterator<char>());
  }
  auto is_word = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // Where a declaration names it: after one of these, or as "name(" / "name =" at a line's start
  // of a declaration; the plain mentions in comments do not count.
  auto declared = [&](const std::string& name) {
    for (size_t at = headers.find(name); at != std::string::npos; at = headers.find(name, at + 1)) {
      const size_t end = at + name.size();
      if ((at > 0 && is_word(headers[at - 1])) || (end < headers.size() && is_word(headers[end])))
        continue;
      const size_t line = headers.rfind('\n', at) + 1;
      const std::string before = headers.substr(line, at - line);
      if (before.find("//") != std::string::npos) continue;
      const std::string after = headers.substr(end, 3);
      if (before.find("#define") != std::string::npos ||
          before.find("class ") != std::string::npos ||
          before.find("struct ") != std::string::npos ||
          before.find("typedef") != std::string::npos ||
          before.find("const ") != std::string::npos || after[0] == '(' ||
          after.rfind(" =", 0) == 0 || after.rfind(" (", 0) == 0)
        return true;
    }
    return false;
  };
  std::ifstream in(QUIRE_PORTING_GUIDE);
  std::string line;
  while (std::getline(in, line) && line.find("<!-- vocabulary-table") == std::string::npos) {
  }
  ASSERT_TRUE(in) << "no vocabulary-table in the guide";
  std::getline(in, line);  // header
  std::getline(in, line);  // separator
  int names = 0;
  while (std::getline(in, line) && line.rfind("| ", 0) == 0) {
    const std::string first = cells(line).at(0);
    for (size_t open = first.find('`'); open != std::string::npos;
         open = first.find('`', first.find('`', open + 1) + 1)) {
      const size_t close = first.find('`', open + 1);
      ASSERT_NE(close, std::string::npos) << line;
      const std::string name = first.substr(open + 1, close - open - 1);
      EXPECT_TRUE(declared(name)) << name
                                  << " is in the guide's vocabulary but no header declares it";
      ++names;
    }
  }
  EXPECT_GT(names, 0) << "the vocabulary table lists no names";
}

}  // namespace
