/*
 * Splits a zero-based task number by division and remainder into one-based face and tile places,
 * then block origins.
 */
#include "decomp/geometry.h"

namespace zb {

TaskTile task_tile(const Grid& g, std::int32_t mype) {
  const std::int32_t per_face = g.ixm * g.jym;
  TaskTile t{};
  t.mype = mype;
  t.n = mype / per_face + 1;
  t.y = mype % per_face / g.ixm + 1;
  t.x = mype % g.ixm + 1;
  t.i1 = (t.x - 1) * (g.ilm - 1);
  t.j1 = (t.y - 1) * (g.jlm - 1);
  return t;
}

}  // namespace zb
