// SYSTEMTIME: the 16-byte calendar record hosts pass by pointer, its two
// conversions to and from serial dates, and the current local time.
#include <sys/time.h>

#include <cmath>
#include <string>

#include "host.h"

namespace {

static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME is 16 bytes");
static_assert(offsetof(SYSTEMTIME, wYear) == 0 && offsetof(SYSTEMTIME, wMonth) == 2 &&
                  offsetof(SYSTEMTIME, wDayOfWeek) == 4 && offsetof(SYSTEMTIME, wDay) == 6 &&
                  offsetof(SYSTEMTIME, wHour) == 8 && offsetof(SYSTEMTIME, wMinute) == 10 &&
                  offsetof(SYSTEMTIME, wSecond) == 12 && offsetof(SYSTEMTIME, wMilliseconds) == 14,
              "SYSTEMTIME field offsets");

SYSTEMTIME st(unsigned short y, unsigned short mo, unsigned short d, unsigned short h = 0,
              unsigned short mi = 0, unsigned short s = 0, unsigned short dow = 0,
              unsigned short ms = 0) {
  return SYSTEMTIME{y, mo, dow, d, h, mi, s, ms};
}

std::string show(const SYSTEMTIME& t) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%u/%u/%u %u:%02u:%02u.%03u dow %u", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
  return buf;
}

