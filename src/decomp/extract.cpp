#include "decomp/extract.h"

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
// How many rows ahead of the one being cut the next are asked for. The cut
// is bound by the wait for each row's first bytes, not by the copy: with
// the rows to come already on their way, those waits overlap.
constexpr std::int64_t kRowsAhead = 8;

// Asks for the block's stretch of the row `ahead` rows past row jl of level
// l (counting on across levels), when the slice lies whole in memory: `base`
// is then its first byte, else null and nothing is asked. Only a hint: an
// address past the block's rows is never read.
void ask_ahead(const unsigned char* base, const FieldRows& a, std::int64_t l, std::int64_t jl,
               std::int32_t i1, std::int32_t j1, std::int32_t n, std::int32_t lmax) {
  if (base == nullptr) return;
  jl += kRowsAhead;
  l += jl / kBJ;
  jl %= kBJ;
  if (l >= lmax) return;
  const unsigned char* p =
      base +
      static_cast<std::uint64_t>((l * a.nm + (n - 1)) * a.face_rows + j1 + jl) * a.row_bytes +
      static_cast<std::uint64_t>(i1) * 4u;
  for (std::int64_t b = 0; b < kBI * 4; b += 64) __builtin_prefetch(p + b);
  __builtin_prefetch(p + kBI * 4 - 1);
}

// The block of a task: it begins at column i1 of rows j1 ... j1 + jlm
// + 1 and goes to `al`. The masked field's own points are handed out as
// they are cut, so the tasks cut in task order give a point that two of
// them share to the earlier one.
template <bool Masked>
void cut(const FieldRows& a, std::int32_t i1, std::int32_t j1, std::int32_t n, std::int32_t lmax,
         void* al) {
  // The block lies inside its face: rows j1 ... j1 + jlm + 1 of
  // 0 ... jm + 1, columns i1 ... i1 + ilm + 1 of 0 ... im + 1.
  assert(n >= 1 && n <= a.nm && lmax >= 1);
  assert(j1 >= 0 && j1 + kBJ <= a.face_rows);
  assert(i1 >= 0 && static_cast<std::uint64_t>(i1 + kBI) * 4u <= a.row_bytes);
  auto* out = static_cast<word32*>(al);
  const unsigned char* base = a.view->whole() ? a.view->base() + a.first : nullptr;
  for (std::int64_t l = 0; l < lmax; ++l) {
    for (std::int64_t jl = 0; jl < kBJ; ++jl) {
      if (l == 0 && jl == 0) {
        for (std::int64_t k = 1 - kRowsAhead; k < 0; ++k) ask_ahead(base, a, 0, k, i1, j1, n, lmax);
      }
      ask_ahead(base, a, l, jl, i1, j1, n, lmax);
      word32* dst = out + kBlock * l + kBI * jl;
      if constexpr (Masked) {
        if (jl == 0 || jl == kBJ - 1) {
          std::memset(dst, 0, kBI * 4);
          continue;
        }
      }
      // The masked field is private and whole, so its rows are its own
      // memory, which the hand-out writes; any other row may be stitched
      // across a piece boundary and is used up before the next is asked for.
      auto* from = const_cast<word32*>(field_row(a, l, n, j1 + static_cast<std::int32_t>(jl))) + i1;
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

}  // namespace

std::uint64_t tile_buffer_bytes(std::int32_t lmax) {
  return static_cast<std::uint64_t>(lmax) * kBlock * 4u;
}

void cut_tile(Extractor op, const FieldRows& a, std::int32_t i1, std::int32_t j1, std::int32_t n,
              std::int32_t lmax, void* al) {
  if (changes_field(op)) {
    cut<true>(a, i1, j1, n, lmax, al);
  } else {
    cut<false>(a, i1, j1, n, lmax, al);
  }
}

Site extractor_site(Extractor op) {
  const ExtractorStatement s = extractor_statement(op);
  return Site{s.source, s.line};
}

void extract_tile(Extractor op, const FieldRows& a, std::int32_t i1, std::int32_t j1,
                  std::int32_t n, std::int32_t lmax, std::int32_t unit) {
  void* al = std::malloc(tile_buffer_bytes(lmax));
  if (al == nullptr) allocation_failure(tile_buffer_bytes(lmax));
  cut_tile(op, a, i1, j1, n, lmax, al);
  const CItem rec{al, tile_buffer_bytes(lmax)};
  put_record(unit, {&rec, 1}, extractor_site(op));
  std::free(al);
}

}  // namespace zb
