#pragma once

#include <cstdint>

namespace zb {

// The whole run: acquire the store, the ten phases in order, release.
void zelbrix_1(std::int32_t im, std::int32_t jm, std::int32_t nm, std::int32_t lm,
               std::int32_t ilm, std::int32_t jlm, std::int32_t ixm, std::int32_t jym);

}  // namespace zb
