/*
 * Lays out the output files as tables of tile and value records and walks those tables for several
 * purposes. task_files and server_file build the tables, and write_task_file turns one of them
 * into a file, record by record in table order. task_band reads the same tables to tell which rows
 * and which fields a range of tasks needs, and hand_out_earlier_tasks uses that band to clear what
 * tasks before the range would have been given. Because all of them go by the one set of tables, a
 * record added there reaches the writing and the band together.
 */
#include "decomp/taskfiles.h"

#include <algorithm>
#include <cstring>

#include "zelbrix_config.h"

namespace zb {
namespace {

// A slice is counted in single-level fields from the start of the array, so slice 5 begins 5 *
// g.h() words in. The statement number and the item list stay empty because a tile is written
// through its extractor.
RecordEntry tile(F f, std::int32_t levels, std::int64_t slice = 0,
                 Extractor ex = Extractor::a2al) {
  return RecordEntry{true, f, levels, slice, ex, 0, {}};
}
// F::count_ names no real field here; code that walks the tables must test is_tile before it uses
// the field, the levels or the extractor.
RecordEntry value(std::int32_t stmt, std::vector<ItemDef> items) {
  return RecordEntry{false, F::count_, 0, 0, Extractor::a2al, stmt, std::move(items)};
}

ItemDef whole(F f) { return field_item(f); }
#define ZB_RUN(member) ZB_RUN_ITEM(member, Real, 1)
#define ZB_RUN_INT(member, n) ZB_RUN_ITEM(member, Integer, n)
#define ZB_RUN_LOGICAL(member) ZB_RUN_ITEM(member, Logical, 1)
#define ZB_CONST(member) ZB_FIXED_ITEM(member, #member, Real, 1)
#define ZB_CONST_INT(member) ZB_FIXED_ITEM(member, #member, Integer, 1)
// A value fixed by the record layout, named after its value.
#define ZB_FIXED_INT(member) ZB_FIXED_ITEM(member, "fixed", Integer, 1)
#define ZB_FALSE ZB_FIXED_ITEM(false_word, "fixed", Logical, 1)

}  // namespace

void fill_name(char* buf, std::string_view stem, std::string_view tag) {
  // Blanks go in first, so whatever the two parts leave over is padding and there is no
  // terminator. Stem "hs." with tag "ab" gives "hs.ab" and 251 blanks. Both parts together must
  // fit in kNameBuffer.
  std::memset(buf, ' ', kNameBuffer);
  std::memcpy(buf, stem.data(), stem.size());
  std::memcpy(buf + stem.size(), tag.data(), tag.size());
}

// The order of files, and of records within a file, is the order of the output. The grid enters
// only through lm as a level count, so the number of files and records is the same for every grid.
std::vector<TaskFile> task_files(const Grid& g) {
  using enum F;
  const std::int32_t lm = g.lm;

  TaskFile vrbls{"vrbls01.", 10, 178, 196,
                 {tile(pd, 1), tile(t, lm), tile(q, lm), tile(u, lm), tile(v, lm), tile(tg, 1)}};

  TaskFile cnst{"const.", 11, 199, 331, {}};
  auto& c = cnst.records;
  for (F f : {sqv, sqh, q11, q12, q22, qh11, qh12, qh22, sqv_norm}) c.push_back(tile(f, 1));
  for (int kk = 0; kk < 4; ++kk) {
    for (F f : {qd11, qd12, qd21, qd22}) c.push_back(tile(f, 1, kk));
  }
  // Written with the last slice index changing fastest.
  for (int kk = 0; kk < 4; ++kk) {
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) {
        // In the array kk runs fastest, then a, then b, while the loops run b fastest. For kk = 1
        // the slices are therefore written in the order 1, 9, 5, 13.
        for (F f : {qvh, qhv, qvh2, qhv2}) c.push_back(tile(f, 1, kk + 4 * (a + 2 * b)));
      }
    }
  }
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) {
      // Thirteen slices of qa are followed by the one slice of qb with the same a and b. For a =
      // 1, b = 0 these are qa slices 13 to 25, then qb slice 1.
      for (int kk = 0; kk < 13; ++kk) c.push_back(tile(qa, 1, kk + 13 * (a + 2 * b)));
      c.push_back(tile(qb, 1, a + 2 * b));
    }
  }
  for (F f : {qbv11, qbv12, qbv22, wpdar, f11, f12, f21, f22, p11, p12, p21, p22, fdiv, fddmp,
              hsinp, hcosp, hlam, hphi, fvdiff}) {
    c.push_back(tile(f, 1));
  }
  c.push_back(tile(hbmsk, 1, 0, Extractor::a2almsk));
  c.push_back(value(322, {whole(dkiv),   whole(rdkiv),   whole(akiv),     whole(dakiv),
                          whole(kiv),    whole(dfl),     ZB_RUN(fadv),    ZB_RUN(fadv2),
                          ZB_RUN(fadt),  ZB_RUN(rd),     ZB_CONST(pt),    ZB_RUN(f4d),
                          whole(f4q2),   ZB_RUN(ef4t),   ZB_RUN(fkin),    ZB_RUN(fcp),
                          ZB_RUN(delty), ZB_RUN(delthz), ZB_RUN(kappa),   ZB_RUN(p0),
                          ZB_RUN(rtdf)}));
  // All these items form one record, packed in the order listed, so moving or dropping one shifts
  // everything behind it. The repeated entries each fill a place of their own.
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

  // This file and the ones after it share unit 12, which works because write_task_file closes each
  // file before the next is opened.
  TaskFile hs{"hs.", 12, 334, 337,
              {value(335, {whole(kvdt)}), tile(ktdt, lm, 0, Extractor::a2aloc)}};
  TaskFile dgns{"dgns.", 12, 340, 342,
                {value(341, {ZB_CONST_INT(dgnnum), ZB_CONST_INT(dgnstr),
                             ZB_FIXED_INT(forecast_days), ZB_FIXED_INT(dgns_on)})}};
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

  return {std::move(vrbls), std::move(cnst), std::move(hs), std::move(dgns), std::move(sfc),
          std::move(fcst)};
}

