// The catalogue of the run's global arrays: every array with its element
// kind and shape, in acquisition order, and the scalar run values read with
// them. How large each array is follows from the grid alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "layout/grid.h"

namespace zb {

// Shapes of the catalogue; the element count of each follows from the grid.
enum class Shape : std::uint8_t {
  H,         // (0:im+1, 0:jm+1, 1:nm)
  H_L,       // H, 1:lm
  H_4,       // H, 1:4
  H_4_2_2,   // H, 1:4, 1:2, 1:2
  H_13_2_2,  // H, 1:13, 1:2, 1:2
  H_2_2,     // H, 1:2, 1:2
  L,         // 1:lm
  L1,        // 1:lm+1
};

// Element kinds. A logical is one 32-bit word passed on unchanged; only the
// scalar run values hold logicals.
enum class Elem : std::uint8_t { Real, Integer, Logical };

// The catalogue: every global array, in acquisition order, with its element
// kind and shape. The enum F and the catalogue table are both made from this
// one list, so neither can miss a row.
// clang-format off
#define ZB_FIELD_LIST(X) \
  X(pd, Real, H) \
  X(tg, Real, H) \
  X(t, Real, H_L) \
  X(q, Real, H_L) \
  X(u, Real, H_L) \
  X(v, Real, H_L) \
  X(dkiv, Real, L) \
  X(rdkiv, Real, L) \
  X(akiv, Real, L) \
  X(dakiv, Real, L) \
  X(f4q2, Real, L) \
  X(kiv, Real, L1) \
  X(dfl, Real, L1) \
  X(wpdar, Real, H) \
  X(f11, Real, H) \
  X(f12, Real, H) \
  X(f21, Real, H) \
  X(f22, Real, H) \
  X(p11, Real, H) \
  X(p12, Real, H) \
  X(p21, Real, H) \
  X(p22, Real, H) \
  X(fdiv, Real, H) \
  X(fddmp, Real, H) \
  X(hsinp, Real, H) \
  X(hcosp, Real, H) \
  X(fvdiff, Real, H) \
  X(dxvdx, Real, H) \
  X(dxvdy, Real, H) \
  X(dyvdx, Real, H) \
  X(dyvdy, Real, H) \
  X(dzvdx, Real, H) \
  X(dzvdy, Real, H) \
  X(rsqv, Real, H) \
  X(vcosp, Real, H) \
  X(vsinp, Real, H) \
  X(vlam, Real, H) \
  X(vphi, Real, H) \
  X(rsqh, Real, H) \
  X(hlam, Real, H) \
  X(hphi, Real, H) \
  X(qbv11, Real, H) \
  X(qbv12, Real, H) \
  X(qbv22, Real, H) \
  X(sqv, Real, H) \
  X(sqh, Real, H) \
  X(q11, Real, H) \
  X(q12, Real, H) \
  X(q22, Real, H) \
  X(hbmsk, Real, H) \
  X(qh11, Real, H) \
  X(qh12, Real, H) \
  X(qh22, Real, H) \
  X(sqv_norm, Real, H) \
  X(qd11, Real, H_4) \
  X(qd12, Real, H_4) \
  X(qd21, Real, H_4) \
  X(qd22, Real, H_4) \
  X(ktdt, Real, H_L) \
  X(kvdt, Real, L) \
  X(fis, Real, H) \
  X(res, Real, H) \
  X(sst, Real, H) \
  X(epsr, Real, H) \
  X(sm, Real, H) \
  X(sice, Real, H) \
  X(vegfrc, Real, H) \
  X(sno, Real, H) \
  X(albedo, Real, H) \
  X(si, Real, H) \
  X(albase, Real, H) \
  X(mxsnal, Real, H) \
  X(lmh, Integer, H) \
  X(lmv, Integer, H) \
  X(ivgtyp, Integer, H) \
  X(isltyp, Integer, H) \
  X(islope, Integer, H) \
  X(htm, Real, H_L) \
  X(vtm, Real, H_L) \
  X(z0eff, Real, H_4) \
  X(smc, Real, H_4) \
  X(stc, Real, H_4) \
  X(sh2o, Real, H_4) \
  X(qvh, Real, H_4_2_2) \
  X(qhv, Real, H_4_2_2) \
  X(qvh2, Real, H_4_2_2) \
  X(qhv2, Real, H_4_2_2) \
  X(qa, Real, H_13_2_2) \
  X(qb, Real, H_2_2)
// clang-format on

enum class F : std::uint8_t {
#define ZB_FIELD_ENUM(name, elem, shape) name,
  ZB_FIELD_LIST(ZB_FIELD_ENUM)
#undef ZB_FIELD_ENUM
      count_
};
inline constexpr int kFieldCount = static_cast<int>(F::count_);

struct FieldDef {
  const char* name;
  Elem elem;
  Shape shape;
};

// The catalogue, indexed by F.
std::span<const FieldDef> catalogue();
const FieldDef& field_def(F f);

// The extents of a shape for a grid, first index fastest: the one place that
// says how large each array is.
struct Extents {
  std::array<std::int64_t, 6> dims;
  std::int32_t rank;        // dims in use
  std::int32_t plane_rank;  // leading dims of one level: 3 (all faces) or 1 (a profile)

  constexpr std::int64_t product(std::int32_t from, std::int32_t to) const {
    std::int64_t p = 1;
    for (std::int32_t k = from; k < to; ++k) p *= dims[static_cast<std::size_t>(k)];
    return p;
  }
  constexpr std::int64_t elements() const { return product(0, rank); }
  // Levels: the dims beyond the plane taken together (1 for a profile).
  constexpr std::int64_t levels() const { return product(plane_rank, rank); }
};

constexpr Extents shape_extents(Shape s, const Grid& g) {
  const std::int64_t i = g.im + 2, j = g.jm + 2, n = g.nm;
  switch (s) {
    case Shape::H: return {{i, j, n}, 3, 3};
    case Shape::H_L: return {{i, j, n, g.lm}, 4, 3};
    case Shape::H_4: return {{i, j, n, 4}, 4, 3};
    case Shape::H_4_2_2: return {{i, j, n, 4, 2, 2}, 6, 3};
    case Shape::H_13_2_2: return {{i, j, n, 13, 2, 2}, 6, 3};
    case Shape::H_2_2: return {{i, j, n, 2, 2}, 5, 3};
    case Shape::L: return {{g.lm}, 1, 1};
    case Shape::L1: return {{g.lm + 1}, 1, 1};
  }
  return {{}, 0, 0};
}

constexpr std::int64_t shape_elements(Shape s, const Grid& g) {
  return shape_extents(s, g).elements();
}

// Scalar run values. Logical values are kept as the 32-bit words read.
struct RunValues {
  // dynamics scalars
  float fadv, fadv2, fadt, rd, f4d, ef4t, fkin, fcp, delty, delthz, kappa, p0, rtdf;
  // control block
  std::int32_t run;
  std::int32_t idat[3];
  std::int32_t ihrst;
  std::int32_t first, restrt;
  std::int32_t nfcst, nbc, list, ntsd, nddamp, nprec, nboco, nshde, ncp;
  std::int32_t subpost;
  std::int32_t ntddmp;
  // run-control namelist
  std::int32_t inday, ioutnum, iiout;
};

}  // namespace zb
