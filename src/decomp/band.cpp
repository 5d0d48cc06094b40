#include "decomp/band.h"

#include <algorithm>
#include <vector>

#include "decomp/extract.h"
#include "layout/masked.h"

namespace zb {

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
  if (first <= 0) return;  // the first process: nothing handed out before it
  const Grid& g = store.grid();
  const std::int64_t row = g.im + 2;
  const std::int64_t face = row * (g.jm + 2);
  // An own point has been handed out once the task that holds it first
  // has run: a matter of geometry, the same for every masked array.
  const std::vector<std::int32_t> holder = first_holders(g, /*own_only=*/true);
  for (const TaskFile& f : task_files(g)) {
    for (const RecordEntry& e : f.records) {
      if (!e.is_tile || !changes_field(e.extractor)) continue;
      auto* a = static_cast<word32*>(store.data(e.field)) + e.slice * g.h();
      for (std::int32_t n = 1; n <= g.nm; ++n) {
        const StoreBand::Rows r = band.rows[static_cast<std::size_t>(n - 1)];
        for (std::int32_t j = r.first; j <= r.last; ++j) {
          const std::int64_t at = face * (n - 1) + row * j;
          for (std::int64_t i = 0; i < row; ++i) {
            const std::int32_t t = holder[static_cast<std::size_t>(at + i)];
            if (t < 0 || t >= first) continue;
            for (std::int64_t l = 0; l < e.lmax; ++l) clear_handed_out(a + g.h() * l + at + i, 1);
          }
        }
      }
    }
  }
}

}  // namespace zb
