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
constexpr std::int64_t kGJ = cfg::jm + 2;
constexpr std::int64_t kGN = cfg::nm;
constexpr std::int64_t kBI = cfg::ilm + 2;
constexpr std::int64_t kBJ = cfg::jlm + 2;
constexpr std::int64_t kBlock = kBI * kBJ;

template <bool Masked>
void cut(word32* a, std::int32_t imin, std::int32_t jmin, std::int32_t n, std::int32_t lmax,
         word32* al) {
  word32* face = a + kGI * kGJ * (n - 1) + kGI * jmin + imin;
  for (std::int64_t l = 0; l < lmax; ++l) {
    word32* src = face + kGI * kGJ * kGN * l;
    word32* dst = al + kBlock * l;
    for (std::int64_t jl = 0; jl < kBJ; ++jl, src += kGI, dst += kBI) {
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

void warm_tile_rows(const void* a, std::int32_t jmin, std::int32_t n, std::int32_t l) {
  static const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
  const auto* rows = static_cast<const word32*>(a) + kGI * kGJ * (kGN * l + (n - 1)) + kGI * jmin;
  const std::int64_t bytes = kGI * kBJ * 4;
  const auto* first = reinterpret_cast<const volatile char*>(rows);
  for (std::int64_t off = 0; off < bytes; off += page) (void)first[off];
  (void)first[bytes - 1];
}

bool changes_field(Extractor op) { return kOperations[static_cast<int>(op)].masked; }

void cut_tile(Extractor op, void* a, std::int32_t imin, std::int32_t jmin, std::int32_t n,
              std::int32_t lmax, void* al) {
  auto* field = static_cast<word32*>(a);
  auto* block = static_cast<word32*>(al);
  if (changes_field(op)) {
    cut<true>(field, imin, jmin, n, lmax, block);
  } else {
    cut<false>(field, imin, jmin, n, lmax, block);
  }
}

void put_tile(Extractor op, const void* al, std::int32_t lmax, std::int32_t list) {
  const CItem rec{al, tile_buffer_bytes(lmax)};
  put_record(list, {&rec, 1}, kOperations[static_cast<int>(op)].site);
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
