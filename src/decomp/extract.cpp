#include "decomp/extract.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "recio/binary.h"
#include "recio/mapped.h"
#include "zelbrix_config.h"

namespace zb {
namespace {

// Global field and tile block shapes, fixed with the grid.
constexpr std::int64_t kBI = cfg::ilm + 2;
constexpr std::int64_t kBJ = cfg::jlm + 2;
constexpr std::int64_t kBlock = kBI * kBJ;

// Blocks of `count` tasks of one tile row: task x's block begins at column
// imin[x] of rows jmin ... jmin + jlm + 1 and goes to al[x]. Each source row
// is taken once for all the tasks, in task order, so a point of the masked
// field that two tasks share is handed to the earlier one, as if the tasks
// were cut one after another.
template <bool Masked>
void cut(const FieldRows& a, const std::int32_t* imin, std::int32_t count, std::int32_t jmin,
         std::int32_t n, std::int32_t lmax, void* const* al) {
  // Every block lies inside its face: rows jmin ... jmin + jlm + 1 of
  // 0 ... jm + 1, columns imin ... imin + ilm + 1 of 0 ... im + 1.
  assert(n >= 1 && n <= a.nm && lmax >= 1 && count >= 1);
  assert(jmin >= 0 && jmin + kBJ <= a.face_rows);
  assert(std::all_of(imin, imin + count, [&](std::int32_t i) {
    return i >= 0 && static_cast<std::uint64_t>(i + kBI) * 4u <= a.row_bytes;
  }));
  for (std::int64_t l = 0; l < lmax; ++l) {
    for (std::int64_t jl = 0; jl < kBJ; ++jl) {
      const std::int64_t at = kBlock * l + kBI * jl;
      if constexpr (Masked) {
        if (jl == 0 || jl == kBJ - 1) {
          for (std::int32_t x = 0; x < count; ++x) {
            std::memset(static_cast<word32*>(al[x]) + at, 0, kBI * 4);
          }
          continue;
        }
      }
      // The masked field is private and whole, so its rows are its own
      // memory, which the hand-out writes; any other row may be stitched
      // across a piece boundary and is used up before the next is asked for.
      auto* src = const_cast<word32*>(field_row(a, l, n, jmin + static_cast<std::int32_t>(jl)));
      for (std::int32_t x = 0; x < count; ++x) {
        word32* dst = static_cast<word32*>(al[x]) + at;
        word32* from = src + imin[x];
        if constexpr (!Masked) {
          std::memcpy(dst, from, kBI * 4);
        } else {
          dst[0] = 0;
          dst[kBI - 1] = 0;
          std::memcpy(dst + 1, from + 1, (kBI - 2) * 4);
          clear_handed_out(from + 1, kBI - 2);
        }
      }
    }
  }
}

}  // namespace

std::uint64_t tile_buffer_bytes(std::int32_t lmax) {
  return static_cast<std::uint64_t>(lmax) * kBlock * 4u;
}

void* acquire_tile_buffer(std::int32_t lmax) { return std::malloc(tile_buffer_bytes(lmax)); }

void release_tile_buffer(void* al) { std::free(al); }

void cut_tiles(Extractor op, const FieldRows& a, const std::int32_t* imin, std::int32_t count,
               std::int32_t jmin, std::int32_t n, std::int32_t lmax, void* const* al) {
  if (changes_field(op)) {
    cut<true>(a, imin, count, jmin, n, lmax, al);
  } else {
    cut<false>(a, imin, count, jmin, n, lmax, al);
  }
}

void cut_tile(Extractor op, const FieldRows& a, std::int32_t imin, std::int32_t jmin,
              std::int32_t n, std::int32_t lmax, void* al) {
  cut_tiles(op, a, &imin, 1, jmin, n, lmax, &al);
}

Site extractor_site(Extractor op) {
  const ExtractorStatement s = extractor_statement(op);
  return Site{s.source, s.line};
}

void put_tile(Extractor op, const void* al, std::int32_t lmax, std::int32_t list) {
  const CItem rec{al, tile_buffer_bytes(lmax)};
  put_record(list, {&rec, 1}, extractor_site(op));
}

void extract_tile(Extractor op, const FieldRows& a, std::int32_t imin, std::int32_t jmin,
                  std::int32_t n, std::int32_t lmax, std::int32_t list) {
  void* al = acquire_tile_buffer(lmax);
  if (al == nullptr) allocation_failure(tile_buffer_bytes(lmax));
  cut_tile(op, a, imin, jmin, n, lmax, al);
  put_tile(op, al, lmax, list);
  release_tile_buffer(al);
}

}  // namespace zb
