// The smooth mode's values: every field a smooth function of its point's
// place on the sphere and of its level, at the magnitudes a reader expects
// of it, profiles smooth in the level, and a valid start date in the
// control words. The seed plays no part.
#pragma once

#include <cstdint>
#include <vector>

#include "gen/sphere.h"
#include "layout/items.h"

namespace zb::gen {

// Elements of a smooth item computed at a time.
inline constexpr std::int64_t kSmoothBlock = std::int64_t{1} << 22;

// Elements [from, to) of a smooth item into `out`.
void smooth_block(const ItemDef& it, std::int64_t from, std::int64_t to, const Grid& g,
                  const Places& places, std::vector<std::uint32_t>& out);

}  // namespace zb::gen
