// Serial dates: days since 30 December 1899 with the time of day as the
// fraction, converted to and from the broken-down time record and parsed from
// text. Expected days and weekdays come from an independent calendar walk, not
// from the module's own arithmetic.
#include <cmath>
#include <limits>

#include "host.h"

namespace {

// A record with the full year and a month from 1, as a reader writes dates.
tm make_tm(int year, int month, int day, int hour = 0, int min = 0, int sec = 0) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

struct Civil {
  int year, month, day, hour, min, sec, wday;
};

std::string show(const tm& t) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d wday %d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday);
  return buf;
}

bool same_civil(const tm& t, const Civil& c) {
  return t.tm_year == c.year - 1900 && t.tm_mon == c.month - 1 && t.tm_mday == c.day &&
         t.tm_hour == c.hour && t.tm_min == c.min && t.tm_sec == c.sec && t.tm_wday == c.wday;
}

// double_tm writes every field it does not compute as zero.
void expect_rest_zero(const tm& t, double serial) {
  EXPECT_EQ(t.tm_yday, 0) << serial;
  EXPECT_EQ(t.tm_isdst, 0) << serial;
  EXPECT_EQ(t.tm_gmtoff, 0) << serial;
  EXPECT_EQ(t.tm_zone, nullptr) << serial;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// 12:34:56 on 1 January 2000: the day number plus the fraction, then the
// epoch taken away, in that order.
const double kNoonish = (730425.0 + 45296 / 86400.0) - 693899.0;

TEST(TmDouble, Table) {
  struct Row {
    tm t;
    double serial;
  };
  tm jan32 = make_tm(1900, 1, 32);
  tm hour24 = make_tm(2000, 2, 28, 24);
  tm min_overflow = make_tm(1899, 12, 30, 0, 90, 61);
  tm ignored = make_tm(2000, 3, 1);
  ignored.tm_wday = 5;
  ignored.tm_yday = 300;
  ignored.tm_isdst = 1;
  const Row rows[] = {
      {make_tm(1899, 12, 30), 0.0},
      {make_tm(1900, 1, 1), 2.0},
      {make_tm(1900, 1, 1, 12), 2.5},
      {make_tm(1900, 2, 28), 60.0},
      {make_tm(1900, 3, 1), 61.0},
      {make_tm(2000, 2, 29), 36585.0},
      {make_tm(2000, 3, 1), 36586.0},
      {ignored, 36586.0},
      {make_tm(1899, 12, 29, 12), -0.5},
      {make_tm(1899, 12, 30, 18), 0.75},
      {make_tm(0, 3, 1), -693899.0},
      {make_tm(1, 1, 1), -693593.0},
      {make_tm(1582, 10, 15), -115858.0},
      {make_tm(2400, 2, 29), 182682.0},
      {make_tm(9999, 12, 31), 2958465.0},
      {make_tm(9999, 12, 31, 6), 2958465.25},
      {jan32, 33.0},  // = 1 February 1900
      {hour24, 36585.0},
      {min_overflow, (693899.0 + 5461 / 86400.0) - 693899.0},
      {make_tm(2000, 1, 1, 12, 34, 56), kNoonish},
  };
  for (const Row& r : rows) EXPECT_EQ(tm_double(r.t), r.serial) << show(r.t);
  // The order of the operations fixes the last bits: the plain sum differs.
  ASSERT_NE(kNoonish, 36526.0 + 45296 / 86400.0);
}

TEST(DoubleTm, Table) {
  struct Row {
    double serial;
    Civil c;
  };
  const Row rows[] = {
      {0.0, {1899, 12, 30, 0, 0, 0, 6}},         {2.0, {1900, 1, 1, 0, 0, 0, 1}},
      {2.5, {1900, 1, 1, 12, 0, 0, 1}},          {60.0, {1900, 2, 28, 0, 0, 0, 3}},
      {61.0, {1900, 3, 1, 0, 0, 0, 4}},          {36585.0, {2000, 2, 29, 0, 0, 0, 2}},
      {36586.0, {2000, 3, 1, 0, 0, 0, 3}},       {182682.0, {2400, 2, 29, 0, 0, 0, 2}},
      {-0.5, {1899, 12, 29, 12, 0, 0, 5}},       {-1.25, {1899, 12, 28, 18, 0, 0, 4}},
      {0.75, {1899, 12, 30, 18, 0, 0, 6}},       {-693899.0, {0, 3, 1, 0, 0, 0, 3}},
      {-693593.0, {1, 1, 1, 0, 0, 0, 1}},        {2958465.0, {9999, 12, 31, 0, 0, 0, 5}},
      {2958465.75, {9999, 12, 31, 18, 0, 0, 5}}, {2958466.0, {10000, 1, 1, 0, 0, 0, 6}},
      {kNoonish, {2000, 1, 1, 12, 34, 56, 6}},  // whole seconds come back whole
  };
  for (const Row& r : rows) {
    tm t = double_tm(r.serial);
    EXPECT_TRUE(same_civil(t, r.c)) << r.serial << " gave " << show(t);
    expect_rest_zero(t, r.serial);
  }
}

// Every day from 1 March of year 0 to 31 December 9999, both directions, with
// the weekday, against a plain day-by-day calendar walk.
TEST(SerialDates, EveryDayRoundTrips) {
  Civil c{0, 3, 1, 0, 0, 0, 3};  // 1 March of year 0 was a Wednesday
  const long last = 2958465;
  long serial = -693899;
  for (; serial <= last; ++serial) {
    tm t = double_tm(static_cast<double>(serial));
    if (!same_civil(t, c)) {
      ADD_FAILURE() << "double_tm(" << serial << ") gave " << show(t) << ", want " << c.year << "-"
                    << c.month << "-" << c.day << " wday " << c.wday;
      break;
    }
    double back = tm_double(make_tm(c.year, c.month, c.day));
    if (back != static_cast<double>(serial)) {
      ADD_FAILURE() << c.year << "-" << c.month << "-" << c.day << " gave " << back << ", want "
                    << serial;
      break;
    }
    c.wday = (c.wday + 1) % 7;
    if (++c.day > days_in(c.year, c.month)) {
      c.day = 1;
      if (++c.month > 12) {
        c.month = 1;
        ++c.year;
      }
    }
  }
  EXPECT_EQ(serial, last + 1);
  EXPECT_EQ(c.year, 10000);
}

// Every whole second of a few days (either side of the epoch, the first and
// last supported days, leap days) comes back as the same second.
TEST(SerialDates, EverySecondOfSomeDaysRoundTrips) {
  const Civil days[] = {{1899, 12, 30, 0, 0, 0, 6}, {1899, 12, 29, 0, 0, 0, 5},
                        {1899, 12, 31, 0, 0, 0, 0}, {0, 3, 1, 0, 0, 0, 3},
                        {2000, 1, 1, 0, 0, 0, 6},   {2000, 2, 29, 0, 0, 0, 2},
                        {9999, 12, 31, 0, 0, 0, 5}};
  for (const Civil& d : days) {
    int wrong = 0;
    for (int s = 0; s < 86400 && wrong < 3; ++s) {
      Civil want = d;
      want.hour = s / 3600;
      want.min = s / 60 % 60;
      want.sec = s % 60;
      const double serial =
          tm_double(make_tm(d.year, d.month, d.day, want.hour, want.min, want.sec));
      tm t = double_tm(serial);
      if (!same_civil(t, want)) {
        ++wrong;
        ADD_FAILURE() << "second " << s << " of " << d.year << "-" << d.month << "-" << d.day
                      << " came back as " << show(t);
      }
    }
  }
}

// The time of day rounds to the nearest second and carries into the next day,
// month and year.
TEST(DoubleTm, RoundingCarries) {
  struct Row {
    double day;
    double seconds;
    Civil c;
  };
  const Row rows[] = {
      {36525.0, 86399.6, {2000, 1, 1, 0, 0, 0, 6}},  // 31 Dec 1999, 0.4 s before midnight
      {36525.0, 86399.4, {1999, 12, 31, 23, 59, 59, 5}},
      {36525.0, 0.4, {1999, 12, 31, 0, 0, 0, 5}},
      {36525.0, 59.7, {1999, 12, 31, 0, 1, 0, 5}},
      {36525.0, 3599.8, {1999, 12, 31, 1, 0, 0, 5}},
      {60.0, 86399.9, {1900, 3, 1, 0, 0, 0, 4}},     // 28 Feb 1900: no leap day
      {36585.0, 86399.9, {2000, 3, 1, 0, 0, 0, 3}},  // 29 Feb 2000
      {-1.0, 86399.7, {1899, 12, 30, 0, 0, 0, 6}},   // just below zero
  };
  for (const Row& r : rows) {
    const double serial = r.day + r.seconds / 86400.0;
    tm t = double_tm(serial);
    EXPECT_TRUE(same_civil(t, r.c)) << r.day << " + " << r.seconds << " s gave " << show(t);
  }
}

// Outside the supported range the record is all zero but for tm_wday -1.
TEST(DoubleTm, OutOfRangeGivesTheDefinedRecord) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {std::nan(""),
                           -std::nan(""),
                           inf,
                           -inf,
                           -693899.5,
                           -693900.0,
                           -1e18,
                           std::ldexp(1.0, 40),
                           1e18,
                           1e300,
                           -std::numeric_limits<double>::max()};
  for (double v : values) {
    tm t = double_tm(v);
    EXPECT_TRUE(same_civil(t, {1900, 1, 0, 0, 0, 0, -1})) << v << " gave " << show(t);
    expect_rest_zero(t, v);
  }
}

