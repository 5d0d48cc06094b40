// The rule for masked fields as data on the grid, in one place for the
// tool that hands their points out and the programs that put tiles back
// together: which words a masked operation hands out, and which task holds
// each point first.
#pragma once

#include <cstdint>
#include <vector>

#include "layout/grid.h"

namespace zb {

// A word the masked operations hand out, and then clear to +0.0 in the
// global field: every value that compares unequal to 0.0, NaNs included;
// +0.0 and -0.0 stay as they are.
constexpr bool handed_out(std::uint32_t w) { return (w & 0x7fffffffu) != 0; }

// Per point of a slice (0:im+1, 0:jm+1, 1:nm), the lowest-numbered task
// whose block holds it, or -1. With `own_only` (the masked field) a block
// holds only its own points, not its ring. A matter of geometry alone.
std::vector<std::int32_t> first_holders(const Grid& g, bool own_only);

}  // namespace zb
