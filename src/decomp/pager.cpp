// The pager's stretches: the rows that a tile row of tasks reads.
#include "decomp/pager.h"

#include <cstdint>

#include "decomp/task_writers.h"
#include "recio/mapped.h"

namespace zb {

// The rows that the tile row of task t reads, of every tile's field on all
// its levels: whole rows, the tile row's tasks lie side by side in them.
void Pager::bring_in(std::size_t t) const {
  const TaskTile& task = tasks_[t];
  const std::int64_t rows = store_.grid().jlm + 2;
  for (const RecordEntry* e : tiles_) {
    const FieldRows a = tile_source(store_, *e);
    for (std::int64_t l = 0; l < e->lmax; ++l) {
      const std::int64_t row = (l * a.nm + (task.n - 1)) * a.face_rows + task.j1;
      const std::uint64_t from = a.first + static_cast<std::uint64_t>(row) * a.row_bytes;
      a.view->each_stretch(from, static_cast<std::uint64_t>(rows) * a.row_bytes,
                           [](const unsigned char* p, std::uint64_t k) { bring_in_pages(p, k); });
    }
  }
}

void Pager::bring_in_next_row(std::size_t t) const {
  for (std::size_t u = t + 1; u < tasks_.size(); ++u) {
    if (!same_tile_row(tasks_[u], tasks_[t])) {
      bring_in(u);
      return;
    }
  }
}

}  // namespace zb
