#include "decomp/extract.h"

#include <cstdlib>
#include <cstring>

#include "recio/recio.h"
#include "zelbrix_config.h"

namespace zb {
namespace {

// Global field and tile block shapes, fixed with the grid.
constexpr std::int64_t kGI = cfg::im + 2;
constexpr std::int64_t kGJ = cfg::jm + 2;
constexpr std::int64_t kGN = cfg::nm;
constexpr std::int64_t kBI = cfg::ilm + 2;
constexpr std::int64_t kBJ = cfg::jlm + 2;
constexpr std::int64_t kBlock = kBI * kBJ;

// Row j of face n on level l (from 0) of a field: its im + 2 words. Every
// read of a field by the cutters goes through here.
inline word32* field_row(word32* a, std::int64_t l, std::int32_t n, std::int64_t j) {
  return a + kGI * kGJ * (kGN * l + (n - 1)) + kGI * j;
}

// Blocks of `count` tasks of one tile row: task x's block begins at column
// imin[x] of rows jmin ... jmin + jlm + 1 and goes to al[x]. Each source row
// is taken once for all the tasks, in task order, so a point of the masked
// field that two tasks share is handed to the earlier one, as if the tasks
// were cut one after another.
template <bool Masked>
void cut(word32* a, const std::int32_t* imin, std::int32_t count, std::int32_t jmin,
         std::int32_t n, std::int32_t lmax, void* const* al) {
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
      word32* src = field_row(a, l, n, jmin + jl);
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

struct Operation {
  bool masked;
  Site site;
};
constexpr Operation kOperations[] = {
    {false, {"a2al", 36}},   {false, {"a2ali", 25}},   {true, {"a2almsk", 35}},
    {false, {"a2aloc", 37}}, {false, {"a2aloci", 25}}, {true, {"a2almskoc", 35}},
};

}  // namespace

std::uint64_t tile_buffer_bytes(std::int32_t lmax) {
  return static_cast<std::uint64_t>(lmax) * kBlock * 4u;
}

void* acquire_tile_buffer(std::int32_t lmax) { return std::malloc(tile_buffer_bytes(lmax)); }

void release_tile_buffer(void* al) { std::free(al); }

bool changes_field(Extractor op) { return kOperations[static_cast<int>(op)].masked; }

void cut_tiles(Extractor op, void* a, const std::int32_t* imin, std::int32_t count,
               std::int32_t jmin, std::int32_t n, std::int32_t lmax, void* const* al) {
  auto* field = static_cast<word32*>(a);
  if (changes_field(op)) {
    cut<true>(field, imin, count, jmin, n, lmax, al);
  } else {
    cut<false>(field, imin, count, jmin, n, lmax, al);
  }
}

void cut_tile(Extractor op, void* a, std::int32_t imin, std::int32_t jmin, std::int32_t n,
              std::int32_t lmax, void* al) {
  cut_tiles(op, a, &imin, 1, jmin, n, lmax, &al);
}

Site extractor_site(Extractor op) { return kOperations[static_cast<int>(op)].site; }

void put_tile(Extractor op, const void* al, std::int32_t lmax, std::int32_t list) {
  const CItem rec{al, tile_buffer_bytes(lmax)};
  put_record(list, {&rec, 1}, extractor_site(op));
}

void extract_tile(Extractor op, void* a, std::int32_t imin, std::int32_t jmin, std::int32_t n,
                  std::int32_t lmax, std::int32_t list) {
  void* al = acquire_tile_buffer(lmax);
  if (al == nullptr) allocation_failure(tile_buffer_bytes(lmax));
  cut_tile(op, a, imin, jmin, n, lmax, al);
  put_tile(op, al, lmax, list);
  release_tile_buffer(al);
}

}  // namespace zb
