// Tile extractors: each call cuts one task's block (its own points plus a
// one-point ring) out of one face of a global field, on `lmax` levels, and
// writes it as one record on stream `list`.
#pragma once

#include <cstdint>

namespace zb {

void a2al(const float* a, std::int32_t imin, std::int32_t jmin, std::int32_t n,
          std::int32_t lmax, std::int32_t list);
void a2ali(const std::int32_t* a, std::int32_t imin, std::int32_t jmin, std::int32_t n,
           std::int32_t lmax, std::int32_t list);
// Own points go to the block with their value and are then cleared to +0.0 in
// `a` when non-zero (NaN included); the ring of the block is +0.0.
void a2almsk(float* a, std::int32_t imin, std::int32_t jmin, std::int32_t n,
             std::int32_t lmax, std::int32_t list);

// The same operations, reporting under their own names in a failure report.
void a2aloc(const float* a, std::int32_t imin, std::int32_t jmin, std::int32_t n,
            std::int32_t lmax, std::int32_t list);
void a2aloci(const std::int32_t* a, std::int32_t imin, std::int32_t jmin, std::int32_t n,
             std::int32_t lmax, std::int32_t list);
void a2almskoc(float* a, std::int32_t imin, std::int32_t jmin, std::int32_t n,
               std::int32_t lmax, std::int32_t list);

}  // namespace zb
