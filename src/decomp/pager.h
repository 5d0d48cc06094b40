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

// As the cut goes through the tasks of a tile row, the pager brings in the
// pages of the inputs' rows that the next tile row reads, a share at each
// task, in the thread that cuts (at the first task, also those of the first
// row): a whole row's at once would hold up the cut, and with it the writer,
// for as long at every row's start. Where a stretch's pages are all in
// memory already (tmpfs, or inputs the page cache holds) it maps them in one
// call, so that the cut takes no fault per 64 KiB there, each a trip into
// the kernel; any other stretch it only asks for, so that its reading from
// the files starts a tile row before the cut needs it, and its pages are
// mapped by the cut's own faults, once read. Mapping a stretch still being
// read would fault page by page, and at a grid larger than memory read the
// inputs several times over. Only one tile row ahead, so that a process
// holds the pages of the rows at hand rather than a whole input that, at a
// grid larger than memory, would be evicted again before it is used. It
// only gives advice: a page the file cannot deliver faults in the cut, with
// the read's report.
class Pager {
 public:
  // For the tiles that each task writes, in the order it writes them, and
  // the tasks in task order; both outlive the pager.
  Pager(FieldStore& store, const std::vector<const RecordEntry*>& tiles,
        const std::vector<TaskTile>& tasks);

  // The cut is at task t, the tasks taken in order.
  void at_task(std::size_t t);

 private:
  // Stretches [first, end) of the tile row that begins at task t, counted
  // over the tiles and their levels in plan order.
  void bring_in(std::size_t t, std::size_t first, std::size_t end) const;

  FieldStore& store_;
  const std::vector<const RecordEntry*>& tiles_;
  const std::vector<TaskTile>& tasks_;
  std::vector<std::size_t> row_starts_;  // the first task of each tile row, and the end
  std::size_t stretches_ = 0;            // of one tile row
  std::size_t row_ = 0;                  // the tile row the cut is on
};

}  // namespace zb