TEST(VarDateFromStr, AcceptedForms) {
  struct Row {
    const wchar_t* text;
    double serial;
  };
  const std::wstring long_tail = L"2000/02/29 " + std::wstring(400, L'\u00e9');
  const Row rows[] = {
      {L"2000/02/29 12:00:00", 36585.5},
      {L"2000/02/29 12:34:56", tm_double(make_tm(2000, 2, 29, 12, 34, 56))},  // not 12:34
      {L"2000/02/29 06:00", 36585.25},
      {L"2000/02/29", 36585.0},
      {L"2000-02-29 18:00:00", 36585.75},
      {L"2000-02-29 12:34:56", tm_double(make_tm(2000, 2, 29, 12, 34, 56))},
      {L"2000-02-29 12:00", 36585.5},
      {L"2000-02-29", 36585.0},
      {L"1899/12/30", 0.0},
      {L"9999-12-31 23:59:59", tm_double(make_tm(9999, 12, 31, 23, 59, 59))},
      {L"12:00:00", 0.5},
      {L"12:34:56", tm_double(make_tm(1899, 12, 30, 12, 34, 56))},
      // Trailing text after the matched part is ignored.
      {L"2000/02/29xyz", 36585.0},
      {L"2000/02/29 12:00:00 and more", 36585.5},
      {L"18:00:00 2000/01/01", 0.75},
      // The ISO form: its time is read, not dropped with the T.
      {L"2000-02-29T12:00:00", 36585.5},
      {L"2000-02-29T06:00", 36585.25},
      {L"2000-02-29T", 36585.0},
      {long_tail.c_str(), 36585.0},
      // A failed attempt leaves nothing behind for the one that matches.
      {L"2020/05/06 12", 43957.0},
      {L"2020-05-06 12", 43957.0},
      {L"2020/05/06 12:30:", tm_double(make_tm(2020, 5, 6, 12, 30))},
  };
  for (const Row& r : rows) {
    double d = -1.0;
    EXPECT_EQ(VarDateFromStr(r.text, 0x409, 0xFFFF, &d), S_OK)
        << std::wstring(r.text).substr(0, 40);
    EXPECT_EQ(d, r.serial) << std::wstring(r.text).substr(0, 40);
  }
}

