// The porting profile: date text in the home platform's default (US English)
// spellings, and the second question to a class module that checks its class
// id. Expected days come from a plain count of calendar days, not from the
// module's arithmetic; where the exact runtime reads the same moment in its
// own year-first form, the two must agree to the bit.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "fixture.h"
#include "host.h"
#include "support/registry_dir.h"
#include "vevor_compat.h"

namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 30 December 1899 to the given day: whole years to or from 1900,
// then the months and days of the year itself.
long days_since_epoch(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  long n = 2;  // 1 January 1900
  for (int y = 1900; y < year; ++y) n += leap(y) ? 366 : 365;
  for (int y = year; y < 1900; ++y) n -= leap(y) ? 366 : 365;
  for (int m = 1; m < month; ++m) n += kDays[m - 1] + (m == 2 && leap(year) ? 1 : 0);
  return n + day - 1;
}

struct Moment {
  int year, month, day, hour, min, sec;
};

// The serial date by the documented rule: the day counts from 30 December
// 1899, and the time of day is added as a positive fraction on either side.
double serial(const Moment& m) {
  const double time = (3600 * m.hour + 60 * m.min + m.sec) / 86400.0;
  const long day = days_since_epoch(m.year, m.month, m.day);
  return day < 0 ? static_cast<double>(day) - time : static_cast<double>(day) + time;
}

std::wstring year_first(const Moment& m) {
  wchar_t buf[64];
  swprintf(buf, 64, L"%04d/%02d/%02d %02d:%02d:%02d", m.year, m.month, m.day, m.hour, m.min, m.sec);
  return buf;
}

TEST(PortingCalendar, CountsTheDocumentedDays) {
  // The reference itself, against the platform's documented values.
  EXPECT_EQ(days_since_epoch(1899, 12, 30), 0);
  EXPECT_EQ(days_since_epoch(1900, 1, 1), 2);
  EXPECT_EQ(days_since_epoch(1900, 1, 4), 5);
  EXPECT_EQ(days_since_epoch(1899, 12, 27), -3);
  EXPECT_EQ(days_since_epoch(100, 1, 1), -657434);
  EXPECT_EQ(days_since_epoch(9999, 12, 31), 2958465);
  EXPECT_EQ(days_since_epoch(2024, 1, 15), 45306);
}

TEST(PortingDates, UsSpellingsRead) {
  struct Row {
    const wchar_t* text;
    Moment when;
  };
  const Row rows[] = {
      // M/D/YYYY, and with a time h:mm[:ss] [AM|PM]
      {L"7/4/2024", {2024, 7, 4, 0, 0, 0}},  // not 0007/04/20
      {L"1/15/2024 9:30:00 AM", {2024, 1, 15, 9, 30, 0}},
      {L"12/31/1999 23:59:59", {1999, 12, 31, 23, 59, 59}},
      {L"02/29/2024", {2024, 2, 29, 0, 0, 0}},   // leap year
      {L"2/29/2000", {2000, 2, 29, 0, 0, 0}},    // 2000 is a leap year
      {L"  7/4/2024\t", {2024, 7, 4, 0, 0, 0}},  // blanks around it
      // 12 AM is midnight, 12 PM noon; AM/PM in any case
      {L"7/4/2024 12:00 PM", {2024, 7, 4, 12, 0, 0}},
      {L"7/4/2024 12:00 AM", {2024, 7, 4, 0, 0, 0}},
      {L"7/4/2024 12:30 am", {2024, 7, 4, 0, 30, 0}},
      {L"7/4/2024 1:05 pm", {2024, 7, 4, 13, 5, 0}},
      {L"7/4/2024 11:59:59PM", {2024, 7, 4, 23, 59, 59}},
      // Month D, YYYY and D Month YYYY: full or three-letter names, any case
      {L"March 3, 2024", {2024, 3, 3, 0, 0, 0}},
      {L"mar 3 2024", {2024, 3, 3, 0, 0, 0}},
      {L"SEPTEMBER 30, 2024 6:15 PM", {2024, 9, 30, 18, 15, 0}},
      {L"4 July 2024", {2024, 7, 4, 0, 0, 0}},
      {L"4 jul, 2024 15:45", {2024, 7, 4, 15, 45, 0}},
      // Two-digit years: 00-29 are 2000-2029, 30-99 are 1930-1999
      {L"12/31/29", {2029, 12, 31, 0, 0, 0}},
      {L"12/31/30", {1930, 12, 31, 0, 0, 0}},
      {L"2/14/05", {2005, 2, 14, 0, 0, 0}},
      {L"Dec 25, 99", {1999, 12, 25, 0, 0, 0}},
      // The calendar's last day
      {L"12/31/9999 23:59:59", {9999, 12, 31, 23, 59, 59}},
  };
  for (const Row& r : rows) {
    double d = -1.0;
    EXPECT_EQ(VarDateFromStr(r.text, 0x409, 0, &d), S_OK) << r.text;
    EXPECT_NEAR(d, serial(r.when), 1e-9) << r.text;
    // The same moment as the exact runtime reads it, to the bit.
    double exact = -2.0;
    ASSERT_EQ(VarDateFromStr(year_first(r.when).c_str(), 0, 0, &exact), S_OK);
    EXPECT_EQ(d, exact) << r.text;
  }
  double d = 0;
  ASSERT_EQ(VarDateFromStr(L"1/15/2024 9:30:00 AM", 0, 0, &d), S_OK);
  EXPECT_NEAR(d, 45306.395833, 1e-6);
}

