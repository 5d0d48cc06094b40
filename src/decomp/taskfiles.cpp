#include "decomp/taskfiles.h"

#include <cstring>

#include "zelbrix_config.h"

namespace zb {
namespace {

constexpr Site at(std::int32_t line) { return Site{"zelbrix", line}; }
constexpr std::size_t kNameBuffer = 256;

RecordEntry tile(F f, std::int32_t levels, std::int64_t slice = 0,
                 Extractor ex = Extractor::a2al) {
  return RecordEntry{true, f, levels, slice, ex, 0, {}};
}
RecordEntry value(std::int32_t stmt, std::vector<CItem> items) {
  return RecordEntry{false, F::count_, 0, 0, Extractor::a2al, stmt, std::move(items)};
}
template <class T>
CItem one(const T& x) {
  return citem(&x);
}
CItem whole(FieldStore& s, F f) { return CItem{s.data(f), s.bytes(f)}; }

// The name buffer: stem, tag, then blanks.
void fill_name(char* buf, std::string_view stem, std::string_view tag) {
  std::memset(buf, ' ', kNameBuffer);
  std::memcpy(buf, stem.data(), stem.size());
  std::memcpy(buf + stem.size(), tag.data(), tag.size());
}

}  // namespace

const FixedValues& fixed_values() {
  static const FixedValues v{cfg::dt,    cfg::pt,    21600,       6,          0,
                             10,         1,          cfg::idtad,  cfg::nrads, cfg::nradl,
                             cfg::ndassim, cfg::dgnnum, cfg::dgnstr, 0,
                             {cfg::tfcst, cfg::tfcst, cfg::tfcst, cfg::tfcst, cfg::tfcst,
                              cfg::tfcst}};
  return v;
}

std::vector<TaskFile> task_files(FieldStore& s) {
  using enum F;
  const Grid& g = s.grid();
  const std::int32_t lm = g.lm;
  const FixedValues& k = fixed_values();
  const RunValues& r = s.values;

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
        for (F f : {qvh, qhv, qvh2, qhv2}) c.push_back(tile(f, 1, kk + 4 * (a + 2 * b)));
      }
    }
  }
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) {
      for (int kk = 0; kk < 13; ++kk) c.push_back(tile(qa, 1, kk + 13 * (a + 2 * b)));
      c.push_back(tile(qb, 1, a + 2 * b));
    }
  }
  for (F f : {qbv11, qbv12, qbv22, wpdar, f11, f12, f21, f22, p11, p12, p21, p22, fdiv, fddmp,
              hsinp, hcosp, hlam, hphi, fvdiff}) {
    c.push_back(tile(f, 1));
  }
  c.push_back(tile(hbmsk, 1, 0, Extractor::a2almsk));
  c.push_back(value(322, {whole(s, dkiv), whole(s, rdkiv), whole(s, akiv), whole(s, dakiv),
                          whole(s, kiv), whole(s, dfl), one(r.fadv), one(r.fadv2), one(r.fadt),
                          one(r.rd), one(k.pt), one(r.f4d), whole(s, f4q2), one(r.ef4t),
                          one(r.fkin), one(r.fcp), one(r.delty), one(r.delthz), one(r.kappa),
                          one(r.p0), one(r.rtdf)}));
  c.push_back(value(326, {one(k.dt),      citem(r.idat, 3), one(r.ihrst),   one(r.nfcst),
                          one(r.nbc),     one(r.list),      one(r.iiout),   one(r.ntsd),
                          one(k.v21600),  one(r.nddamp),    one(r.nprec),   one(k.idtad),
                          one(r.nboco),   one(r.nshde),     one(r.ncp),     one(k.v6),
                          one(k.v6),      one(k.nrads),     one(k.nradl),   one(r.ntddmp),
                          one(r.run),     one(r.first),     one(r.restrt),  one(k.false_word),
                          one(r.subpost), one(k.false_word), one(k.v0),     one(k.ndassim),
                          one(k.v0)}));

  TaskFile hs{"hs.", 12, 334, 337,
              {value(335, {whole(s, kvdt)}), tile(ktdt, lm, 0, Extractor::a2aloc)}};
  TaskFile dgns{"dgns.", 12, 340, 342,
                {value(341, {one(k.dgnnum), one(k.dgnstr), one(k.v10), one(k.v1)})}};
  TaskFile sfc{"sfckiv3.", 12, 346, 400,
               {tile(fis, 1),    tile(res, 1),    tile(htm, lm),   tile(vtm, lm),
                tile(lmh, 1, 0, Extractor::a2ali), tile(lmv, 1, 0, Extractor::a2ali),
                tile(sst, 1),    tile(epsr, 1),   tile(sm, 1),     tile(sice, 1),
                tile(si, 1),     tile(sno, 1),    tile(vegfrc, 1),
                tile(ivgtyp, 1, 0, Extractor::a2ali), tile(isltyp, 1, 0, Extractor::a2ali),
                tile(islope, 1, 0, Extractor::a2ali), tile(sh2o, 4),
                tile(albedo, 1), tile(albase, 1), tile(mxsnal, 1), tile(smc, 4),
                tile(stc, 4),    tile(z0eff, 4)}};
  TaskFile fcst{"fcstdata.", 12, 403, 405, {value(404, {citem(k.tfcst, 6)})}};

  return {std::move(vrbls), std::move(cnst), std::move(hs), std::move(dgns), std::move(sfc),
          std::move(fcst)};
}

