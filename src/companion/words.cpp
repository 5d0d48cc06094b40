/*
 * Turns counts, grids, error numbers and raw 32-bit words into short strings returned by value;
 * system_text alone leans on another function here, lower_first.
 */
#include "companion/words.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace zb::companion {

std::string grouped(std::uint64_t v) {
  std::string digits = std::to_string(v);
  std::string out;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    // A comma goes where the digits left divide by three: 1494008 gets one at k = 1 (six left) and
    // k = 4 (three left). Without k > 0, 123456 would begin with one.
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

std::string grid_text(const Grid& g) {
  return std::to_string(g.im) + "," + std::to_string(g.jm) + "," + std::to_string(g.nm) + "," +
         std::to_string(g.lm) + "," + std::to_string(g.ilm) + "," + std::to_string(g.jlm) + "," +
         std::to_string(g.ixm) + "," + std::to_string(g.jym);
}

std::string system_text(int err) { return lower_first(std::strerror(err)); }

std::string lower_first(std::string s) {
  // The second letter decides: "No such" is lowered, "I/O" stays.
  if (s.size() > 1 && std::isupper(static_cast<unsigned char>(s[0])) &&
      std::islower(static_cast<unsigned char>(s[1]))) {
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  }
  return s;
}

std::string show_word(std::uint32_t w, Elem kind) {
  char buf[64];
  switch (kind) {
    case Elem::Real: {
      float v;
      std::memcpy(&v, &w, 4);
      // Nine significant digits tell any two finite floats apart; the bits also separate NaNs.
      std::snprintf(buf, sizeof buf, "%.9g (0x%08" PRIx32 ")", static_cast<double>(v), w);
      break;
    }
    case Elem::Integer:
      std::snprintf(buf, sizeof buf, "%" PRId32, static_cast<std::int32_t>(w));
      break;
    case Elem::Logical: std::snprintf(buf, sizeof buf, "0x%08" PRIx32, w); break;
  }
  return buf;
}

}  // namespace zb::companion