// The time alone is a time of 30 December 1899: a serial date from 0 up to 1.
TEST(PortingDates, TimeAloneIsOfDayZero) {
  struct Row {
    const wchar_t* text;
    int seconds;
  };
  const Row rows[] = {
      {L"15:45", 15 * 3600 + 45 * 60},
      {L"0:00", 0},
      {L"9:30 AM", 9 * 3600 + 1800},
      {L"9:30 pm", 21 * 3600 + 1800},
      {L"12:00 AM", 0},
      {L"12:00 PM", 12 * 3600},
      {L"12:59 AM", 59 * 60},
      {L"23:59", 23 * 3600 + 59 * 60},
  };
  for (const Row& r : rows) {
    double d = -1.0;
    EXPECT_EQ(VarDateFromStr(r.text, 0, 0, &d), S_OK) << r.text;
    EXPECT_NEAR(d, r.seconds / 86400.0, 1e-9) << r.text;
    // To the bit as the exact runtime reads the same time with its seconds.
    wchar_t hms[16];
    swprintf(hms, 16, L"%02d:%02d:00", r.seconds / 3600, r.seconds / 60 % 60);
    double exact = -2.0;
    ASSERT_EQ(VarDateFromStr(hms, 0, 0, &exact), S_OK) << hms;
    EXPECT_EQ(d, exact) << r.text;
  }
}

// Before 30 December 1899 the whole part counts down and the fraction is still
// added as time: the documented table.
TEST(PortingDates, BeforeDayZeroTheTimeStillCountsUp) {
  struct Row {
    const wchar_t* text;
    double serial;
  };
  const Row rows[] = {
      {L"12/27/1899", -3.0},         {L"12/28/1899 12:00 PM", -2.5},
      {L"12/29/1899", -1.0},         {L"12/29/1899 6:00 AM", -1.25},
      {L"12/30/1899 6:00 PM", 0.75}, {L"1/1/100", -657434.0},  // the calendar's first day
  };
  for (const Row& r : rows) {
    double d = 99.0;
    EXPECT_EQ(VarDateFromStr(r.text, 0, 0, &d), S_OK) << r.text;
    EXPECT_EQ(d, r.serial) << r.text;
  }
}

// Text that is no date gives DISP_E_TYPEMISMATCH, writes nothing, reports
// nothing.
TEST(PortingDates, NoDateIsATypeMismatch) {
  struct Row {
    const wchar_t* text;
    const char* rule;
  };
  const Row rows[] = {
      {L"", "no digit at all"},
      {L"   ", "no digit at all"},
      {L"hello", "no digit at all"},
      {L"March", "no digit at all"},
      {L"on the first of March in the year of the great frost, a Monday, at noon, or so",
       "no digit, more words than any form"},
      {L"13/1/2024", "month 1-12"},
      {L"0/1/2024", "month 1-12"},
      {L"4/31/2024", "day within its month"},
      {L"1/0/2024", "day within its month"},
      {L"2/29/2023", "29 February only in a leap year"},
      {L"2/29/1900", "29 February only in a leap year: 1900 is none"},
      {L"1/1/0099", "a year of 3 or 4 digits is 100-9999"},
      {L"1/1/10000", "a year has at most 4 digits"},
      {L"25:00", "hour 0-23"},
      {L"1/15/2024 24:00", "hour 0-23"},
      {L"12:60", "minute 0-59"},
      {L"7/4/2024 9:30:60", "second 0-59"},
      {L"13:00 PM", "with AM/PM the hour is 1-12"},
      {L"0:30 AM", "with AM/PM the hour is 1-12"},
      {L"2000/02/45", "cut short by the exact forms, and no month 2000"},
      {L"29/02/2000", "cut short by the exact forms, and no month 29"},
      {L"2000/02/29 12:60:00", "cut short by the exact forms, and no month 2000"},
      {L"2024-13-01T10:00", "year first: month 1-12"},
  };
  for (const Row& r : rows) {
    const wchar_t* text = r.text;
    SCOPED_TRACE(r.rule);
    double d = 12345.678;
    std::string out = host::capture_stdout(
        [&] { EXPECT_EQ(VarDateFromStr(text, 0, 0, &d), DISP_E_TYPEMISMATCH) << text; });
    EXPECT_EQ(d, 12345.678) << text;
    EXPECT_EQ(out, "") << text;
  }
}