TaskFile server_file() {
  const FixedValues& k = fixed_values();
  return TaskFile{"dgnsserver.dat", 12, 475, 477,
                  {value(476, {one(k.v21600), one(k.dgnnum), one(k.dgnstr), one(k.v10)})}};
}

void write_task_file(const TaskFile& f, FieldStore& store, std::string_view name, std::int32_t i1,
                     std::int32_t j1, std::int32_t n) {
  open_stream(f.unit, name, "unformatted", "", at(f.open_stmt));
  const std::int64_t h = store.grid().h();
  for (const RecordEntry& e : f.records) {
    if (!e.is_tile) {
      put_record(f.unit, e.items, at(e.stmt));
      continue;
    }
    extract_tile(e.extractor, static_cast<char*>(store.data(e.field)) + 4 * e.slice * h, i1, j1, n,
                 e.levels, f.unit);
  }
  close_stream(f.unit, at(f.close_stmt));
}

void write_all_tasks(FieldStore& store) {
  const Grid& g = store.grid();
  const std::vector<TaskFile> files = task_files(store);
  char filename[kNameBuffer];
  std::int32_t mype = 0;
  for (std::int32_t n = 1; n <= g.nm; ++n) {
    std::int32_t j1 = 0;
    for (std::int32_t y = 1; y <= g.jym; ++y) {
      const std::int32_t jmax = j1 + g.jlm - 1;
      std::int32_t i1 = 0;
      for (std::int32_t x = 1; x <= g.ixm; ++x) {
        const std::int32_t imax = i1 + g.ilm - 1;
        const std::string ftag = format_integer(mype, 4, 4);
        for (const TaskFile& f : files) {
          fill_name(filename, f.stem, ftag);
          write_task_file(f, store, {filename, kNameBuffer}, i1, j1, n);
        }
        ++mype;
        i1 = imax;
      }
      j1 = jmax;
    }
  }
}

void write_server_file(FieldStore& store) {
  char filename[kNameBuffer];
  const TaskFile f = server_file();
  fill_name(filename, f.stem, "");
  write_task_file(f, store, {filename, kNameBuffer}, 0, 0, 1);
  static const char kDone[] = "FINISH DECOMPOSITION";
  const ListItem line{ListKind::Character, kDone, sizeof kDone - 1};
  write_list(6, {&line, 1}, at(479));
}

}  // namespace zb
