// VariantChangeType of any decoded value to any target type, into a separate
// destination or in place: a failure leaves the destination byte for byte as
// it was, the source never changes, and what succeeds clears without a leak.
#include "common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint8_t mode = in.byte();
  const VARTYPE target = fuzz::pick_vt(in);
  const unsigned short flags = in.raw<unsigned short>();
  fuzz::Value src;
  fuzz::decode(in, &src);

  if (mode & 1) {
    // In place: on failure the value is untouched, on success it is the new
    // value and owns whatever it now holds.
    const std::string before = fuzz::fingerprint(&src.v);
    HRESULT hr = VariantChangeType(&src.v, &src.v, flags, target);
    if (FAILED(hr))
      FUZZ_CHECK(fuzz::fingerprint(&src.v) == before);
    else
      FUZZ_CHECK(src.v.vt == target);
    return 0;
  }

  // A destination that owns nothing, with every other byte a pattern.
  VARIANT dst;
  std::memset(&dst, 0xA5, sizeof dst);
  dst.vt = VT_EMPTY;
  const VARIANT blank = dst;
  const std::string before = fuzz::fingerprint(&src.v);
  HRESULT hr = VariantChangeType(&dst, &src.v, flags, target);
  FUZZ_CHECK(fuzz::fingerprint(&src.v) == before);
  if (FAILED(hr)) {
    FUZZ_CHECK(std::memcmp(&dst, &blank, sizeof dst) == 0);
    return 0;
  }
  FUZZ_CHECK(dst.vt == target);
  VariantClear(&dst);
  return 0;
}
