/*
 * Builds the tables that say what each per-task file and the server file hold, record by record,
 * as data rather than as write calls. Two helpers make the two kinds of entry, a tile cut from a
 * field or a list of whole items, and the macros describe scalar items by their place in RunValues
 * or FixedValues. The order of entries in a table is the order of records in the file, and
 * layout/views.cpp derives its byte offsets from the same entries, so a reordering here changes
 * both. The grid supplies only the level count.
 */
#include "layout/task_tables.h"

namespace zb {
namespace {

// The statement stays 0 because a failure in a tile record is reported under its extractor's own
// source and statement, from extractor_statement.
RecordEntry tile(F f, std::int32_t lmax, std::int64_t slice = 0, Extractor ex = Extractor::a2al) {
  return RecordEntry{true, f, lmax, slice, ex, 0, {}};
}
// The field, level count and extractor are fillers here: with is_tile false, the statement and the
// items describe the record.
RecordEntry value(std::int32_t stmt, std::vector<ItemDef> items) {
  return RecordEntry{false, F::count_, 0, 0, Extractor::a2al, stmt, std::move(items)};
}

ItemDef whole(F f) { return field_item(f); }
// An item carries a byte offset and no type, so the element kind and word count given in these
// macros must agree with the member they name.
#define ZB_RUN(member) ZB_RUN_ITEM(member, Real, 1)
#define ZB_RUN_INT(member, n) ZB_RUN_ITEM(member, Integer, n)
#define ZB_RUN_LOGICAL(member) ZB_RUN_ITEM(member, Logical, 1)
#define ZB_CONST(member) ZB_FIXED_ITEM(member, #member, Real, 1)
#define ZB_CONST_INT(member) ZB_FIXED_ITEM(member, #member, Integer, 1)
// A value fixed by the record layout, named after its value.
#define ZB_FIXED_INT(member) ZB_FIXED_ITEM(member, "fixed", Integer, 1)
#define ZB_FALSE ZB_FIXED_ITEM(false_word, "fixed", Logical, 1)

}  // namespace

// clang-format off
std::vector<TaskFile> task_files(const Grid& g) {
  using enum F;
  const std::int32_t lm = g.lm;

  TaskFile vrbls{"vrbls01.", 10, 178, 196,
                 {tile(pd, 1), tile(t, lm), tile(q, lm), tile(u, lm), tile(v, lm), tile(tg, 1)}};

  TaskFile cnst{"const.", 11, 199, 331, {}};
  auto& c = cnst.records;
  for (F f : {sqv, sqh, q11, q12, q22, qh11, qh12, qh22, sqv_norm}) c.push_back(tile(f, 1));
  // The four fields alternate within each kk, so the file holds slice 0 of all four before slice 1
  // of any.
  for (int kk = 0; kk < 4; ++kk) {
    for (F f : {qd11, qd12, qd21, qd22}) c.push_back(tile(f, 1, kk));
  }
  // Written with the last slice index changing fastest.
  for (int kk = 0; kk < 4; ++kk) {
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) {
        // The first index of the slice varies fastest in the array but slowest in the file: for kk
        // = 0 the slices come as 0, 8, 4, 12, then for kk = 1 as 1, 9, 5, 13.
        for (F f : {qvh, qhv, qvh2, qhv2}) c.push_back(tile(f, 1, kk + 4 * (a + 2 * b)));
      }
    }
  }
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) {
      // Each pair (a, b) gives thirteen qa records and then its one qb record; a = 0, b = 1 gives
      // qa slices 26 to 38 and qb slice 2.
      for (int kk = 0; kk < 13; ++kk) c.push_back(tile(qa, 1, kk + 13 * (a + 2 * b)));
      c.push_back(tile(qb, 1, a + 2 * b));
    }
  }
  for (F f : {qbv11, qbv12, qbv22, wpdar, f11, f12, f21, f22, p11, p12, p21, p22, fdiv, fddmp,
              hsinp, hcosp, hlam, hphi, fvdiff}) {
    c.push_back(tile(f, 1));
  }
  // This cut clears the points it hands out in the global field, so the tiles depend on the order
  // in which tasks take them.
  c.push_back(tile(hbmsk, 1, 0, Extractor::a2almsk));
  c.push_back(value(322, {whole(dkiv),   whole(rdkiv),   whole(akiv),     whole(dakiv),
                          whole(kiv),    whole(dfl),     ZB_RUN(fadv),    ZB_RUN(fadv2),
                          ZB_RUN(fadt),  ZB_RUN(rd),     ZB_CONST(pt),    ZB_RUN(f4d),
                          whole(f4q2),   ZB_RUN(ef4t),   ZB_RUN(fkin),    ZB_RUN(fcp),
                          ZB_RUN(delty), ZB_RUN(delthz), ZB_RUN(kappa),   ZB_RUN(p0),
                          ZB_RUN(rtdf)}));
  // One record of 29 items and 31 words, 124 bytes, as idat takes three words. Readers find values
  // by position, so the repeated fixed entries each hold a place and cannot be merged.
  c.push_back(value(326, {ZB_CONST(dt),                  ZB_RUN_INT(idat, 3),
                          ZB_RUN_INT(ihrst, 1),          ZB_RUN_INT(nfcst, 1),
                          ZB_RUN_INT(nbc, 1),            ZB_RUN_INT(list, 1),
                          ZB_RUN_INT(iiout, 1),          ZB_RUN_INT(ntsd, 1),
                          ZB_FIXED_INT(forecast_steps),  ZB_RUN_INT(nddamp, 1),
                          ZB_RUN_INT(nprec, 1),          ZB_CONST_INT(idtad),
                          ZB_RUN_INT(nboco, 1),          ZB_RUN_INT(nshde, 1),
                          ZB_RUN_INT(ncp, 1),            ZB_FIXED_INT(step_interval),
                          ZB_FIXED_INT(step_interval),   ZB_CONST_INT(nrads),
                          ZB_CONST_INT(nradl),           ZB_RUN_INT(ntddmp, 1),
                          ZB_RUN_LOGICAL(run),           ZB_RUN_LOGICAL(first),
                          ZB_RUN_LOGICAL(restrt),        ZB_FALSE,
                          ZB_RUN_LOGICAL(subpost),       ZB_FALSE,
                          ZB_FIXED_INT(zero),            ZB_CONST_INT(ndassim),
                          ZB_FIXED_INT(zero)}));

  // This file and the three after it use unit 12, as does the server file, so one must be closed
  // before the next is opened.
  TaskFile hs{"hs.", 12, 334, 337,
              {value(335, {whole(kvdt)}), tile(ktdt, lm, 0, Extractor::a2aloc)}};
  TaskFile dgns{"dgns.", 12, 340, 342,
                {value(341, {ZB_CONST_INT(dgnnum), ZB_CONST_INT(dgnstr),
                             ZB_FIXED_INT(forecast_days), ZB_FIXED_INT(dgns_on)})}};
  // Integer fields need a2ali named explicitly, since the default extractor moves reals.
  TaskFile sfc{"sfckiv3.", 12, 346, 400,
               {tile(fis, 1),    tile(res, 1),    tile(htm, lm),   tile(vtm, lm),
                tile(lmh, 1, 0, Extractor::a2ali), tile(lmv, 1, 0, Extractor::a2ali),
                tile(sst, 1),    tile(epsr, 1),   tile(sm, 1),     tile(sice, 1),
                tile(si, 1),     tile(sno, 1),    tile(vegfrc, 1),
                tile(ivgtyp, 1, 0, Extractor::a2ali), tile(isltyp, 1, 0, Extractor::a2ali),
                tile(islope, 1, 0, Extractor::a2ali), tile(sh2o, 4),
                tile(albedo, 1), tile(albase, 1), tile(mxsnal, 1), tile(smc, 4),
                tile(stc, 4),    tile(z0eff, 4)}};
  TaskFile fcst{"fcstdata.", 12, 403, 405,
                {value(404, {ZB_FIXED_ITEM(tfcst, "tprec, theat, tclod, trdsw, trdlw, tsrfc",
                                           Real, 6)})}};

  // No stem is the beginning of another, so known_layout can stop at the first one that matches.
  return {std::move(vrbls), std::move(cnst), std::move(hs), std::move(dgns), std::move(sfc),
          std::move(fcst)};
}

// The stem here is the complete file name: no task number follows it, and known_layout compares it
// for equality.
TaskFile server_file() {
  return TaskFile{"dgnsserver.dat", 12, 475, 477,
                  {value(476, {ZB_FIXED_INT(forecast_steps), ZB_CONST_INT(dgnnum),
                               ZB_CONST_INT(dgnstr), ZB_FIXED_INT(forecast_days)})}};
}

// clang-format on

std::string task_file_name(std::string_view stem, std::int32_t task) {
  std::string name(stem);
  if (task < 0 || task >= kMaxTasks) return name + std::string(kTaskTagDigits, '*');
  // Takes the digits from the highest down, zeros included: task 42 with four digits gives 0, 0,
  // 4, 2. This relies on kMaxTasks being a power of ten.
  for (std::int32_t scale = kMaxTasks / 10; scale > 0; scale /= 10) {
    name += static_cast<char>('0' + task / scale % 10);
  }
  return name;
}

}  // namespace zb
