// Serial dates at their edges, against a calendar written here from the
// rules (days since 30 December 1899, the Gregorian calendar run backwards,
// the scale running on unchanged below day 0 so the fraction is always the
// time of day after the day's midnight):
// - a time of day exactly on a half second goes to the later second, in
//   double_tm (and so VariantTimeToSystemTime) and in the date text alike,
//   on both sides of day 0;
// - double_tm's range ends below day number 2^39 (counted from 1 March of
//   year 0) and starts at day number 0, each edge seen from both sides.
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"

namespace {

struct Civil {
  long long year;
  int month, day;
};

// Days since 1970-01-01 to the civil date, by eras of 400 years of 146097
// days; z may be any 64-bit day number that does not overflow.
Civil civil_from_days(long long z) {
  z += 719468;  // days from 0000-03-01 to 1970-01-01
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;                                       // [0, 146096]
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const long long mp = (5 * doy + 2) / 153;                                     // March is 0
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

const long long kSerialToUnix = 25569;  // 1970-01-01 is serial day 25569

Civil civil_of_serial_day(long long day) { return civil_from_days(day - kSerialToUnix); }

// 30 December 1899 was a Saturday.
int weekday_of_serial_day(long long day) { return static_cast<int>(((day + 6) % 7 + 7) % 7); }

TEST(DateReference, KnownDays) {
  struct Row {
    long long day;
    Civil c;
    int wday;
  };
  const Row rows[] = {{0, {1899, 12, 30}, 6},       {-1, {1899, 12, 29}, 5},
                      {2, {1900, 1, 1}, 1},         {36585, {2000, 2, 29}, 2},
                      {-693899, {0, 3, 1}, 3},      {-693900, {0, 2, 29}, 2},
                      {2958465, {9999, 12, 31}, 5}, {60, {1900, 2, 28}, 3}};
  for (const Row& r : rows) {
    Civil c = civil_of_serial_day(r.day);
    EXPECT_EQ(c.year, r.c.year) << r.day;
    EXPECT_EQ(c.month, r.c.month) << r.day;
    EXPECT_EQ(c.day, r.c.day) << r.day;
    EXPECT_EQ(weekday_of_serial_day(r.day), r.wday) << r.day;
  }
}

// ---- The half-second tie

// A serial date holds a time of day of exactly k + 0.5 seconds only at m/256
// of a day for odd m (a half second is 1/172800 of a day, and 172800 =
// 2^8 * 675): m * 337.5 seconds. Those are every exact tie there is.
std::string two(long long v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::string clock_text(long long secs) {
  return two(secs / 3600) + ":" + two(secs / 60 % 60) + ":" + two(secs % 60);
}

std::string date_text_of(long long day, long long secs) {
  if (day == 0) return clock_text(secs);
  Civil c = civil_of_serial_day(day);
  std::string year = std::to_string(c.year);
  year.insert(0, 4 - year.size(), '0');
  std::string text = year + "/" + two(c.month) + "/" + two(c.day);
  return secs ? text + " " + clock_text(secs) : text;
}

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

std::string text_of_date(double d) {
  VARIANT src = host::make_date(d);
  VARIANT dst = host::make(VT_EMPTY);
  if (FAILED(VariantChangeType(&dst, &src, 0, VT_BSTR))) return "<failed>";
  std::string t = narrow(host::text(dst));
  VariantClear(&dst);
  return t;
}

std::string record_of(const tm& t) {
  std::ostringstream os;
  os << t.tm_year + 1900LL << "/" << t.tm_mon + 1 << "/" << t.tm_mday << " " << t.tm_hour << ":"
     << t.tm_min << ":" << t.tm_sec << " wday " << t.tm_wday;
  return os.str();
}

std::string record_expected(long long day, long long secs) {
  Civil c = civil_of_serial_day(day);
  std::ostringstream os;
  os << c.year << "/" << c.month << "/" << c.day << " " << secs / 3600 << ":" << secs / 60 % 60
     << ":" << secs % 60 << " wday " << weekday_of_serial_day(day);
  return os.str();
}

TEST(DateTie, TheDecidedExample) {
  EXPECT_EQ(text_of_date(-0.99609375), "1899/12/29 00:05:38");
  EXPECT_EQ(record_of(double_tm(-0.99609375)), "1899/12/29 0:5:38 wday 5");
  EXPECT_EQ(text_of_date(0.00390625), "00:05:38");
  EXPECT_EQ(text_of_date(-0.00390625), "1899/12/29 23:54:23");
}

TEST(DateTie, EveryTieOfSampledDaysGoesToTheLaterSecondInBothForms) {
  std::vector<long long> days;
  for (long long d = -1500; d < 1500; ++d) days.push_back(d);
  std::mt19937_64 r(15);
  std::uniform_int_distribution<long long> any(-693899, 2958465);
  for (int i = 0; i < 3000; ++i) days.push_back(any(r));
  days.push_back(-693899);
  days.push_back(2958465);

  int checked = 0, bad = 0;
  std::string first;
  for (long long day : days) {
    for (int m = 1; m < 256; m += 2) {
      const double serial = static_cast<double>(day) + m / 256.0;
      const long long secs = (675LL * m + 1) / 2;  // m * 337.5 s, the half going up
      std::string want_text = date_text_of(day, secs);
      std::string got_text = text_of_date(serial);
      std::string want_rec = record_expected(day, secs);
      std::string got_rec = record_of(double_tm(serial));
      SYSTEMTIME st = {};
      VariantTimeToSystemTime(serial, &st);
      const long long st_secs = 3600LL * st.wHour + 60 * st.wMinute + st.wSecond;
      ++checked;
      if (got_text != want_text || got_rec != want_rec || st_secs != secs) {
        if (++bad <= 8) {
          char num[40];
          snprintf(num, sizeof num, "%.17g", serial);
          first += std::string(num) + ": text \"" + got_text + "\" want \"" + want_text +
                   "\"; double_tm " + got_rec + " want " + want_rec + "; SYSTEMTIME " +
                   std::to_string(st_secs) + " s\n";
        }
      }
    }
  }
  EXPECT_EQ(checked, static_cast<int>(days.size()) * 128);
  EXPECT_EQ(bad, 0) << first;
}

// ---- double_tm's range

const double kTwo39 = 549755813888.0;
const double kDay0 = 693899.0;  // day number of 30 December 1899

bool zero_record(const tm& t) {
  tm z;
  std::memset(&z, 0, sizeof z);
  z.tm_wday = -1;
  return std::memcmp(&t, &z, sizeof t) == 0;
}

TEST(DoubleTmRange, UpperEdgeFromBothSides) {
  const double first_out = kTwo39 - kDay0;  // day number exactly 2^39
  const long long last_day = static_cast<long long>(first_out) - 1;
  EXPECT_TRUE(zero_record(double_tm(first_out))) << record_of(double_tm(first_out));
  EXPECT_TRUE(zero_record(double_tm(first_out + 1.0)));
  EXPECT_TRUE(zero_record(double_tm(first_out + 0.5)));

  // The last valid day, at midnight and at its last representable moment
  // (a double there steps by 2^-14 of a day, 5.2734375 s).
  EXPECT_EQ(record_of(double_tm(static_cast<double>(last_day))), record_expected(last_day, 0));
  const double last_moment = std::nextafter(first_out, 0.0);
  ASSERT_EQ(first_out - last_moment, std::ldexp(1.0, -14));
  EXPECT_EQ(record_of(double_tm(last_moment)), record_expected(last_day, 86395));  // 86394.73 s
  EXPECT_EQ(record_of(double_tm(static_cast<double>(last_day) + 0.5)),
            record_expected(last_day, 43200));
  // The year still fits tm_year, and tm_double leads back to the same day.
  EXPECT_EQ(tm_double(double_tm(static_cast<double>(last_day))), static_cast<double>(last_day));

  SYSTEMTIME st;
  VariantTimeToSystemTime(first_out, &st);
  EXPECT_EQ(st.wYear, 1900);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 0);
  EXPECT_EQ(st.wDayOfWeek, 0xFFFF);
}

TEST(DoubleTmRange, LowerEdgeFromBothSides) {
  const double first_in = -kDay0;  // 1 March of year 0, day number 0
  EXPECT_EQ(record_of(double_tm(first_in)), "0/3/1 0:0:0 wday 3");
  EXPECT_EQ(record_of(double_tm(first_in + 0.5)), "0/3/1 12:0:0 wday 3");
  EXPECT_EQ(record_of(double_tm(std::nextafter(first_in, 0.0))), "0/3/1 0:0:0 wday 3");
  EXPECT_EQ(record_of(double_tm(first_in + 1.0)), "0/3/2 0:0:0 wday 4");
  // Just below: the day before, 29 February of year 0, is outside.
  const double below = std::nextafter(first_in, -kTwo39);
  EXPECT_TRUE(zero_record(double_tm(below))) << record_of(double_tm(below));
  EXPECT_TRUE(zero_record(double_tm(first_in - 0.5)));
  EXPECT_TRUE(zero_record(double_tm(first_in - 1.0)));
  EXPECT_EQ(text_of_date(first_in), "0000/03/01");
  EXPECT_EQ(text_of_date(first_in + 0.5), "0000/03/01 12:00:00");
  EXPECT_EQ(text_of_date(first_in - 1.0), "<failed>");
}

}  // namespace
