#include "decomp/extract.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "recio/recio.h"
#include "zelbrix_config.h"

namespace zb {
namespace {

// Global field and tile block shapes, fixed with the grid.
constexpr std::int64_t kGI = cfg::im + 2;
constexpr std::int64_t kBI = cfg::ilm + 2;
constexpr std::int64_t kBJ = cfg::jlm + 2;
constexpr std::int64_t kBlock = kBI * kBJ;

template <bool Masked>
void cut(const FieldRows& a, std::int32_t imin, std::int32_t jmin, std::int32_t n,
         std::int32_t lmax, word32* al) {
  for (std::int64_t l = 0; l < lmax; ++l) {
    word32* dst = al + kBlock * l;
    for (std::int64_t jl = 0; jl < kBJ; ++jl, dst += kBI) {
      // The masked field is private and whole, so its rows are its own
      // memory, which the hand-out writes.
      auto* src = const_cast<word32*>(field_row(a, l, n, jmin + static_cast<std::int32_t>(jl))) +
                  imin;
      if constexpr (!Masked) {
        std::memcpy(dst, src, kBI * 4);
      } else {
        if (jl == 0 || jl == kBJ - 1) {
          std::memset(dst, 0, kBI * 4);
          continue;
        }
        dst[0] = 0;
        dst[kBI - 1] = 0;
        std::memcpy(dst + 1, src + 1, (kBI - 2) * 4);
        clear_handed_out(src + 1, kBI - 2);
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

void warm_tile_rows(const FieldRows& a, std::int32_t jmin, std::int32_t n, std::int32_t l) {
  static const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
  // Row by row, since rows need not lie back to back where the array
  // crosses a piece boundary.
  for (std::int64_t jl = 0; jl < kBJ; ++jl) {
    const auto* row = reinterpret_cast<const volatile char*>(
        field_row(a, l, n, jmin + static_cast<std::int32_t>(jl)));
    for (std::int64_t off = 0; off < kGI * 4; off += page) (void)row[off];
    (void)row[kGI * 4 - 1];
  }
}

bool changes_field(Extractor op) { return kOperations[static_cast<int>(op)].masked; }

void cut_tile(Extractor op, const FieldRows& a, std::int32_t imin, std::int32_t jmin,
              std::int32_t n, std::int32_t lmax, void* al) {
  auto* block = static_cast<word32*>(al);
  if (changes_field(op)) {
    cut<true>(a, imin, jmin, n, lmax, block);
  } else {
    cut<false>(a, imin, jmin, n, lmax, block);
  }
}

void put_tile(Extractor op, const void* al, std::int32_t lmax, std::int32_t list) {
  const CItem rec{al, tile_buffer_bytes(lmax)};
  put_record(list, {&rec, 1}, kOperations[static_cast<int>(op)].site);
}

void extract_tile(Extractor op, const FieldRows& a, std::int32_t imin, std::int32_t jmin, std::int32_t n,
                  std::int32_t lmax, std::int32_t list) {
  void* al = acquire_tile_buffer(lmax);
  if (al == nullptr) allocation_failure(tile_buffer_bytes(lmax));
  cut_tile(op, a, imin, jmin, n, lmax, al);
  put_tile(op, al, lmax, list);
  release_tile_buffer(al);
}

}  // namespace zb
