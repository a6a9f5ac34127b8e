// Porting profile: date text in the home platform's default (US English)
// spellings, read where every exact form refused it, and the second question
// to a class module that refused CLSID_NULL.
//
// Bad input: text of one of the forms below whose fields are out of range
// (13/1/2024, 2/30/2023, 25:00, 13:00 PM) is no date, and so is text without a
// digit: DISP_E_TYPEMISMATCH, the platform's code. Text with digits in a form
// not read here is left to the exact runtime (E_INVALIDARG), so a porter can
// tell "not a date" from "not covered". The out-parameter is written only for
// a date.
#include <ctime>

#include "../porting.h"
#include "../vevor_compat.h"

namespace vevor_porting {

namespace {

// ---- Tokens: blanks only separate them.

enum class Kind { Number, Month, Am, Pm, T, Slash, Dash, Colon, Comma, Other, End };

struct Token {
  Kind kind;
  int value;   // the number, or the month from 1
  int digits;  // of a number
};

const int kMaxTokens = 16;  // more than any form below has

struct Tokens {
  Token at[kMaxTokens + 1];  // ends with an End token
  int count;
};

bool blank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }
bool digit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
wchar_t lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

// A month is its full name or its first three letters, in any case.
const char* const kMonths[] = {"january",   "february", "march",    "april",
                               "may",       "june",     "july",     "august",
                               "september", "october",  "november", "december"};

bool word_is(const wchar_t* w, int len, const char* name) {
  int i = 0;
  for (; i < len; ++i)
    if (!name[i] || lower(w[i]) != name[i]) return false;
  return name[i] == 0;
}

Token word_token(const wchar_t* w, int len) {
  for (int m = 0; m < 12; ++m) {
    const char* name = kMonths[m];
    bool abbreviation =
        len == 3 && lower(w[0]) == name[0] && lower(w[1]) == name[1] && lower(w[2]) == name[2];
    if (abbreviation || word_is(w, len, name)) return {Kind::Month, m + 1, 0};
  }
  if (word_is(w, len, "am")) return {Kind::Am, 0, 0};
  if (word_is(w, len, "pm")) return {Kind::Pm, 0, 0};
  if (word_is(w, len, "t")) return {Kind::T, 0, 0};
  return {Kind::Other, 0, 0};
}

Kind punctuation(wchar_t c) {
  switch (c) {
    case L'/': return Kind::Slash;
    case L'-': return Kind::Dash;
    case L':': return Kind::Colon;
    case L',': return Kind::Comma;
    default: return Kind::Other;
  }
}

// False when the text has more tokens than any form.
bool tokenize(const wchar_t* p, Tokens* out) {
  out->count = 0;
  while (*p) {
    if (blank(*p)) {
      ++p;
      continue;
    }
    if (out->count == kMaxTokens) return false;
    Token& t = out->at[out->count++];
    const wchar_t* start = p;
    if (digit(*p)) {
      t = {Kind::Number, 0, 0};
      // The value stops growing past 9 digits; no field takes more than 4.
      for (; digit(*p); ++p)
        if (++t.digits <= 9) t.value = t.value * 10 + (*p - L'0');
    } else if (letter(*p)) {
      while (letter(*p)) ++p;
      t = word_token(start, static_cast<int>(p - start));
    } else {
      t = {punctuation(*p++), 0, 0};
    }
  }
  out->at[out->count] = {Kind::End, 0, 0};
  return true;
}

// ---- Forms: a date, a time, or a date and then a time.

enum class Role { None, Month, Day, Year, Hour, Minute, Second, Half, TimeMark };

struct Step {
  Kind kind;  // Am matches either half of the day
  Role role;
  bool optional;
};

struct Form {
  Step steps[7];
  int count;
};

// Tried in order; the first that matches is read.
const Form kDateForms[] = {
    // M/D/YYYY
    {{{Kind::Number, Role::Month, false},
      {Kind::Slash, Role::None, false},
      {Kind::Number, Role::Day, false},
      {Kind::Slash, Role::None, false},
      {Kind::Number, Role::Year, false}},
     5},
    // Month D, YYYY
    {{{Kind::Month, Role::Month, false},
      {Kind::Number, Role::Day, false},
      {Kind::Comma, Role::None, true},
      {Kind::Number, Role::Year, false}},
     4},
    // D Month YYYY
    {{{Kind::Number, Role::Day, false},
      {Kind::Month, Role::Month, false},
      {Kind::Comma, Role::None, true},
      {Kind::Number, Role::Year, false}},
     4},
    // YYYY-MM-DD, its time after a T
    {{{Kind::Number, Role::Year, false},
      {Kind::Dash, Role::None, false},
      {Kind::Number, Role::Month, false},
      {Kind::Dash, Role::None, false},
      {Kind::Number, Role::Day, false},
      {Kind::T, Role::TimeMark, true}},
     6},
};

const Form kTimeForms[] = {
    // h:mm:ss [AM|PM]
    {{{Kind::Number, Role::Hour, false},
      {Kind::Colon, Role::None, false},
      {Kind::Number, Role::Minute, false},
      {Kind::Colon, Role::None, false},
      {Kind::Number, Role::Second, false},
      {Kind::Am, Role::Half, true}},
     6},
    // h:mm [AM|PM]
    {{{Kind::Number, Role::Hour, false},
      {Kind::Colon, Role::None, false},
      {Kind::Number, Role::Minute, false},
      {Kind::Am, Role::Half, true}},
     4},
};

// The tokens that fill each role; null for a role not written.
struct Reading {
  const Token* field[9];
  const Token* of(Role r) const { return field[static_cast<int>(r)]; }
};

bool kind_fits(Kind want, Kind got) {
  return want == Kind::Am ? (got == Kind::Am || got == Kind::Pm) : want == got;
}

// Matches one form at *pos, moving *pos past it.
bool match(const Tokens& tokens, const Form& form, int* pos, Reading* r) {
  int i = *pos;
  for (int s = 0; s < form.count; ++s) {
    const Step& step = form.steps[s];
    if (!kind_fits(step.kind, tokens.at[i].kind)) {
      if (step.optional) continue;
      return false;
    }
    r->field[static_cast<int>(step.role)] = &tokens.at[i++];
  }
  *pos = i;
  return true;
}

template <size_t N>
bool match_any(const Tokens& tokens, const Form (&forms)[N], int* pos, Reading* r) {
  for (const Form& f : forms) {
    Reading tried = *r;
    if (match(tokens, f, pos, &tried)) {
      *r = tried;
      return true;
    }
  }
  return false;
}

// A date, a time, or both, and nothing else.
bool read_form(const Tokens& tokens, Reading* r) {
  *r = Reading{};
  int pos = 0;
  bool date = match_any(tokens, kDateForms, &pos, r);
  bool time = match_any(tokens, kTimeForms, &pos, r);
  if (r->of(Role::TimeMark) && !time) return false;  // a T stands before a time
  return (date || time) && tokens.at[pos].kind == Kind::End;
}

// ---- Fields: ranges as the platform checks them.

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// A number of 1 to max_digits digits from lo to hi.
bool number_in(const Token* t, int max_digits, int lo, int hi, int* out) {
  if (t->digits < 1 || t->digits > max_digits || t->value < lo || t->value > hi) return false;
  *out = t->value;
  return true;
}

// One or two digits are a year of the window 1930-2029; otherwise the year
// as written, within the calendar's range 100-9999.
bool year_of(const Token* t, int* year) {
  if (t->digits <= 2) {
    *year = t->value + (t->value < 30 ? 2000 : 1900);
    return true;
  }
  return number_in(t, 4, 100, 9999, year);
}

bool month_of(const Token* t, int* month) {
  if (t->kind == Kind::Month) {
    *month = t->value;
    return true;
  }
  return number_in(t, 2, 1, 12, month);
}

// 12 AM is midnight and 12 PM noon; with AM or PM the hour runs 1 to 12.
bool hour_of(const Token* t, const Token* half, int* hour) {
  if (!half) return number_in(t, 2, 0, 23, hour);
  if (!number_in(t, 2, 1, 12, hour)) return false;
  *hour = *hour % 12 + (half->kind == Kind::Pm ? 12 : 0);
  return true;
}

// The serial date of a valid reading.
bool serial_of(const Reading& r, double* date) {
  tm t{};
  int seconds = 0;
  if (r.of(Role::Hour)) {
    if (!hour_of(r.of(Role::Hour), r.of(Role::Half), &t.tm_hour) ||
        !number_in(r.of(Role::Minute), 2, 0, 59, &t.tm_min) ||
        (r.of(Role::Second) && !number_in(r.of(Role::Second), 2, 0, 59, &t.tm_sec)))
      return false;
    seconds = 3600 * t.tm_hour + 60 * t.tm_min + t.tm_sec;
  }
  if (!r.of(Role::Year)) {  // the time alone, on day 0
    t.tm_year = -1;
    t.tm_mon = 11;
    t.tm_mday = 30;
    *date = tm_double(t);
    return true;
  }
  int year = 0, month = 0, day = 0;
  if (!year_of(r.of(Role::Year), &year) || !month_of(r.of(Role::Month), &month) ||
      !number_in(r.of(Role::Day), 2, 1, days_in(year, month), &day))
    return false;
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  tm midnight = t;
  midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
  const double whole = tm_double(midnight);
  // Before day 0 the day counts down but the time still counts up: 6 AM of
  // 29 December 1899 is -1.25, not -0.75.
  *date = whole < 0 ? whole - seconds / 86400.0 : tm_double(t);
  return true;
}

}  // namespace

bool refused_date(const wchar_t* text, unsigned int, unsigned int, double* date, HRESULT* hr) {
  Tokens tokens;
  Reading r;
  if (tokenize(text, &tokens) && read_form(tokens, &r)) {
    double serial = 0;
    if (serial_of(r, &serial)) {
      *date = serial;
      *hr = S_OK;
    } else {
      *hr = DISP_E_TYPEMISMATCH;
    }
    return true;
  }
  // Without a digit no spelling is a date; with one, it may be a form not read here.
  for (const wchar_t* p = text; *p; ++p)
    if (digit(*p)) return false;
  *hr = DISP_E_TYPEMISMATCH;
  return true;
}

void refused_class(GetClassObject get, const GUID& clsid, void** factory, HRESULT* got) {
  if (*got != CLASS_E_CLASSNOTAVAILABLE) return;
  // After a failure the first answer's pointer is not the caller's to read.
  *factory = nullptr;
  *got = get(clsid, IID_IClassFactory, factory);
}

}  // namespace vevor_porting