bool same(const SYSTEMTIME& a, const SYSTEMTIME& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// wDayOfWeek and wMilliseconds are not read: whatever they hold, the serial
// date is that of the six calendar fields.
TEST(SystemTimeToVariantTime, Table) {
  struct Row {
    SYSTEMTIME in;
    double serial;
  };
  const Row rows[] = {
      {st(1899, 12, 30), 0.0},
      {st(1900, 1, 1, 12), 2.5},
      {st(1900, 1, 1, 12, 0, 0, 0xFFFF, 999), 2.5},
      {st(2000, 2, 29, 18, 0, 0, 3, 500), 36585.75},
      {st(2000, 1, 1, 12, 34, 56), (730425.0 + 45296 / 86400.0) - 693899.0},
      {st(1800, 1, 1), -36522.0},     // before 1900: negative tm_year
      {st(2000, 0, 1), 36495.0},      // month 0 is December of the year before
      {st(1999, 12, 32), 36526.0},    // day 32 runs on into January
      {st(2000, 1, 1, 24), 36527.0},  // so does hour 24
      {st(9999, 12, 31), 2958465.0},
  };
  for (const Row& r : rows) {
    SYSTEMTIME in = r.in;
    const SYSTEMTIME before = in;
    double d = -1.0;
    EXPECT_EQ(SystemTimeToVariantTime(&in, &d), 1) << show(r.in);
    EXPECT_EQ(d, r.serial) << show(r.in);
    EXPECT_TRUE(same(in, before)) << "record changed: " << show(in);
  }
}

// Every field is written, the weekday computed (0 = Sunday) and the
// milliseconds always 0; the time of day rounds to the nearest second.
TEST(VariantTimeToSystemTime, Table) {
  struct Row {
    double serial;
    SYSTEMTIME out;
  };
  const Row rows[] = {
      {0.0, st(1899, 12, 30, 0, 0, 0, 6)},
      {2.5, st(1900, 1, 1, 12, 0, 0, 1)},
      {-0.5, st(1899, 12, 29, 12, 0, 0, 5)},
      {36585.75, st(2000, 2, 29, 18, 0, 0, 2)},
      {(730425.0 + 45296 / 86400.0) - 693899.0, st(2000, 1, 1, 12, 34, 56, 6)},
      {36526.0 + 0.4999 / 86400.0,
       st(2000, 1, 1, 0, 0, 0, 6)},  // a fraction of a second is not kept
      {36525.0 + 86399.6 / 86400.0, st(2000, 1, 1, 0, 0, 0, 6)},
      {-36522.0, st(1800, 1, 1, 0, 0, 0, 3)},
      {2958465.0 + 86399.0 / 86400.0, st(9999, 12, 31, 23, 59, 59, 5)},
      {-693899.0, st(0, 3, 1, 0, 0, 0, 3)},
      // Outside the supported range the record comes from double_tm's fixed
      // out-of-range answer: year 1900, month 1, day 0, no weekday.
      {std::nan(""), st(1900, 1, 0, 0, 0, 0, 0xFFFF)},
      {-1e9, st(1900, 1, 0, 0, 0, 0, 0xFFFF)},
      {1e300, st(1900, 1, 0, 0, 0, 0, 0xFFFF)},
  };
  for (const Row& r : rows) {
    SYSTEMTIME out;
    std::memset(&out, 0xAB, sizeof out);
    EXPECT_EQ(VariantTimeToSystemTime(r.serial, &out), 1) << r.serial;
    EXPECT_TRUE(same(out, r.out)) << r.serial << " gave " << show(out) << ", want " << show(r.out);
  }
}

// A record with whole seconds survives a trip through a serial date, the
// weekday filled in on the way back.
TEST(SystemTime, RoundTripsBothWays) {
  const SYSTEMTIME records[] = {st(1, 1, 1, 0, 0, 0, 1),        st(1582, 10, 15, 23, 59, 59, 5),
                                st(1900, 2, 28, 1, 2, 3, 3),    st(1999, 12, 31, 23, 59, 59, 5),
                                st(2024, 2, 29, 13, 14, 15, 4), st(2038, 1, 19, 3, 14, 8, 2)};
  for (const SYSTEMTIME& r : records) {
    SYSTEMTIME in = r;
    in.wDayOfWeek = 0xFFFF;  // not read
    in.wMilliseconds = 321;  // not read, and 0 on the way back
    double d = 0;
    EXPECT_EQ(SystemTimeToVariantTime(&in, &d), 1);
    SYSTEMTIME out;
    std::memset(&out, 0xAB, sizeof out);
    EXPECT_EQ(VariantTimeToSystemTime(d, &out), 1);
    EXPECT_TRUE(same(out, r)) << show(r) << " came back as " << show(out);
  }
}

// The current local time agrees with the platform's own local time of a
// moment around the call. An odd time zone makes local time differ from UTC
// by a part of an hour, so a UTC reading cannot pass.
TEST(GetLocalTime, MatchesThePlatformClock) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "QRT-13:45", 1);
  tzset();

  SYSTEMTIME now;
  std::memset(&now, 0xAB, sizeof now);
  const time_t before = time(nullptr);
  GetLocalTime(&now);
  const time_t after = time(nullptr);

  bool matched = false;
  for (time_t t = before - 1; t <= after + 1 && !matched; ++t) {
    tm local{};
    localtime_r(&t, &local);
    matched = now.wYear == local.tm_year + 1900 && now.wMonth == local.tm_mon + 1 &&
              now.wDay == local.tm_mday && now.wDayOfWeek == local.tm_wday &&
              now.wHour == local.tm_hour && now.wMinute == local.tm_min &&
              now.wSecond == local.tm_sec;
  }
  EXPECT_TRUE(matched) << show(now) << " is not local time near " << before;
  EXPECT_GE(now.wYear, 2024);
  EXPECT_GE(now.wMonth, 1);
  EXPECT_LE(now.wMonth, 12);
  EXPECT_GE(now.wDay, 1);
  EXPECT_LE(now.wDay, 31);
  EXPECT_LE(now.wDayOfWeek, 6);
  EXPECT_LE(now.wHour, 23);
  EXPECT_LE(now.wMinute, 59);
  EXPECT_LE(now.wSecond, 60);
  EXPECT_LE(now.wMilliseconds, 999);

  if (old_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// Milliseconds come from the clock's microseconds: over many readings they
// are not stuck at one value.
TEST(GetLocalTime, MillisecondsMove) {
  SYSTEMTIME first;
  GetLocalTime(&first);
  bool moved = false;
  for (int i = 0; i < 200 && !moved; ++i) {
    timeval tv{0, 1500};
    select(0, nullptr, nullptr, nullptr, &tv);
    SYSTEMTIME later;
    GetLocalTime(&later);
    moved = later.wMilliseconds != first.wMilliseconds;
  }
  EXPECT_TRUE(moved);
}

}  // namespace
