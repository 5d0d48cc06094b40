// The 15-character real field: the library's output for one value, and the
// verifier's reference, which works on the exact decimal expansion and
// shares nothing with the fast path. Used by the sampled test and by the
// exhaustive one.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "recio/realfmt.h"
#include "verify/reference_format.h"

namespace zbtest {

// Formats through the library and checks nothing past the field is touched.
inline std::string field(std::uint32_t bits) {
  char buf[32];
  std::memset(buf, '#', sizeof buf);
  zb::format_real(bits, buf);
  for (std::size_t i = zb::kRealField; i < sizeof buf; ++i) {
    if (buf[i] != '#') return "wrote past the field";
  }
  return std::string(buf, zb::kRealField);
}

inline std::uint32_t bits_of(float f) { return std::bit_cast<std::uint32_t>(f); }

inline std::string hex(std::uint32_t bits) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08X", bits);
  return s;
}

// The exact reference the verifier checks the sea-ice dump with.
inline std::string reference_field(std::uint32_t bits) {
  return zb::verify::reference_real_field(bits);
}

}  // namespace zbtest
