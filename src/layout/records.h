// How every binary file frames its records: each record is one or more
// pieces, each piece its payload between two 32-bit length words. A piece
// holds at most kMaxPiece payload bytes, 2^31 - 9, so a whole piece with its
// two length words is at most 2^31 - 1 bytes. The tool's writer, the input
// generator and every reader of the files share this limit.
#pragma once

#include <cstdint>

namespace zb {

inline constexpr std::uint64_t kMaxPiece = 2147483639ULL;

}  // namespace zb
