// The 15-character field of a binary32 value in list-directed text.
#pragma once

#include <cstdint>

namespace zb {

inline constexpr int kRealField = 15;

// Writes exactly 15 characters for the binary32 value with bit pattern
// `bits` into out[0..14]; no terminator.
void format_real(std::uint32_t bits, char* out);

}  // namespace zb
