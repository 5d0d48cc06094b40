// Tile extractors: each call cuts one task's block (its own points plus a
// one-point ring) out of one face of a global field, on `lmax` levels, and
// writes it as one record on the stream numbered `unit`.
#pragma once

#include <cstdint>

#include "fields/store.h"
#include "layout/masked.h"
#include "layout/task_tables.h"
#include "recio/binary.h"

namespace zb {

// What the masked operations leave of own points they have handed out
// (handed_out): +0.0.
inline void clear_handed_out(word32* own, std::int64_t count) {
  for (std::int64_t k = 0; k < count; ++k) {
    if (handed_out(own[k])) own[k] = 0;
  }
}

// `a` is the slice to cut (0:im+1, 0:jm+1, 1:nm, 1:lmax); only the masked
// operations change it, and their fields are held whole in private memory.
// One call obtains its tile buffer, cuts the block into it, writes the
// record and releases it.
void extract_tile(Extractor op, const FieldRows& a, std::int32_t i1, std::int32_t j1,
                  std::int32_t n, std::int32_t lmax, std::int32_t unit);

// The bytes of one call's tile record: lmax levels of a block.
std::uint64_t tile_buffer_bytes(std::int32_t lmax);
// The cut of one call alone, into `al` (tile_buffer_bytes(lmax) bytes):
// what extract_tile writes as its record.
void cut_tile(Extractor op, const FieldRows& a, std::int32_t i1, std::int32_t j1, std::int32_t n,
              std::int32_t lmax, void* al);

// The statement a failure report names for a record of the operation.
Site extractor_site(Extractor op);

}  // namespace zb
