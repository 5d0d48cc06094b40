// The task loop on two threads. The writing thread creates, fills and closes
// every per-task file strictly in task order, exactly as one thread would, so
// an output failure leaves the same files behind. A second thread cuts the
// tiles of the tasks that come next into tile buffers, a few tasks ahead,
// all of them in task order: the masked field therefore hands its points to
// the same tasks as before.
//
// Each tile still has a buffer of its own, obtained per call. When one cannot
// be had, the cutting thread stops there and leaves the rest of the run to
// the writing thread, which then cuts every remaining tile itself, call by
// call, holding no other buffer: memory that is short only because of the
// tiles held ahead is found again, and memory that is really short fails
// with the allocation line at the very record where one thread fails. A
// second thread that cannot be started leaves the whole loop to one thread.
#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "decomp/taskfiles.h"

namespace zb {
namespace {

// The tasks of `range`, in task order.
std::vector<TaskTile> task_order(const Grid& g, TaskRange range) {
  std::vector<TaskTile> tasks;
  for (std::int32_t t = std::max(range.first, 0); t < std::min(range.end, g.tasks()); ++t) {
    tasks.push_back(task_tile(g, t));
  }
  return tasks;
}

// Tasks whose tiles may be held at once (the one being written included).
constexpr std::size_t kAhead = 3;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

class Cutter {
 public:
  Cutter(FieldStore& store, const std::vector<TaskFile>& files,
         const std::vector<TaskTile>& tasks, std::int32_t first)
      : store_(store), tasks_(tasks), first_(static_cast<std::size_t>(first)) {
    for (const TaskFile& f : files) {
      for (const RecordEntry& e : f.records) {
        if (e.is_tile) tiles_.push_back(&e);
      }
    }
    for (auto& slot : slots_) slot.assign(tiles_.size(), nullptr);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      stop_task_ = 0;
      stop_tile_ = 0;
    }
  }
  ~Cutter() {
    if (thread_.joinable()) thread_.join();
  }
  Cutter(const Cutter&) = delete;
  Cutter& operator=(const Cutter&) = delete;

  // Waits until the tiles of task t are cut; returns how many of its first
  // tiles are ready in buffers. The writer cuts the others itself.
  std::size_t wait_for(std::size_t t) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return cut_ > t || stop_task_ != kNone; });
    if (t < stop_task_) return tiles_.size();
    return t == stop_task_ ? stop_tile_ : 0;
  }
  // The buffer of tile k of task t; the writer releases it.
  void* buffer(std::size_t t, std::size_t k) { return slots_[t % kAhead][k]; }
  // Task t is written: its buffers are released and its slot is free.
  void written(std::size_t t) {
    {
      std::lock_guard lock(mutex_);
      written_ = t + 1;
    }
    changed_.notify_all();
  }

 private:
  void run() {
    for (std::size_t t = 0; t < tasks_.size(); ++t) {
      {
        // While the writer catches up, the pages of the next row of tasks
        // are touched: see warm_next.
        std::unique_lock lock(mutex_);
        while (t >= written_ + kAhead) {
          lock.unlock();
          const bool warmed = warm_next(t);
          lock.lock();
          if (!warmed && t >= written_ + kAhead) changed_.wait(lock);
        }
      }
      const TaskTile& task = tasks_[t];
      std::vector<void*>& slot = slots_[t % kAhead];
      for (std::size_t k = 0; k < tiles_.size(); ++k) {
        const RecordEntry& e = *tiles_[k];
        void* al = acquire_tile_buffer(e.levels);
        if (al == nullptr) {
          stop(t, k);
          return;
        }
        cut_tile(e.extractor, tile_source(store_, e), task.i1, task.j1, task.n, e.levels, al);
        slot[k] = al;
      }
      {
        std::lock_guard lock(mutex_);
        cut_ = t + 1;
      }
      changed_.notify_all();
    }
  }
  // The tasks of one row of tiles share the pages they cut from, and the
  // first access to a page of a mapping is what costs on virtual machines
  // that shadow the page tables: the first task of each row would pay for
  // all ten while the writer waits. Instead the pages of the row after the
  // one being cut are touched, a level of a field at a time, whenever the
  // cutter is ahead. False when that row is done.
  // Rows are counted in task numbers: a range need not begin with a row.
  bool warm_next(std::size_t t) {
    const std::size_t row = (first_ + t) / per_row_ + 1;
    if (warm_row_ != row) {
      warm_row_ = row;
      warm_tile_ = 0;
      warm_level_ = 0;
    }
    const std::size_t next = row * per_row_ - first_;
    if (next >= tasks_.size() || warm_tile_ == tiles_.size()) return false;
    const TaskTile& first = tasks_[next];
    const RecordEntry& e = *tiles_[warm_tile_];
    warm_tile_rows(tile_source(store_, e), first.j1, first.n, warm_level_);
    if (++warm_level_ == e.levels) {
      ++warm_tile_;
      warm_level_ = 0;
    }
    return true;
  }

  // Task t is cut up to tile k; the writer takes over from there.
  void stop(std::size_t t, std::size_t k) {
    {
      std::lock_guard lock(mutex_);
      stop_task_ = t;
      stop_tile_ = k;
    }
    changed_.notify_all();
  }

  FieldStore& store_;
  const std::vector<TaskTile>& tasks_;
  const std::size_t first_;  // task number of tasks_[0]
  std::vector<const RecordEntry*> tiles_;
  std::vector<void*> slots_[kAhead];
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t cut_ = 0;      // tasks whose tiles are all cut
  std::size_t written_ = 0;  // tasks the writer has finished
  std::size_t stop_task_ = kNone, stop_tile_ = 0;
  const std::size_t per_row_ = static_cast<std::size_t>(store_.grid().ixm);
  std::size_t warm_row_ = 0, warm_tile_ = 0;
  std::int32_t warm_level_ = 0;
  std::thread thread_;
};

}  // namespace

void write_all_tasks(FieldStore& store, TaskRange range) {
  // Tile buffers come and go by the hundred thousand, between two threads:
  // their memory stays in the process instead of going back to the system
  // after each task only to be faulted in afresh for the next.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  const std::vector<TaskFile> files = task_files(store.grid());
  const std::vector<TaskTile> tasks = task_order(store.grid(), range);
  if (tasks.empty()) return;
  const std::int32_t first = std::max(range.first, 0);
  Cutter cutter(store, files, tasks, first);
  char filename[kNameBuffer];
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    const TaskTile& task = tasks[t];
    const std::size_t ready = cutter.wait_for(t);
    std::size_t k = 0;
    const TileWriter tiles = [&](const RecordEntry& e, std::int32_t unit) {
      if (k < ready) {
        void* al = cutter.buffer(t, k);
        put_tile(e.extractor, al, e.levels, unit);
        release_tile_buffer(al);
      } else {
        extract_tile(e.extractor, tile_source(store, e), task.i1, task.j1, task.n, e.levels, unit);
      }
      ++k;
    };
    const std::string ftag = format_integer(first + static_cast<std::int32_t>(t), 4, 4);
    for (const TaskFile& f : files) {
      fill_name(filename, f.stem, ftag);
      write_task_file(f, store, {filename, kNameBuffer}, task.i1, task.j1, task.n, tiles);
    }
    cutter.written(t);
  }
}

void keep_changed_fields_private(FieldStore& store) {
  for (const TaskFile& f : task_files(store.grid())) {
    for (const RecordEntry& e : f.records) {
      if (e.is_tile && changes_field(e.extractor)) store.keep_private(e.field);
    }
  }
}

}  // namespace zb
