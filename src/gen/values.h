// The values of the random modes, one 32-bit word at a time: finite ones
// (plain, and the pieces and long modes, which differ only in their
// records) and special ones; and the start date every mode writes into the
// control words. Inline: the record writer asks for every element.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "gen/modes.h"
#include "gen/random.h"
#include "layout/catalogue.h"

namespace zb::gen {

inline std::uint32_t f2u(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The start date every mode writes, in ctlblk.dat as in cnstdata: July 30,
// 2020, at 12 UTC in smooth mode and 0 UTC in the others. Other control
// words keep their mode's values.
inline std::optional<std::uint32_t> date_word(std::string_view name, std::int64_t k, bool smooth) {
  if (name == "idat") {
    const std::uint32_t idat[3] = {7, 30, 2020};
    return idat[k % 3];
  }
  if (name == "ihrst") return smooth ? 12u : 0u;
  return std::nullopt;
}

// One 32-bit element of the given kind.
inline std::uint32_t make_value(Rng& rng, Elem elem, bool mask, Mode mode) {
  const bool logical = elem == Elem::Logical;
  const std::uint64_t r = rng.next();
  const auto lo = static_cast<std::uint32_t>(r);
  const auto hi = static_cast<std::uint32_t>(r >> 32);
  if (mode != Mode::special) {
    if (logical) return hi % 2;
    if (elem == Elem::Integer) return hi % 64;
    if (mask && hi % 3 == 0) return 0;
    // Finite and normal, magnitudes from about 1e-6 to 1e6.
    const std::uint32_t ex = 127 - 20 + (hi % 40);
    return ((hi >> 8) & 1u) << 31 | ex << 23 | (lo & 0x7FFFFFu);
  }
  if (logical) return lo;  // any word
  if (elem == Elem::Integer) return lo;
  switch (hi % 12) {
    case 0: return 0x7FC00000u | (lo & 0x3FFFFFu) | ((lo >> 31) << 31);  // quiet NaN
    case 1: return 0x7F800001u | (lo & 0x3FFFFFu) | (hi & 0x80000000u);  // signalling NaN
    case 2: return (hi & 0x80000000u) | 0x7F800000u;                     // +-Inf
    case 3: return (hi & 0x80000000u) | (lo & 0x7FFFFFu);                // subnormal or zero
    case 4: return 0x80000000u;                                          // -0.0
    case 5: return 0;                                                    // +0.0
    case 6: {  // an exact decimal tie: k / 2^p with a short expansion ending in 5
      const float v = static_cast<float>(lo % 4096 * 2 + 1) / static_cast<float>(1u << (hi % 24));
      return f2u(v);
    }
    default: return lo;  // any pattern
  }
}

}  // namespace zb::gen
