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

template <bool Masked>
void extract(word32* a, std::int32_t imin, std::int32_t jmin, std::int32_t n,
             std::int32_t lmax, std::int32_t list, Site site) {
  const std::uint64_t elements = static_cast<std::uint64_t>(lmax) * kBlock;
  auto* al = static_cast<word32*>(std::malloc(elements * 4u));
  if (al == nullptr) allocation_failure(elements * 4u);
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
  const CItem rec{al, elements * 4u};
  put_record(list, {&rec, 1}, site);
  std::free(al);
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

void extract_tile(Extractor op, void* a, std::int32_t imin, std::int32_t jmin, std::int32_t n,
                  std::int32_t lmax, std::int32_t list) {
  const Operation& o = kOperations[static_cast<int>(op)];
  auto* field = static_cast<word32*>(a);
  if (o.masked) {
    extract<true>(field, imin, jmin, n, lmax, list, o.site);
  } else {
    extract<false>(field, imin, jmin, n, lmax, list, o.site);
  }
}

}  // namespace zb