TaskFile server_file() {
  return TaskFile{"dgnsserver.dat", 12, 475, 477,
                  {value(476, {ZB_FIXED_INT(forecast_steps), ZB_CONST_INT(dgnnum),
                               ZB_CONST_INT(dgnstr), ZB_FIXED_INT(forecast_days)})}};
}

FieldRows tile_source(FieldStore& store, const RecordEntry& e) {
  return field_rows(store, e.field, e.slice);
}

void write_task_file(const TaskFile& f, FieldStore& store, std::string_view name, std::int32_t i1,
                     std::int32_t j1, std::int32_t n, const TileWriter& tiles) {
  open_stream(f.unit, name, "unformatted", "", at(f.open_stmt));
  std::vector<CItem> items;
  for (const RecordEntry& e : f.records) {
    if (!e.is_tile) {
      items.clear();
      for (const ItemDef& it : e.items) {
        // Every element is a four-byte word whatever its type, so an item of 6 elements counts 24
        // bytes.
        items.push_back(CItem{item_source(it, store),
                              static_cast<std::uint64_t>(item_elements(it, store.grid())) * 4u});
      }
      put_record(f.unit, items, at(e.stmt));
    } else if (tiles) {
      tiles(e, f.unit);
    } else {
      extract_tile(e.extractor, tile_source(store, e), i1, j1, n, e.levels, f.unit);
    }
  }
  close_stream(f.unit, at(f.close_stmt));
}

