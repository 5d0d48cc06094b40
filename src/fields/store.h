// The global field store: every array the run holds, and the scalar run
// values read with them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "recio/recio.h"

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

// Element kinds. A logical is one 32-bit word passed on unchanged; only the
// scalar run values hold logicals.
enum class Elem : std::uint8_t { Real, Integer, Logical };

// The catalogue: every global array, in acquisition order, with its element
// kind and shape. The enum F and the catalogue table are both made from this
// one list, so neither can miss a row.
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
// Each array has a block of address space of its own, one page larger than
// the array. A read may serve the array from its input file's pages instead;
// those then become the array's block, and the array begins where the
// file's bytes fall within a page. Arrays the run writes to are kept in
// private memory.
class FieldStore {
 public:
  explicit FieldStore(const Grid& g);
  ~FieldStore();
  FieldStore(const FieldStore&) = delete;
  FieldStore& operator=(const FieldStore&) = delete;

  const Grid& grid() const { return grid_; }
  std::int64_t elements(F f) const { return count_[static_cast<int>(f)]; }
  std::uint64_t bytes(F f) const { return static_cast<std::uint64_t>(elements(f)) * 4u; }
  // The array's first element. Its elements lie back to back from there
  // only when view(f).whole(); readers of the values go through view(f) or
  // field_row.
  void* data(F f) { return ptr_[static_cast<int>(f)]; }
  const check::Segmented& view(F f) const { return view_[static_cast<int>(f)]; }
  float* real(F f) { return static_cast<float*>(data(f)); }
  std::int32_t* integer(F f) { return static_cast<std::int32_t*>(data(f)); }
  std::uint64_t total_bytes() const;

  // The array is written during the run: no read may serve it from a file.
  void keep_private(F f) { private_[static_cast<int>(f)] = true; }
  // Where the next read of the array goes: its items' memory (private again
  // if an earlier read had served it from a file) and the block it may be
  // served from instead; `done_reading` takes the read's result.
  Item read_target(F f, ItemMap& map);
  void done_reading(F f, const ItemMap& map);

  RunValues values{};

 private:
  Grid grid_;
  std::array<void*, kFieldCount> ptr_{};
  std::array<void*, kFieldCount> block_{};
  std::array<std::int64_t, kFieldCount> count_{};
  std::array<std::size_t, kFieldCount> mapped_{};
  std::array<bool, kFieldCount> private_{};
  std::array<bool, kFieldCount> from_file_{};
  std::array<check::Segmented, kFieldCount> view_{};
};

// One slice (0:im+1, 0:jm+1, 1:nm, 1:levels) of an array, seen by rows; one
// such object serves one thread.
struct FieldRows {
  const check::Segmented* view;
  std::uint64_t first;      // byte of the slice's first element in the array
  std::uint64_t row_bytes;  // (im + 2) * 4
  std::int64_t face_rows;   // jm + 2
  std::int64_t nm;
  // The run of the array's record piece that held the last row asked for:
  // the rows that follow mostly lie in it too.
  mutable check::Run last{0, 0, 0};
};
FieldRows field_rows(const FieldStore& store, F f, std::int64_t slice = 0);

const word32* row_across_pieces(const FieldRows& a, std::uint64_t at);

// Row j (0 ... jm+1) of face n (1 ... nm) on level l (from 0) of the slice:
// im + 2 words, in the pages of the array. A row that crosses a piece
// boundary of the array's record is stitched into a buffer of the calling
// thread, good until that thread's next stitched row.
inline const word32* field_row(const FieldRows& a, std::int64_t l, std::int32_t n,
                               std::int32_t j) {
  const std::uint64_t at =
      a.first + static_cast<std::uint64_t>((l * a.nm + (n - 1)) * a.face_rows + j) * a.row_bytes;
  const check::Segmented& v = *a.view;
  if (v.whole()) return reinterpret_cast<const word32*>(v.base() + at);
  if (at - a.last.offset < a.last.len && at + a.row_bytes <= a.last.offset + a.last.len) {
    return reinterpret_cast<const word32*>(v.base() + a.last.pos + (at - a.last.offset));
  }
  return row_across_pieces(a, at);
}

}  // namespace zb
