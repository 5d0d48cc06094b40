#include "fields/readers.h"

#include <cstddef>
#include <deque>

namespace zb {
namespace {

ItemDef fld(F f) { return field_item(f); }

#define ZB_REAL(member) ZB_RUN_ITEM(member, Real, 1)
#define ZB_INTS(member, n) ZB_RUN_ITEM(member, Integer, n)
#define ZB_LOGICAL(member) ZB_RUN_ITEM(member, Logical, 1)

// In the order of Input; a row more or less does not compile.
std::array<InputFile, kInputFiles> build() {
  using enum F;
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

#undef ZB_REAL
#undef ZB_INTS
#undef ZB_LOGICAL

void open_input(const InputFile& f) {
  open_stream(f.unit, f.name, "unformatted", f.status_old ? "old" : "", at(f.open_stmt));
}

void read_records(const InputFile& f, FieldStore& store, const StoreBand* band) {
  std::vector<Item> items;
  std::vector<ItemMap> maps;
  std::vector<std::vector<Part>> parts;
  for (const InputRecord& r : f.records) {
    items.clear();
    maps.assign(r.items.size(), ItemMap{});
    parts.resize(r.items.size());
    for (std::size_t k = 0; k < r.items.size(); ++k) {
      const ItemDef& it = r.items[k];
      Item item = it.source == Source::Field
                      ? store.read_target(it.field, maps[k])
                      : Item{item_target(it, store),
                             static_cast<std::uint64_t>(item_elements(it, store.grid())) * 4u};
      if (band != nullptr) {
        parts[k] = item_parts(it, store.grid(), *band);
        item.parts = &parts[k];
      }
      items.push_back(item);
    }
    get_record(f.unit, items, at(r.read_stmt));
    for (std::size_t k = 0; k < r.items.size(); ++k) {
      if (r.items[k].source == Source::Field) store.done_reading(r.items[k].field, maps[k]);
    }
  }
}

// The values of a horizontal array as the items of one list statement: the
// whole array when it lies back to back, else a row at a time, with the rows
// that cross a piece boundary of its record stitched into `stitched`. The
// values and so the text are the same either way.
std::vector<ListItem> dump_items(const FieldStore& store, F f,
                                 std::deque<std::vector<unsigned char>>& stitched) {
  const check::Segmented& view = store.view(f);
  if (view.whole()) {
    return {ListItem{ListKind::Real, view.base(), static_cast<std::uint64_t>(store.elements(f))}};
  }
  const Grid& g = store.grid();
  const std::uint64_t row = static_cast<std::uint64_t>(g.im + 2) * 4u;
  std::vector<ListItem> items;
  std::vector<unsigned char> scratch(row);
  for (std::uint64_t at = 0; at < view.bytes(); at += row) {
    const unsigned char* p = view.range(at, row, scratch.data());
    if (p == scratch.data()) p = stitched.emplace_back(scratch).data();
    items.push_back(ListItem{ListKind::Real, p, row / 4u});
  }
  return items;
}

}  // namespace

std::vector<Part> item_parts(const ItemDef& it, const Grid& g, const StoreBand& band) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(item_elements(it, g)) * 4u;
  if (it.source != Source::Field) return {{0, bytes}};
  const StoreBand::Fill fill = band.fill[static_cast<int>(it.field)];
  const Shape shape = field_def(it.field).shape;
  if (fill == StoreBand::Fill::nothing) return {};
  if (fill == StoreBand::Fill::whole || shape == Shape::L || shape == Shape::L1) {
    return {{0, bytes}};
  }
  // One range per face and level, joined where they meet.
  const std::uint64_t row = static_cast<std::uint64_t>(g.im + 2) * 4u;
  const std::uint64_t face = row * static_cast<std::uint64_t>(g.jm + 2);
  std::vector<Part> parts;
  for (std::uint64_t start = 0; start < bytes; start += face * static_cast<std::uint64_t>(g.nm)) {
    for (std::int32_t n = 0; n < g.nm; ++n) {
      const StoreBand::Rows r = band.rows[static_cast<std::size_t>(n)];
      if (r.first > r.last) continue;
      const std::uint64_t first = start + face * static_cast<std::uint64_t>(n) +
                                  row * static_cast<std::uint64_t>(r.first);
      const Part p{first, row * static_cast<std::uint64_t>(r.last - r.first + 1)};
      if (!parts.empty() && parts.back().offset + parts.back().bytes == p.offset) {
        parts.back().bytes += p.bytes;
      } else {
        parts.push_back(p);
      }
    }
  }
  return parts;
}

const std::array<InputFile, kInputFiles>& input_files() {
  static const std::array<InputFile, kInputFiles> files = build();
  return files;
}

void read_input_file(const InputFile& f, FieldStore& store, const StoreBand* band) {
  open_input(f);
  read_records(f, store, band);
  close_stream(f.unit, at(f.close_stmt));
}

void read_initial_state(FieldStore& store, const StoreBand* band) {
  read_input_file(input_file(Input::init_out), store, band);
  read_input_file(input_file(Input::dynam), store, band);
}

void read_control_block(FieldStore& store, const StoreBand* band) {
  read_input_file(input_file(Input::ctlblk), store, band);
}

void read_grid_metrics(FieldStore& store, const StoreBand* band) {
  read_input_file(input_file(Input::gridinit), store, band);
  read_input_file(input_file(Input::zeff), store, band);
  read_input_file(input_file(Input::hs), store, band);
}

void read_surface_files(FieldStore& store, const StoreBand* band) {
  const InputFile& sfc2 = input_file(Input::sfckiv2);
  open_input(sfc2);
  read_records(sfc2, store, band);
  // The sea-ice dump is written while "sfckiv2.dat" is still open.
  open_stream(666, "SICE_ZELBRIX.txt", "", "", at(144));
  std::deque<std::vector<unsigned char>> stitched;
  write_list(666, dump_items(store, F::sice, stitched), at(145));
  close_stream(666, at(146));
  close_stream(sfc2.unit, at(sfc2.close_stmt));
  read_input_file(input_file(Input::sfckiv), store, band);
  read_input_file(input_file(Input::qintc_2), store, band);
}

}  // namespace zb
