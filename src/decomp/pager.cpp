// The pager's stretches: the rows that a tile row of tasks reads.
#include "decomp/pager.h"

#include <cassert>
#include <cstdint>

#include "decomp/task_writers.h"
#include "recio/mapped.h"

namespace zb {

Pager::Pager(FieldStore& store, const std::vector<const RecordEntry*>& tiles,
             const std::vector<TaskTile>& tasks)
    : store_(store), tiles_(tiles), tasks_(tasks) {
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    if (t == 0 || !same_tile_row(tasks[t], tasks[t - 1])) row_starts_.push_back(t);
  }
  row_starts_.push_back(tasks.size());
  for (const RecordEntry* e : tiles) stretches_ += static_cast<std::size_t>(e->lmax);
}

void Pager::at_task(std::size_t t) {
  if (t == 0) bring_in(0, 0, stretches_);
  while (row_starts_[row_ + 1] <= t) ++row_;
  assert(row_starts_[row_] <= t && t < row_starts_[row_ + 1]);
  if (row_ + 2 >= row_starts_.size()) return;  // the last tile row
  // Task t's share of the next row: as many stretches for each task of
  // this row.
  const std::size_t tasks = row_starts_[row_ + 1] - row_starts_[row_];
  const std::size_t at = t - row_starts_[row_];
  bring_in(row_starts_[row_ + 1], stretches_ * at / tasks, stretches_ * (at + 1) / tasks);
}

// The rows that the tile row of task t reads, of every tile's field on all
// its levels: whole rows, the tile row's tasks lie side by side in them.
void Pager::bring_in(std::size_t t, std::size_t first, std::size_t end) const {
  const TaskTile& task = tasks_[t];
  const std::int64_t rows = store_.grid().jlm + 2;
  std::size_t k = 0;  // the stretch
  for (const RecordEntry* e : tiles_) {
    const FieldRows a = tile_source(store_, *e);
    for (std::int64_t l = 0; l < e->lmax; ++l, ++k) {
      if (k < first || k >= end) continue;
      const std::int64_t row = (l * a.nm + (task.n - 1)) * a.face_rows + task.j1;
      const std::uint64_t from = a.first + static_cast<std::uint64_t>(row) * a.row_bytes;
      a.view->each_stretch(from, static_cast<std::uint64_t>(rows) * a.row_bytes,
                           [](const unsigned char* p, std::uint64_t n) { bring_in_pages(p, n); });
    }
  }
}

}  // namespace zb
