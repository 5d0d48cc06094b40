// The task loop's pager: the inputs' pages of each tile row of tasks brought
// in one tile row ahead of the cut. What the cut calls per task is inline
// here.
#pragma once

#include <cstddef>
#include <vector>

#include "fields/store.h"
#include "layout/grid.h"
#include "layout/task_tables.h"

namespace zb {

inline bool same_tile_row(const TaskTile& a, const TaskTile& b) {
  return a.n == b.n && a.j1 == b.j1;
}

// As the cut reaches the first task of a tile row, the pager brings in the
// pages of the inputs' rows that the next tile row reads (at the first task,
// those of the first two), in the thread that cuts. Where a stretch's pages
// are all in memory already (tmpfs, or inputs the page cache holds) it maps
// them in one call, so that the cut takes no fault per 64 KiB there, each a
// trip into the kernel; any other stretch it only asks for, so that its
// reading from the files starts a tile row before the cut needs it, and its
// pages are mapped by the cut's own faults, once read. Mapping a stretch
// still being read would fault page by page, and at a grid larger than
// memory read the inputs several times over. Only one tile row ahead, so
// that a process holds the pages of the rows at hand rather than a whole
// input that, at a grid larger than memory, would be evicted again before it
// is used. It only gives advice: a page the file cannot deliver faults in
// the cut, with the read's report.
class Pager {
 public:
  // For the tiles that each task writes, in the order it writes them, and
  // the tasks in task order; both outlive the pager.
  Pager(FieldStore& store, const std::vector<const RecordEntry*>& tiles,
        const std::vector<TaskTile>& tasks)
      : store_(store), tiles_(tiles), tasks_(tasks) {}

  // The cut is at task t, the tasks taken in order.
  void at_task(std::size_t t) {
    if (t != 0 && same_tile_row(tasks_[t], tasks_[t - 1])) return;
    if (t == 0) bring_in(0);
    bring_in_next_row(t);
  }

 private:
  void bring_in(std::size_t t) const;
  void bring_in_next_row(std::size_t t) const;

  FieldStore& store_;
  const std::vector<const RecordEntry*>& tiles_;
  const std::vector<TaskTile>& tasks_;
};

}  // namespace zb
