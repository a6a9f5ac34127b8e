// SafeArrayCreate, Copy, Destroy and the bound queries from decoded bounds:
// refusals exactly where the limits lie, a created array's shape as asked,
// copies deep and equal, and every array released without a leak.
#include <vector>

#include "common.h"

namespace {

const unsigned long long kLimit = 1ull << 28;

void check_shape(SAFEARRAY* sa, unsigned dims, const SAFEARRAYBOUND* b, unsigned long long count) {
  FUZZ_CHECK(sa->cDims == dims && sa->fFeatures == FADF_VARIANT && sa->cLocks == 0);
  FUZZ_CHECK(sa->cbElements == 16 * count);
  FUZZ_CHECK(sa->rgsabound[dims].cElements == 0 && sa->rgsabound[dims].lLbound == 0);
  for (unsigned d = 0; d <= dims + 1; ++d) {
    long lo = 0x11, hi = 0x22;
    HRESULT hl = SafeArrayGetLBound(sa, d, &lo), hu = SafeArrayGetUBound(sa, d, &hi);
    if (d == 0 || d > dims) {
      FUZZ_CHECK(hl == DISP_E_BADINDEX && hu == DISP_E_BADINDEX && lo == 0x11 && hi == 0x22);
      continue;
    }
    FUZZ_CHECK(hl == S_OK && hu == S_OK);
    FUZZ_CHECK(lo == b[d - 1].lLbound);
    FUZZ_CHECK(static_cast<unsigned long>(hi) ==
               static_cast<unsigned long>(b[d - 1].lLbound) + b[d - 1].cElements - 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint8_t mode = in.byte();
  const unsigned short vt = (mode & 0x80) ? in.raw<unsigned short>() : VT_VARIANT;
  unsigned dims = in.byte() % 9;
  if (mode & 0x40) dims = 65530 + in.byte() % 12;  // around the 16-bit limit
  std::vector<SAFEARRAYBOUND> b(dims + 1);
  std::memset(b.data(), 0, b.size() * sizeof b[0]);
  // The element count, saturated at the limit; an empty dimension empties it.
  unsigned long long count = dims ? 1 : 0;
  bool empty_dim = false;
  for (unsigned d = 0; d < dims; ++d) {
    b[d].cElements = (mode & 0x20) ? in.raw<unsigned>() : in.byte() % 6;
    if (dims > 8) b[d].cElements = d < 8 ? in.byte() % 3 : 1;
    b[d].lLbound = in.raw<long>();
    if (b[d].cElements == 0) empty_dim = true;
    count *= b[d].cElements;
    if (count >= kLimit) count = kLimit;
  }
  if (empty_dim) count = 0;
  // Element blocks of more than 4 Ki elements are legal but too slow here.
  if (count < kLimit && count > 4096) return 0;

  const bool refused = vt != VT_VARIANT || dims > 65535 || count >= kLimit;
  SAFEARRAY* sa = SafeArrayCreate(vt, dims, b.data());
  FUZZ_CHECK(refused == (sa == nullptr));
  if (!sa) return 0;
  check_shape(sa, dims, b.data(), count);

  // Fill a few elements with decoded values, then copy, compare and destroy.
  VARIANT* el = static_cast<VARIANT*>(sa->pvData);
  for (unsigned long long i = 0; i < count && i < 8 && !in.empty(); ++i)
    fuzz::decode_plain(in, &el[i], 0);
  const std::string before = count ? fuzz::fingerprint(&el[0]) : std::string();
  SAFEARRAY* copy = reinterpret_cast<SAFEARRAY*>(0x1);
  FUZZ_CHECK(SafeArrayCopy(sa, &copy) == S_OK);
  check_shape(copy, dims, b.data(), count);
  FUZZ_CHECK(copy->pvData != sa->pvData || count == 0);
  VARIANT* cel = static_cast<VARIANT*>(copy->pvData);
  for (unsigned long long i = 0; i < count && i < 8; ++i) {
    FUZZ_CHECK(cel[i].vt == el[i].vt);
    if (el[i].vt == VT_BSTR && el[i].bstrVal) {
      FUZZ_CHECK(cel[i].bstrVal != el[i].bstrVal);
      FUZZ_CHECK(SysStringLen(cel[i].bstrVal) == SysStringLen(el[i].bstrVal));
      FUZZ_CHECK(std::wmemcmp(cel[i].bstrVal, el[i].bstrVal, SysStringLen(el[i].bstrVal)) == 0);
    }
  }
  // A VARIANT holding the array copies it deep once more, then owns and frees it.
  VARIANT holder, second;
  VariantInit(&holder);
  VariantInit(&second);
  holder.vt = VT_ARRAY | VT_VARIANT;
  holder.parray = copy;
  FUZZ_CHECK(VariantCopy(&second, &holder) == S_OK);
  FUZZ_CHECK(second.parray != copy);
  VariantClear(&holder);
  VariantClear(&second);
  if (count) FUZZ_CHECK(fuzz::fingerprint(&el[0]) == before);
  void* p = nullptr;
  FUZZ_CHECK(SafeArrayAccessData(sa, &p) == S_OK && p == sa->pvData && sa->cLocks == 0);
  FUZZ_CHECK(SafeArrayDestroy(sa) == S_OK);
  return 0;
}
