// The task loop's pager: a thread that brings in the inputs' pages one tile
// row of tasks ahead of the writing thread, so that the writer cuts from pages
// already mapped. What the writer calls per task is inline here.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "fields/store.h"
#include "layout/grid.h"
#include "layout/task_tables.h"

namespace zb {

inline bool same_tile_row(const TaskTile& a, const TaskTile& b) {
  return a.n == b.n && a.j1 == b.j1;
}

// The pager's thread brings in the pages of the inputs' rows that each tile
// row of tasks reads, one tile row ahead of the writer: it starts their
// reading from the files, so that the writer seldom waits for the disk, and
// maps the ranges whose pages are all in memory already, so that the writer
// takes no faults there. Mapping the pages is work of its own (the page
// tables of 2 GB at the production grid), which this thread then does while
// the writer writes; the pages of a range it could only ask for are mapped
// by the writer's own faults, once read. It runs no more than one tile row
// ahead, so that a process holds the pages of the rows at hand rather than a
// whole input that, at a grid larger than memory, would be evicted again
// before it is used. It only asks for pages: a page the file cannot deliver
// faults in the thread that touches it, with its report.
//
// The thread is started only when the inputs' pages that this process's
// tasks read are not all in memory (a cold disk, or a grid larger than
// memory), as a sample of them tells once, before the loop. Where they are
// (tmpfs, or inputs the page cache holds) there is nothing to read ahead,
// and the pager's mapping beside the writer cost more of the machine than
// the writer's own faults. There the writing thread maps them all itself,
// in a few calls before the loop: a fault per 64 KiB of inputs, each a trip
// into the kernel, cost about 6 % of the loop at the production grid.
class Pager {
 public:
  // For the tiles that each task writes, in the order it writes them, and
  // the tasks in task order; both outlive the pager.
  Pager(FieldStore& store, const std::vector<const RecordEntry*>& tiles,
        const std::vector<TaskTile>& tasks);
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  // The writer is at task t: from the first task of a tile row on, the
  // pager may bring in the next one.
  void at_task(std::size_t t) {
    if (t == 0 || same_tile_row(tasks_[t], tasks_[t - 1])) return;
    {
      std::lock_guard lock(mutex_);
      ++writer_row_;
    }
    changed_.notify_all();
  }

 private:
  void run();
  template <class Fn>
  void each_stretch(std::size_t t, Fn&& fn) const;
  void bring_in(std::size_t t) const;
  void map_all() const;
  bool rows_in_memory() const;

  FieldStore& store_;
  const std::vector<const RecordEntry*>& tiles_;
  const std::vector<TaskTile>& tasks_;
  std::vector<std::size_t> row_starts_;  // the first task of each tile row
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t writer_row_ = 0;  // the tile row the writer is on
  std::thread thread_;
};

}  // namespace zb