TEST(VarDateFromStr, RejectionsLeaveTheOutParameter) {
  QUIRE_EXACT_PROFILE_ONLY();
  const wchar_t* texts[] = {L"",           L"hello",    L"12:34",      L"2000", L"2000/02",
                            L"2000.02.29", L"25:00:00", L"2000/13/01", L"   "};
  for (const wchar_t* text : texts) {
    double d = 12345.678;
    std::string out = host::capture_stdout(
        [&] { EXPECT_EQ(VarDateFromStr(text, 0, 0, &d), E_INVALIDARG) << text; });
    EXPECT_EQ(d, 12345.678) << text;
    EXPECT_EQ(out, "") << text;
  }
}

// strptime stops a number before the digit that would take it out of range;
// a match ending between two digits has cut a number short, and the first
// form that matches decides: the text is refused, no later form is tried.
TEST(VarDateFromStr, NumberCutShortRefusesTheText) {
  QUIRE_EXACT_PROFILE_ONLY();
  const wchar_t* texts[] = {
      L"7/4/2024",              // not 0007/04/20: the day stops before "24"
      L"7/4/2024 12:00 PM",     // the same, with a time that no form reads
      L"29/02/2000",            // not 0029/02/20
      L"2000/02/45",            // not 2000/02/04: a day of 45 stops at 4
      L"2000-02-45",            // the same in the dashed forms
      L"2000/02/29 12:60:00",   // not 12:06, nor the date alone by a later form
      L"2000/01/01 12:34:567",  // not 12:34:56, nor 12:34 by the next form
      L"12:34:567",             // the time alone is cut the same way
  };
  for (const wchar_t* text : texts) {
    double d = 12345.678;
    std::string out = host::capture_stdout(
        [&] { EXPECT_EQ(VarDateFromStr(text, 0, 0, &d), E_INVALIDARG) << text; });
    EXPECT_EQ(d, 12345.678) << text;
    EXPECT_EQ(out, "") << text;
  }
}

// A match followed by anything but a digit keeps its result.
TEST(VarDateFromStr, MatchFollowedByOtherTextKeepsItsResult) {
  struct Row {
    const wchar_t* text;
    double serial;
  };
  const Row rows[] = {
      {L"2020/05/06 12", 43957.0},  // the hour alone is no time: the date form matches
      {L"2000/02/29xyz", 36585.0},
      {L"2000/02/29 12:00:00.75", 36585.5},  // a fraction of a second is not read
      {L"2000/02/29 12:00:00 7", 36585.5},   // a digit after a blank is other text
      {L"2000-02-29 06:00x", 36585.25},
      {L"18:00:00.5", 0.75},
  };
  for (const Row& r : rows) {
    double d = -1.0;
    EXPECT_EQ(VarDateFromStr(r.text, 0, 0, &d), S_OK) << r.text;
    EXPECT_EQ(d, r.serial) << r.text;
  }
}

}  // namespace
