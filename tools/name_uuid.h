// Name-based UUIDs (version 5: SHA-1 over a namespace UUID and a name), so
// `quire register` gives a ProgID the same CLSID every time. Header-only: the
// tests check SHA-1 and the UUID against published vectors.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace quire_tool {

typedef std::array<unsigned char, 20> Sha1Digest;

inline uint32_t rotl32(uint32_t x, int n) { return x << n | x >> (32 - n); }

// One 64-byte block into the state.
inline void sha1_block(uint32_t h[5], const unsigned char* p) {
  uint32_t w[80];
  for (size_t i = 0; i < 16; ++i)
    w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 | uint32_t{p[4 * i + 2]} << 8 |
           p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = rotl32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = rotl32(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl32(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

inline Sha1Digest sha1(const std::string& bytes) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  size_t whole = bytes.size() / 64 * 64;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < whole; i += 64) sha1_block(h, p + i);
  // The tail, the 0x80 byte, zeros and the bit length big-endian: one or two blocks.
  unsigned char last[128] = {};
  size_t rest = bytes.size() - whole;
  std::copy(p + whole, p + bytes.size(), last);
  last[rest] = 0x80;
  size_t blocks = rest + 1 + 8 <= 64 ? 1 : 2;
  uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  for (int i = 0; i < 8; ++i)
    last[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t i = 0; i < blocks; ++i) sha1_block(h, last + 64 * i);
  Sha1Digest out;
  for (int i = 0; i < 20; ++i) out[i] = static_cast<unsigned char>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

typedef std::array<unsigned char, 16> UuidBytes;  // in the order they are written

// Version 5: the first 16 bytes of SHA-1(namespace || name), version and variant set.
inline UuidBytes name_uuid(const UuidBytes& space, const std::string& name) {
  Sha1Digest d = sha1(std::string(space.begin(), space.end()) + name);
  UuidBytes u;
  std::memcpy(u.data(), d.data(), u.size());
  u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x50);
  u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);
  return u;
}

// The namespace of ProgIDs, chosen once for this tool: 48d28478-9edd-4a9d-b5c2-c1ff654bc43e.
// Changing it would give every ProgID registered without --clsid a new CLSID.
const UuidBytes kProgIdNamespace = {0x48, 0xd2, 0x84, 0x78, 0x9e, 0xdd, 0x4a, 0x9d,
                                    0xb5, 0xc2, 0xc1, 0xff, 0x65, 0x4b, 0xc4, 0x3e};

}  // namespace quire_tool