StoreBand task_band(const Grid& g, TaskRange tasks) {
  StoreBand band;
  // First 1 and last 0 mark a face without rows; the merge below tests for first > last so that
  // this marker never widens a real range.
  band.rows.assign(static_cast<std::size_t>(g.nm), StoreBand::Rows{1, 0});
  for (std::int32_t t = std::max(tasks.first, 0); t < std::min(tasks.end, g.tasks()); ++t) {
    const TaskTile o = task_tile(g, t);
    StoreBand::Rows& r = band.rows[static_cast<std::size_t>(o.n - 1)];
    // The block's rows j1 .. j1 + jlm + 1: own rows and ring.
    const std::int32_t last = o.j1 + g.jlm + 1;
    // The result is one span per face. With jlm = 10, blocks at j1 = 0 and j1 = 10 cover rows
    // 0..11 and 10..21 and merge to 0..21; rows between blocks that do not touch would be included
    // too.
    r = r.first > r.last ? StoreBand::Rows{o.j1, last}
                         : StoreBand::Rows{std::min(r.first, o.j1), std::max(r.last, last)};
  }
  for (const TaskFile& f : task_files(g)) {
    for (const RecordEntry& e : f.records) {
      // No field of the tables is both a tile and a whole item, so this mark and the one below do
      // not compete.
      if (e.is_tile) band.fill[static_cast<int>(e.field)] = StoreBand::Fill::rows;
      for (const ItemDef& it : e.items) {
        if (it.source != Source::Field) continue;
        band.fill[static_cast<int>(it.field)] = StoreBand::Fill::whole;
      }
    }
  }
  return band;
}

// Goes through tasks 0 to first - 1 and clears their own points, without the ring, in fields whose
// extractor changes them. With first = 0 nothing is touched.
void hand_out_earlier_tasks(FieldStore& store, const StoreBand& band, std::int32_t first) {
  const Grid& g = store.grid();
  const std::int64_t row = g.im + 2;
  const std::int64_t face = row * (g.jm + 2);
  for (const TaskFile& f : task_files(g)) {
    for (const RecordEntry& e : f.records) {
      if (!e.is_tile || !changes_field(e.extractor)) continue;
      auto* a = static_cast<word32*>(store.data(e.field)) + e.slice * g.h();
      for (std::int32_t t = 0; t < first; ++t) {
        const TaskTile o = task_tile(g, t);
        const StoreBand::Rows r = band.rows[static_cast<std::size_t>(o.n - 1)];
        // Own rows j1 + 1 .. j1 + jlm of the block, those inside the band.
        const std::int32_t lo = std::max(o.j1 + 1, r.first);
        // On a face without rows in the band, r is 1..0, so hi is at most 0 while lo is at least 1
        // and the row loop does not run.
        const std::int32_t hi = std::min(o.j1 + g.jlm, r.last);
        for (std::int64_t l = 0; l < e.levels; ++l) {
          for (std::int32_t j = lo; j <= hi; ++j) {
            // Faces count from 1, rows and columns from 0 with the ring included. For im = jm = 4
            // a row is 6 words and a face 36, so level 0, n = 2, j = 1, i1 = 2 starts at word 36 +
            // 6 + 3 = 45.
            clear_handed_out(a + g.h() * l + face * (o.n - 1) + row * j + o.i1 + 1, g.ilm);
          }
        }
      }
    }
  }
}

void write_server_file(FieldStore& store) {
  char filename[kNameBuffer];
  const TaskFile f = server_file();
  fill_name(filename, f.stem, "");
  // The server table holds no tile record, so the tile position and face passed here are not used.
  write_task_file(f, store, {filename, kNameBuffer}, 0, 0, 1);
  // Every value that reached an output came from inputs still as they were.
  check_mapped_inputs();
  // The completion line means every output is on stable storage.
  wait_for_outputs();
  static const char kDone[] = "FINISH DECOMPOSITION";
  // The length leaves out the terminating null: sizeof gives 21, the text has 20 characters.
  const ListItem line{ListKind::Character, kDone, sizeof kDone - 1};
  write_list(6, {&line, 1}, at(479));
}

}  // namespace zb
