// Integer text to VT_I8 with a sign in front: the short numbers (up to 18
// digits) that the module reads itself and the longer ones it leaves to
// wcstoll must give what wcstoll in base 10 gives, up to and past the 64-bit
// limits, and text it cannot read fails with the destination untouched.
#include <climits>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "host.h"

namespace {

// The value read, or "invalid" with the destination left as it was.
std::string read_i8(const std::wstring& text) {
  VARIANT src = host::make_bstr(text.c_str());
  VARIANT dst = host::make_r8(-0.25);
  const VARIANT before = dst;
  HRESULT hr = VariantChangeType(&dst, &src, 0, VT_I8);
  VariantClear(&src);
  if (hr == host::kNoNumber) return host::same_bytes(dst, before) ? "invalid" : "invalid, written";
  if (hr != S_OK || dst.vt != VT_I8) return "hr " + std::to_string(hr);
  return std::to_string(dst.llVal);
}

std::string by_wcstoll(const std::wstring& text) {
  wchar_t* end;
  long long x = wcstoll(text.c_str(), &end, 10);
  return end == text.c_str() ? "invalid" : std::to_string(x);
}

TEST(IntegerText, SignsAndLimits) {
  struct Row {
    const wchar_t* text;
    const char* value;
  };
  const Row rows[] = {
      {L"+5", "5"},
      {L"-5", "-5"},
      {L"+0", "0"},
      {L"-0", "0"},
      {L"-007", "-7"},
      {L"-12.7", "-12"},
      {L"+7 days", "7"},
      {L"-1e5", "-1"},
      {L"+123456789012345678", "123456789012345678"},    // 18 digits: read here
      {L"-123456789012345678", "-123456789012345678"},   //
      {L"-999999999999999999", "-999999999999999999"},   //
      {L"+1234567890123456789", "1234567890123456789"},  // 19: wcstoll
      {L"-1234567890123456789", "-1234567890123456789"},
      {L"+9223372036854775807", "9223372036854775807"},
      {L"+9223372036854775808", "9223372036854775807"},  // past the top: the largest
      {L"-9223372036854775808", "-9223372036854775808"},
      {L"-9223372036854775809", "-9223372036854775808"},  // past the bottom: the smallest
      {L"-99999999999999999999999", "-9223372036854775808"},
      {L"-000000000000000000000042", "-42"},  // leading zeros count as digits
      {L" -5", "-5"},                         // blanks first: wcstoll skips them
      {L"\t+5", "5"},
      {L"+", "invalid"},
      {L"-", "invalid"},
      {L"+-5", "invalid"},
      {L"-+5", "invalid"},
      {L"--5", "invalid"},
      {L"- 5", "invalid"},
      {L"+x", "invalid"},
      {L"-\uff15", "invalid"},  // a full-width digit is not a digit here
  };
  for (const Row& r : rows) {
    EXPECT_EQ(read_i8(r.text), r.value) << std::wstring(r.text);
    EXPECT_EQ(by_wcstoll(r.text), r.value) << std::wstring(r.text) << " (the table itself)";
  }
}

// Every length from 1 to 21 digits, with and without each sign, leading
// zeros and a tail, against wcstoll.
TEST(IntegerText, EveryLengthAgreesWithWcstoll) {
  std::mt19937_64 r(16);
  int bad = 0;
  std::string first;
  for (const wchar_t* sign : {L"", L"+", L"-"}) {
    for (int len = 1; len <= 21; ++len) {
      for (int i = 0; i < 40; ++i) {
        std::wstring t = sign;
        for (int k = 0; k < len; ++k) {
          // Mostly nines near the limits, zeros in front now and then.
          int digit = i % 4 == 0 ? 9 : (i % 4 == 1 && k < 3) ? 0 : static_cast<int>(r() % 10);
          t += static_cast<wchar_t>(L'0' + digit);
        }
        if (i % 3 == 1) t += L"x1";
        if (i % 5 == 2) t += L".9";
        std::string got = read_i8(t), want = by_wcstoll(t);
        if (got != want && ++bad <= 8)
          first += std::string(t.begin(), t.end()) + ": " + got + " want " + want + "\n";
      }
    }
  }
  EXPECT_EQ(bad, 0) << first;
}

}  // namespace
