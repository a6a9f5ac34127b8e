// VarDateFromStr on any text, and the date text of any serial date: failure
// leaves the out-parameter alone, a parsed date is a finite serial date, and
// a date's text parses back to the same date at its whole second.
#include <cmath>

#include "common.h"

namespace {

const double kSentinel = -12345.678;

// Text form of a date and its parse must agree with the date at its second.
void text_round_trip(double d) {
  VARIANT src;
  VariantInit(&src);
  src.vt = VT_DATE;
  src.date = d;
  VARIANT dst;
  std::memset(&dst, 0xA5, sizeof dst);
  dst.vt = VT_EMPTY;
  const VARIANT before = dst;
  HRESULT hr = VariantChangeType(&dst, &src, 0, VT_BSTR);
  if (FAILED(hr)) {
    FUZZ_CHECK(hr == E_INVALIDARG);
    FUZZ_CHECK(std::memcmp(&dst, &before, sizeof dst) == 0);
    return;
  }
  FUZZ_CHECK(dst.vt == VT_BSTR && dst.bstrVal);
  FUZZ_CHECK(SysStringLen(dst.bstrVal) == 8 || SysStringLen(dst.bstrVal) == 10 ||
             SysStringLen(dst.bstrVal) == 19);
  double back = kSentinel;
  FUZZ_CHECK(VarDateFromStr(dst.bstrVal, 0, 0, &back) == S_OK);
  // A whole second at most half a second from the date. Which way a near-tie
  // goes is text_diff's to check against double_tm; here the slack is the
  // date's own precision in seconds (about 3e-5 s at the end of 9999).
  FUZZ_CHECK(std::fabs(back - d) * 86400.0 <= 0.5 + 1e-4);
  VariantClear(&dst);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint8_t mode = in.byte();
  std::wstring text;
  if (mode & 1) {
    // Raw 4-byte characters: any value, past 256 bytes of UTF-8 included.
    while (in.left() >= 4) text.push_back(static_cast<wchar_t>(in.raw<int32_t>()));
  } else {
    while (!in.empty()) text.push_back(static_cast<wchar_t>(in.byte()));
  }
  text = text.c_str();
  double d = kSentinel;
  HRESULT hr = VarDateFromStr(text.c_str(), 0, 0, &d);
  if (FAILED(hr)) {
    FUZZ_CHECK(hr == E_INVALIDARG);
    FUZZ_CHECK(std::memcmp(&d, &kSentinel, sizeof d) == 0);
  } else {
    FUZZ_CHECK(hr == S_OK);
    FUZZ_CHECK(std::isfinite(d));
    text_round_trip(d);
  }
  // The input's leading bytes as a serial date of any value, NaN included.
  if (size >= 9) {
    double raw;
    std::memcpy(&raw, data + 1, sizeof raw);
    (void)double_tm(raw);
    text_round_trip(raw);
  }
  return 0;
}
