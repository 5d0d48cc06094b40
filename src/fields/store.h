// The global field store: every array the run holds, and the scalar run
// values read with them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zb {

// The eight grid values, in the order the driver receives them.
struct Grid {
  std::int32_t im, jm, nm, lm, ilm, jlm, ixm, jym;

  // Elements of one single-level field on all faces, halo ring included.
  std::int64_t h() const {
    return static_cast<std::int64_t>(im + 2) * (jm + 2) * nm;
  }
  std::int32_t tasks() const { return nm * jym * ixm; }
};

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

enum class Elem : std::uint8_t { Real, Integer };

// Every global array, in acquisition order.
enum class F : std::uint8_t {
  pd, tg, t, q, u, v,
  dkiv, rdkiv, akiv, dakiv, f4q2, kiv, dfl,
  wpdar, f11, f12, f21, f22, p11, p12, p21, p22, fdiv, fddmp, hsinp, hcosp, fvdiff,
  dxvdx, dxvdy, dyvdx, dyvdy, dzvdx, dzvdy, rsqv, vcosp, vsinp, vlam, vphi, rsqh,
  hlam, hphi, qbv11, qbv12, qbv22, sqv, sqh, q11, q12, q22, hbmsk, qh11, qh12, qh22, sqv_norm,
  qd11, qd12, qd21, qd22, ktdt, kvdt, fis, res,
  sst, epsr, sm, sice, vegfrc, sno, albedo, si, albase, mxsnal,
  lmh, lmv, ivgtyp, isltyp, islope, htm, vtm, z0eff, smc, stc, sh2o,
  qvh, qhv, qvh2, qhv2, qa, qb,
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
std::int64_t shape_elements(Shape s, const Grid& g);
// Extent of the first dimension after the face (1 when there is none).
std::int32_t shape_levels(Shape s, const Grid& g);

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

// Owns the arrays from acquisition (catalogue order) to release (reverse).
class FieldStore {
 public:
  explicit FieldStore(const Grid& g);
  ~FieldStore();
  FieldStore(const FieldStore&) = delete;
  FieldStore& operator=(const FieldStore&) = delete;

  const Grid& grid() const { return grid_; }
  std::int64_t elements(F f) const { return count_[static_cast<int>(f)]; }
  std::uint64_t bytes(F f) const { return static_cast<std::uint64_t>(elements(f)) * 4u; }
  void* data(F f) { return ptr_[static_cast<int>(f)]; }
  float* real(F f) { return static_cast<float*>(data(f)); }
  std::int32_t* integer(F f) { return static_cast<std::int32_t*>(data(f)); }
  std::uint64_t total_bytes() const;

  RunValues values{};

 private:
  Grid grid_;
  std::array<void*, kFieldCount> ptr_{};
  std::array<std::int64_t, kFieldCount> count_{};
  std::array<std::size_t, kFieldCount> mapped_{};
};

}  // namespace zb
