// Double to printf's "%g" text (six significant digits), for finite numbers
// from 1e-17 to below 1e25 only: everything else (zero, subnormals, larger
// and smaller magnitudes, infinities, NaNs) is left to the caller's general
// formatter, which gives the same text for what is taken here.
//
// x = M * 2^E exactly, so x * 10^(5 - X) is a ratio of integers that fit 128
// bits in that range; its floor and remainder give the six digits rounded
// half to even on the exact binary value, as printf rounds in the default
// mode. No floating-point arithmetic is involved.
#pragma once

#include <cstdint>
#include <cstring>

namespace vevor_decimal {

const int kSixLeast = -17;  // 10^22 * M fits 128 bits
const int kSixMost = 24;    // 10^19 fits 64 bits

// 10^0 to 10^19, every power that fits 64 bits.
const uint64_t kPow10[] = {1ull,
                           10ull,
                           100ull,
                           1000ull,
                           10000ull,
                           100000ull,
                           1000000ull,
                           10000000ull,
                           100000000ull,
                           1000000000ull,
                           10000000000ull,
                           100000000000ull,
                           1000000000000ull,
                           10000000000000ull,
                           100000000000000ull,
                           1000000000000000ull,
                           10000000000000000ull,
                           100000000000000000ull,
                           1000000000000000000ull,
                           10000000000000000000ull};

// floor(x * 10^(5 - X)) for x = M * 2^E, and how its remainder compares with
// one half: -1, 0 or 1.
inline uint64_t scaled(uint64_t M, int E, int X, int* half) {
  using u128 = unsigned __int128;
  u128 num, den;
  if (X <= 5) {
    // 10^k with k up to 22: 10^19 * 10^(k - 19) past the table.
    const int k = 5 - X;
    num = static_cast<u128>(M) * (k <= 19 ? kPow10[k] : kPow10[19]);
    if (k > 19) num *= kPow10[k - 19];
    // x < 10^6 < 2^52 here, so E < 0: the power of two divides.
    const unsigned s = static_cast<unsigned>(-E);
    const u128 rest = num & ((static_cast<u128>(1) << s) - 1);
    const u128 mid = static_cast<u128>(1) << (s - 1);
    *half = rest < mid ? -1 : rest > mid;
    return static_cast<uint64_t>(num >> s);
  }
  den = kPow10[X - 5];
  if (E >= 0) {
    num = static_cast<u128>(M) << E;
  } else {
    num = M;
    den <<= -E;
  }
  const u128 q = num / den, twice = (num - q * den) * 2;
  *half = twice < den ? -1 : twice > den;
  return static_cast<uint64_t>(q);
}

// Writes the text of x to out (room for 16 bytes) and returns its length, or
// 0 with out untouched when x is not taken.
inline unsigned six_digit_text(double x, char* out) {
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  const int biased = static_cast<int>(bits >> 52 & 0x7FF);
  if (biased == 0 || biased == 0x7FF) return 0;
  const uint64_t M = (bits & ((1ull << 52) - 1)) | 1ull << 52;
  const int E = biased - 1075;
  // floor(e2 * log10 2) for x in [2^e2, 2^(e2+1)), exact for |e2| < 1100;
  // floor(log10 x) is that or one more.
  int X = ((biased - 1023) * 78913) >> 18;
  if (X < kSixLeast || X > kSixMost - 1) return 0;
  int half;
  uint64_t n = scaled(M, E, X, &half);
  if (n >= 1000000) n = scaled(M, E, ++X, &half);
  n += half > 0 || (half == 0 && (n & 1));
  if (n == 1000000) n = 100000, ++X;

  char d[6];
  for (int i = 5; i >= 0; --i, n /= 10) d[i] = static_cast<char>('0' + n % 10);
  int kept = 6;  // significant digits left once trailing zeros go
  while (d[kept - 1] == '0') --kept;
  char* p = out;
  if (bits >> 63) *p++ = '-';
  if (X < -4 || X >= 6) {
    *p++ = d[0];
    if (kept > 1) {
      *p++ = '.';
      for (int i = 1; i < kept; ++i) *p++ = d[i];
    }
    *p++ = 'e';
    *p++ = X < 0 ? '-' : '+';
    const int e = X < 0 ? -X : X;
    *p++ = static_cast<char>('0' + e / 10);
    *p++ = static_cast<char>('0' + e % 10);
  } else if (X >= 0) {
    for (int i = 0; i <= X; ++i) *p++ = d[i];
    if (kept > X + 1) {
      *p++ = '.';
      for (int i = X + 1; i < kept; ++i) *p++ = d[i];
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int i = -1; i > X; --i) *p++ = '0';
    for (int i = 0; i < kept; ++i) *p++ = d[i];
  }
  return static_cast<unsigned>(p - out);
}

}  // namespace vevor_decimal
