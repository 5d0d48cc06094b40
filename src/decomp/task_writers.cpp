#include "decomp/task_writers.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace zb {

void fill_name(char* buf, std::string_view name) {
  // The tool's names are a stem and a task number, far shorter than the
  // buffer; a longer one would be a fault of the tables, never copied past
  // the buffer's end.
  assert(name.size() <= kNameBuffer);
  std::memset(buf, ' ', kNameBuffer);
  std::memcpy(buf, name.data(), std::min(name.size(), kNameBuffer));
}

FieldRows tile_source(FieldStore& store, const RecordEntry& e) {
  return field_rows(store, e.field, e.slice);
}

void value_items(const RecordEntry& e, FieldStore& store, std::vector<CItem>& items) {
  items.clear();
  for (const ItemDef& it : e.items) {
    items.push_back(CItem{item_source(it, store),
                          static_cast<std::uint64_t>(item_elements(it, store.grid())) * 4u});
  }
}

void write_task_file(const TaskFile& f, FieldStore& store, std::string_view name, std::int32_t i1,
                     std::int32_t j1, std::int32_t n, const TileWriter& tiles) {
  open_stream(f.unit, name, "unformatted", "", at(f.open_stmt));
  std::vector<CItem> items;
  for (const RecordEntry& e : f.records) {
    if (!e.is_tile) {
      value_items(e, store, items);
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
  band.rows.assign(static_cast<std::size_t>(g.nm), StoreBand::Rows{1, 0});
  for (std::int32_t t = std::max(tasks.first, 0); t < std::min(tasks.end, g.tasks()); ++t) {
    const TaskTile o = task_tile(g, t);
    StoreBand::Rows& r = band.rows[static_cast<std::size_t>(o.n - 1)];
    // The block's rows j1 .. j1 + jlm + 1: own rows and ring.
    const std::int32_t last = o.j1 + g.jlm + 1;
    r = r.first > r.last ? StoreBand::Rows{o.j1, last}
                         : StoreBand::Rows{std::min(r.first, o.j1), std::max(r.last, last)};
  }
  for (const TaskFile& f : task_files(g)) {
    for (const RecordEntry& e : f.records) {
      if (e.is_tile) band.fill[static_cast<int>(e.field)] = StoreBand::Fill::rows;
      for (const ItemDef& it : e.items) {
        if (it.source != Source::Field) continue;
        band.fill[static_cast<int>(it.field)] = StoreBand::Fill::whole;
      }
    }
  }
  return band;
}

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
        const std::int32_t hi = std::min(o.j1 + g.jlm, r.last);
        for (std::int64_t l = 0; l < e.levels; ++l) {
          for (std::int32_t j = lo; j <= hi; ++j) {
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
  fill_name(filename, f.stem);
  write_task_file(f, store, {filename, kNameBuffer}, 0, 0, 1);
}

}  // namespace zb