// Forms not read here keep the exact runtime's answer: E_INVALIDARG, no report.
TEST(PortingDates, UncoveredFormsKeepTheExactRefusal) {
  // No year (the platform takes the clock's), no day, other separators, a
  // weekday or time-zone name, an unknown word, a bare number, too many parts.
  const wchar_t* texts[] = {
      L"Jul 4",        L"July 2024",        L"2024.07.04", L"4-Jul-2024", L"Thursday, July 4, 2024",
      L"12:30 PM UTC", L"7/4/2024 9:30 XM", L"2024",       L"7/4/2024/1",
  };
  for (const wchar_t* text : texts) {
    double d = 12345.678;
    std::string out = host::capture_stdout(
        [&] { EXPECT_EQ(VarDateFromStr(text, 0, 0, &d), E_INVALIDARG) << text; });
    EXPECT_EQ(d, 12345.678) << text;
    EXPECT_EQ(out, "") << text;
  }
}

// What the exact runtime reads keeps its value, though the platform would read
// the text otherwise: the porting answers only where the exact runtime refused.
TEST(PortingDates, ExactReadingsStand) {
  struct Row {
    const wchar_t* text;
    double serial;
  };
  const Row rows[] = {
      {L"12:00:00 AM", 0.5},  // the time form matches, AM is not read
      {L"2000/02/29 12", 36585.0},
      {L"2024-07-04 9:30 PM", static_cast<double>(days_since_epoch(2024, 7, 4)) + 9.5 / 24},
      {L"2024-02-30", static_cast<double>(days_since_epoch(2024, 3, 1))},  // the day carries
  };
  for (const Row& r : rows) {
    double d = -1.0;
    EXPECT_EQ(VarDateFromStr(r.text, 0, 0, &d), S_OK) << r.text;
    EXPECT_NEAR(d, r.serial, 1e-9) << r.text;
  }
}

// Text to VT_DATE in VariantChangeType reads through VarDateFromStr.
TEST(PortingDates, ChangeTypeReadsTheSameSpellings) {
  VARIANT src = host::make_bstr(L"1/15/2024 9:30:00 AM");
  VARIANT dst;
  VariantInit(&dst);
  ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_DATE), S_OK);
  EXPECT_EQ(dst.vt, VT_DATE);
  double direct = 0;
  ASSERT_EQ(VarDateFromStr(L"2024/01/15 09:30:00", 0, 0, &direct), S_OK);
  EXPECT_EQ(dst.date, direct);
  VariantClear(&src);
}

// ---- Activation: a module that answers only for its own class id.

bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <typename T>
T exported(const char* name) {
  void* h = dlopen(QUIRE_FIXTURE_CHECKING, RTLD_LAZY);
  return h ? reinterpret_cast<T>(dlsym(h, name)) : nullptr;
}

TEST(PortingActivation, ClassModuleIsAskedAgainWithItsClassId) {
  auto log_fn = exported<FixtureLogFn>("fixture_log");
  auto class_fn = exported<const GUID* (*)()>("checking_class");
  auto made_fn = exported<void* (*)()>("fixture_made");
  ASSERT_TRUE(log_fn && class_fn && made_fn);
  FixtureLog* log = log_fn();
  const GUID clsid = *class_fn();
  host::Registry reg;
  ASSERT_TRUE(reg.add_module(clsid, QUIRE_FIXTURE_CHECKING));

  const FixtureLog before = *log;
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &out),
            kFixtureCreated);
  EXPECT_EQ(out, made_fn());
  // Asked twice, CLSID_NULL first; the second answer made the object, and the
  // one factory reference went back.
  EXPECT_EQ(log->get_class_object_calls - before.get_class_object_calls, 2);
  EXPECT_TRUE(same(log->last_clsid, clsid));
  EXPECT_TRUE(same(log->last_iid, IID_IClassFactory));
  EXPECT_EQ(log->create_calls - before.create_calls, 1);
  EXPECT_EQ(log->count, before.count);

  // The road from a ProgID ends at the same object.
  ASSERT_TRUE(reg.add_progid("CHECKING.CLASS", clsid));
  out = nullptr;
  EXPECT_EQ(CoGetObject(L"new:Checking.Class", nullptr, IID_IDispatch, &out), kFixtureCreated);
  EXPECT_EQ(out, made_fn());
}

// Asked under a name not its own, the module refuses both questions: E_FAIL,
// and the out-pointer is not written.
TEST(PortingActivation, RefusedTwiceIsAFailure) {
  auto log_fn = exported<FixtureLogFn>("fixture_log");
  ASSERT_TRUE(log_fn);
  FixtureLog* log = log_fn();
  GUID other = {0x0BADC1A5, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  host::Registry reg;
  // The checking module under a name not its own refuses both questions.
  ASSERT_TRUE(reg.add_module(other, QUIRE_FIXTURE_CHECKING));
  const FixtureLog before = *log;
  void* out = &reg;
  EXPECT_EQ(CoCreateInstance(other, nullptr, 1, IID_IDispatch, &out), E_FAIL);
  EXPECT_EQ(out, static_cast<void*>(&reg));
  EXPECT_EQ(log->get_class_object_calls - before.get_class_object_calls, 2);
  EXPECT_TRUE(same(log->last_clsid, other));
  EXPECT_EQ(log->create_calls, before.create_calls);
}

}  // namespace
