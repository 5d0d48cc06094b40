#include "layout/grid.h"

namespace zb {

// A build whose configured grid cannot be decomposed does not compile.
static_assert(grid_problem(configured_grid()) == nullptr,
              "the configured grid cannot be cut into tiles");

}  // namespace zb
