// Plain conversions written from the rules, one character at a time, for the
// differential targets to compare the runtime with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Encodes x by the first rule its 32-bit value fits; shifts keep the sign.
inline size_t encode(wchar_t x, unsigned char out[4]) {
  const uint32_t u = static_cast<uint32_t>(x);
  const int32_t s = static_cast<int32_t>(x);
  if (u >> 7 == 0) {
    out[0] = static_cast<unsigned char>(u);
    return 1;
  }
  if (u >> 11 == 0) {
    out[0] = static_cast<unsigned char>(0xC0 | (s >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (s & 0x3F));
    return 2;
  }
  if (u >> 16 == 0) {
    out[0] = static_cast<unsigned char>(0xE0 | (s >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((s >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (s & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>((0xF0 | (s >> 18)) & 0xFF);
  out[1] = static_cast<unsigned char>(0x80 | ((s >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((s >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (s & 0x3F));
  return 4;
}

inline unsigned long ref_wchar_utf8(char* dst, unsigned long size, const wchar_t* src) {
  unsigned long count = 0;
  for (; *src != 0 && count < size - 1; ++src) {
    unsigned char bytes[4];
    size_t n = encode(*src, bytes);
    if (size > 0) {
      if (count + n > size - 1) {
        dst[count] = 0;
        return size;
      }
      for (size_t i = 0; i < n; ++i) dst[count + i] = static_cast<char>(bytes[i]);
    }
    count += n;
  }
  if (size > 0) dst[count] = 0;
  return count + 1;
}

}  // namespace fuzz
