/*
 * Finds, for every point of a field, the first task whose block covers it, by visiting the blocks
 * in task order.
 */
#include "layout/masked.h"

#include <cassert>

namespace zb {

std::vector<std::int32_t> first_holders(const Grid& g, bool own_only) {
  std::vector<std::int32_t> first(static_cast<std::size_t>(g.h()), -1);
  const std::int64_t gi = g.im + 2;
  const std::int32_t lo = own_only ? 1 : 0;
  for (std::int32_t t = 0; t < g.tasks(); ++t) {
    const TaskTile tile = task_tile(g, t);
    const std::int64_t face = static_cast<std::int64_t>(tile.n - 1) * gi * (g.jm + 2);
    for (std::int32_t jl = lo; jl <= g.jlm + 1 - lo; ++jl) {
      for (std::int32_t il = lo; il <= g.ilm + 1 - lo; ++il) {
        const auto at = static_cast<std::size_t>(face + (tile.j1 + jl) * gi + tile.i1 + il);
        assert(at < first.size());  // a block, its ring included, lies inside its face
        std::int32_t& owner = first[at];
        // Neighbouring blocks share an edge: with ilm = 3, global column 3 is il = 3 of tile 1 and
        // il = 1 of tile 2. Tasks ascend, so the first claim is the lowest.
        if (owner < 0) owner = t;
      }
    }
  }
  return first;
}

}  // namespace zb
