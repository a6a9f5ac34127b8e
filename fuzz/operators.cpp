// The binary and unary operators on two decoded values: operands never
// change, a failure leaves the result byte for byte as it was, what succeeds
// clears without a leak, and comparison is antisymmetric.
#include "common.h"

namespace {

typedef HRESULT (*Binary)(VARIANT*, VARIANT*, VARIANT*);
typedef HRESULT (*Unary)(VARIANT*, VARIANT*);

const Binary kBinary[] = {VarAdd, VarSub, VarMul, VarDiv, VarMod,
                          VarPow, VarCat, VarAnd, VarOr,  VarXor};
const Unary kUnary[] = {VarNot, VarInt, VarFix, VarAbs};

// A result VARIANT that owns nothing, every other byte a pattern.
VARIANT blank() {
  VARIANT r;
  std::memset(&r, 0xC3, sizeof r);
  r.vt = VT_EMPTY;
  return r;
}

void check_result(HRESULT hr, VARIANT* result) {
  const VARIANT b = blank();
  if (FAILED(hr))
    FUZZ_CHECK(std::memcmp(result, &b, sizeof b) == 0);
  else
    VariantClear(result);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint8_t op = in.byte();
  const int places = in.raw<int>();
  fuzz::Value left, right;
  fuzz::decode(in, &left);
  fuzz::decode(in, &right);
  const std::string l0 = fuzz::fingerprint(&left.v), r0 = fuzz::fingerprint(&right.v);

  VARIANT result = blank();
  check_result(kBinary[op % 10](&left.v, &right.v, &result), &result);
  result = blank();
  check_result(kUnary[(op / 10) % 4](&left.v, &result), &result);
  result = blank();
  check_result(VarRound(&left.v, places, &result), &result);

  // Comparison answers LT, EQ or GT, the same both ways round.
  HRESULT a = VarCmp(&left.v, &right.v, 0, 0);
  HRESULT b = VarCmp(&right.v, &left.v, 0, 0);
  if (SUCCEEDED(a) && SUCCEEDED(b)) {
    FUZZ_CHECK(a >= VARCMP_LT && a <= VARCMP_GT);
    FUZZ_CHECK(a == VARCMP_GT - b);
  }
  FUZZ_CHECK(fuzz::fingerprint(&left.v) == l0);
  FUZZ_CHECK(fuzz::fingerprint(&right.v) == r0);
  return 0;
}
