/*
 * Describes the binary input files as one constant table, built on first use and shared by every
 * later caller. A row gives a file's unit, its statements and its records, and a record lists its
 * items in payload order, so a reader can walk any file the same way. Arrays are looked up in the
 * catalogue, while scalars are located by their byte offset in RunValues. Row order matters,
 * because input_file() uses an Input value directly as the index.
 */
#include "layout/input_tables.h"

namespace zb {
namespace {

ItemDef fld(F f) { return field_item(f); }

// The member name becomes both the label and the offset, so renaming a member of RunValues also
// renames the item. The last argument counts 32-bit words, not bytes: ZB_INTS(idat, 3) covers
// twelve bytes.
#define ZB_REAL(member) ZB_RUN_ITEM(member, Real, 1)
#define ZB_INTS(member, n) ZB_RUN_ITEM(member, Integer, n)
#define ZB_LOGICAL(member) ZB_RUN_ITEM(member, Logical, 1)

// In the order of Input; a row more or less does not compile.
// clang-format off
std::array<InputFile, kInputFiles> build() {
  using enum F;
  // to_array takes its length from the rows, so a wrong number clashes with the return type; a
  // plain std::array would fill missing rows with empty ones. Swapped rows still compile. Units
  // repeat (21 serves dynam.dat, hs.dat and qintc_2.dat), so a unit does not identify a file.
  return std::to_array<InputFile>({
      {"init_out.dat", 20, false, 100, 102,
               {{101, {fld(pd), fld(t), fld(q), fld(u), fld(v), fld(tg), fld(smc), fld(stc)}}}},
      {"dynam.dat", 21, true, 107, 111,
               {{108,
                 {ZB_REAL(fadv), ZB_REAL(fadv2), ZB_REAL(fadt), ZB_REAL(rd), ZB_REAL(f4d),
                  fld(f4q2), ZB_REAL(ef4t), ZB_REAL(fkin), fld(dkiv), fld(rdkiv), fld(akiv),
                  fld(kiv), fld(dfl), fld(dakiv), fld(wpdar), fld(f11), fld(f12), fld(f21),
                  fld(f22), fld(p11), fld(p12), fld(p21), fld(p22), ZB_REAL(fcp), fld(fdiv),
                  fld(fddmp), fld(hsinp), fld(hcosp), ZB_REAL(delty), ZB_REAL(delthz),
                  ZB_REAL(kappa), ZB_REAL(p0), ZB_REAL(rtdf), fld(fvdiff), fld(hbmsk)}}}},
      {"ctlblk.dat", 22, true, 114, 118,
               {{115,
                 {ZB_LOGICAL(run), ZB_INTS(idat, 3), ZB_INTS(ihrst, 1), ZB_LOGICAL(first),
                  ZB_LOGICAL(restrt), ZB_INTS(nfcst, 1), ZB_INTS(nbc, 1), ZB_INTS(list, 1),
                  ZB_INTS(ntsd, 1), ZB_INTS(nddamp, 1), ZB_INTS(nprec, 1), ZB_INTS(nboco, 1),
                  ZB_INTS(nshde, 1), ZB_INTS(ncp, 1), ZB_LOGICAL(subpost),
                  ZB_INTS(ntddmp, 1)}}}},
      {"gridinit.dat", 23, true, 125, 130,
               {{126,
                 {fld(sqv),   fld(sqh),   fld(q11),   fld(q12),   fld(q22),   fld(dxvdx),
                  fld(dxvdy), fld(dyvdx), fld(dyvdy), fld(dzvdx), fld(dzvdy), fld(rsqv),
                  fld(vcosp), fld(vsinp), fld(vlam),  fld(vphi),  fld(rsqh),  fld(hcosp),
                  fld(hsinp), fld(hlam),  fld(hphi),  fld(qd11),  fld(qd12),  fld(qd21),
                  fld(qd22),  fld(qvh),   fld(qhv),   fld(qbv11), fld(qbv12), fld(qbv22),
                  fld(qvh2),  fld(qhv2),  fld(qh11),  fld(qh12),  fld(qh22),  fld(sqv_norm)}}}},
      {"zeff.dat", 23, true, 133, 135, {{134, {fld(z0eff)}}}},
      {"hs.dat", 21, true, 137, 139, {{138, {fld(kvdt), fld(ktdt)}}}},
      {"sfckiv2.dat", 1, true, 141, 148,
               {{142,
                 {fld(sst), fld(epsr), fld(sm), fld(sice), fld(si), fld(sno), fld(vegfrc),
                  fld(ivgtyp), fld(isltyp), fld(islope), fld(sh2o), fld(albedo), fld(albase),
                  fld(mxsnal)}}}},
      {"sfckiv.dat", 2, true, 152, 154,
               {{153, {fld(fis), fld(res), fld(htm), fld(vtm), fld(lmh), fld(lmv)}}}},
      {"qintc_2.dat", 21, true, 156, 159, {{157, {fld(qa)}}, {158, {fld(qb)}}}},
  });
}
// clang-format on

#undef ZB_REAL
#undef ZB_INTS
#undef ZB_LOGICAL

}  // namespace

const std::array<InputFile, kInputFiles>& input_files() {
  static const std::array<InputFile, kInputFiles> files = build();
  return files;
}

}  // namespace zb
