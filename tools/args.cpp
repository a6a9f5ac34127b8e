// call's member path: MEMBER[(ARG, ...)][.MEMBER...]. An argument is an
// integer (VT_I8), a number with a point or an exponent (VT_R8), "text" with
// \" and \\ (VT_BSTR), true or false (VT_BOOL), null (VT_NULL) or #date#
// (VT_DATE, read by VarDateFromStr). Anything else is refused, whole.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "quire_tool.h"

namespace quire_tool {

namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  bool steps(std::vector<Step>* out) {
    for (;;) {
      Step step;
      size_t start = i_;
      while (i_ < s_.size() && s_[i_] != '.' && s_[i_] != '(') ++i_;
      step.name = s_.substr(start, i_ - start);
      if (step.name.empty()) return fail("empty member name");
      if (i_ < s_.size() && s_[i_] == '(' && !arguments(&step.args)) return false;
      out->push_back(std::move(step));
      if (i_ == s_.size()) return true;
      if (s_[i_] != '.') return fail("expected '.' or the end after ')'");
      ++i_;
    }
  }

 private:
  bool fail(const char* what) {
    error("call: %s at offset %zu of '%s'", what, i_, s_.c_str());
    return false;
  }

  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }

  bool arguments(std::vector<_variant_t>* args) {
    ++i_;  // '('
    blanks();
    if (i_ < s_.size() && s_[i_] == ')') {
      ++i_;
      return true;
    }
    for (;;) {
      blanks();
      _variant_t v;
      if (!argument(&v)) return false;
      args->push_back(std::move(v));
      blanks();
      if (i_ == s_.size()) return fail("missing ')'");
      if (s_[i_] == ')') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return fail("expected ',' or ')'");
      ++i_;
    }
  }

  bool argument(VARIANT* v) {
    if (i_ == s_.size()) return fail("missing argument");
    if (s_[i_] == '"') return text(v);
    if (s_[i_] == '#') return date(v);
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != ')' && s_[i_] != ' ' && s_[i_] != '\t')
      ++i_;
    std::string word = s_.substr(start, i_ - start);
    if (word == "true" || word == "false") {
      v->vt = VT_BOOL;
      v->boolVal = word == "true" ? VARIANT_TRUE : VARIANT_FALSE;
      return true;
    }
    if (word == "null") {
      v->vt = VT_NULL;
      return true;
    }
    i_ = start;
    return number(word, v);
  }

  // [+-] digits [. digits] [e [+-] digits], or [+-] . digits [e ...]
  bool number(const std::string& word, VARIANT* v) {
    size_t k = 0, digits = 0;
    bool real = false;
    auto run = [&] {
      size_t from = k;
      while (k < word.size() && word[k] >= '0' && word[k] <= '9') ++k;
      return k - from;
    };
    if (k < word.size() && (word[k] == '+' || word[k] == '-')) ++k;
    digits = run();
    if (k < word.size() && word[k] == '.') {
      real = true;
      ++k;
      digits += run();
    }
    if (digits > 0 && k < word.size() && (word[k] == 'e' || word[k] == 'E')) {
      real = true;
      ++k;
      if (k < word.size() && (word[k] == '+' || word[k] == '-')) ++k;
      if (run() == 0) digits = 0;
    }
    if (digits == 0 || k != word.size())
      return fail("not a value (a number, \"text\", true, false, null or #date#)");
    errno = 0;
    if (real) {
      v->vt = VT_R8;
      v->dblVal = strtod(word.c_str(), nullptr);
    } else {
      v->vt = VT_I8;
      v->llVal = strtoll(word.c_str(), nullptr, 10);
    }
    if (errno == ERANGE) return fail(real ? "number out of range" : "integer out of range");
    i_ += word.size();
    return true;
  }

  bool text(VARIANT* v) {
    size_t at = i_++;
    std::string bytes;
    for (;;) {
      if (i_ == s_.size()) {
        i_ = at;
        return fail("text without its closing '\"'");
      }
      char c = s_[i_++];
      if (c == '"') break;
      if (c == '\\') {
        if (i_ == s_.size() || (s_[i_] != '"' && s_[i_] != '\\'))
          return fail("only \\\" and \\\\ may follow a backslash");
        c = s_[i_++];
      }
      bytes += c;
    }
    bool ok;
    std::wstring w = widen(bytes, &ok);
    if (!ok) return fail("text that is not UTF-8");
    v->bstrVal = SysAllocStringLen(w.c_str(), static_cast<unsigned int>(w.size()));
    if (!v->bstrVal) return fail("no memory for the text");
    v->vt = VT_BSTR;
    return true;
  }

  bool date(VARIANT* v) {
    size_t at = i_;
    size_t end = s_.find('#', i_ + 1);
    if (end == std::string::npos) return fail("date without its closing '#'");
    bool ok;
    std::wstring w = widen(s_.substr(i_ + 1, end - i_ - 1), &ok);
    double d = 0;
    if (!ok || FAILED(VarDateFromStr(w.c_str(), 0, 0, &d))) {
      i_ = at;
      return fail("a date that VarDateFromStr does not read");
    }
    v->vt = VT_DATE;
    v->date = d;
    i_ = end + 1;
    return true;
  }

  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

bool parse_steps(const std::string& text, std::vector<Step>* steps) {
  return Parser(text).steps(steps);
}

}  // namespace quire_tool
