// The pager's thread, started and stopped once per task loop; it brings in
// one tile row of pages at a time, in this file alone.
#include "decomp/pager.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "decomp/task_writers.h"
#include "recio/mapped.h"

namespace zb {

Pager::Pager(FieldStore& store, const std::vector<const RecordEntry*>& tiles,
             const std::vector<TaskTile>& tasks)
    : store_(store), tiles_(tiles), tasks_(tasks) {
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    if (t == 0 || !same_tile_row(tasks[t], tasks[t - 1])) row_starts_.push_back(t);
  }
  if (rows_in_memory()) {
    map_all();
    return;
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Without the pager the writer takes its pages itself.
  }
}

Pager::~Pager() {
  {
    std::lock_guard lock(mutex_);
    writer_row_ = row_starts_.size();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Pager::run() {
  for (std::size_t r = 0; r < row_starts_.size(); ++r) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return writer_row_ + 1 >= r; });
      if (writer_row_ >= row_starts_.size()) return;
    }
    bring_in(row_starts_[r]);
  }
}

// The rows that the tile row of task t reads, of every tile's field on all
// its levels: whole rows, the tile row's tasks lie side by side in them.
// `fn(a, from, bytes)` for each such stretch of array `a`, all of the same
// length.
template <class Fn>
void Pager::each_stretch(std::size_t t, Fn&& fn) const {
  const TaskTile& task = tasks_[t];
  const std::int64_t rows = store_.grid().jlm + 2;
  for (const RecordEntry* e : tiles_) {
    const FieldRows a = tile_source(store_, *e);
    for (std::int64_t l = 0; l < e->lmax; ++l) {
      const std::int64_t row = (l * a.nm + (task.n - 1)) * a.face_rows + task.j1;
      const std::uint64_t from = a.first + static_cast<std::uint64_t>(row) * a.row_bytes;
      fn(a, from, static_cast<std::uint64_t>(rows) * a.row_bytes);
    }
  }
}

void Pager::map_all() const {
  std::vector<const Segmented*> done;
  for (const RecordEntry* e : tiles_) {
    const Segmented* v = tile_source(store_, *e).view;
    if (std::find(done.begin(), done.end(), v) != done.end()) continue;
    done.push_back(v);
    v->each_stretch(0, v->bytes(),
                    [](const unsigned char* p, std::uint64_t k) { bring_in_pages(p, k); });
  }
}

void Pager::bring_in(std::size_t t) const {
  each_stretch(t, [](const FieldRows& a, std::uint64_t from, std::uint64_t n) {
    a.view->each_stretch(from, n,
                         [](const unsigned char* p, std::uint64_t k) { bring_in_pages(p, k); });
  });
}

// Pages spread evenly over all the stretches the loop reads stand for them
// all: a few thousand questions, whatever the size of the inputs, so that
// the answer costs little beside the loop even at a grid larger than memory.
// One page not in memory is enough to start the pager.
bool Pager::rows_in_memory() const {
  constexpr std::uint64_t kSamples = 4093;
  std::uint64_t total = 0;
  for (const std::size_t t : row_starts_) {
    each_stretch(t, [&](const FieldRows&, std::uint64_t, std::uint64_t n) { total += n; });
  }
  if (total == 0) return true;
  const std::uint64_t samples = std::min<std::uint64_t>(kSamples, total);
  std::uint64_t s = 0;     // the next sample
  std::uint64_t seen = 0;  // bytes of the stretches before this one
  bool all = true;
  for (const std::size_t t : row_starts_) {
    each_stretch(t, [&](const FieldRows& a, std::uint64_t from, std::uint64_t n) {
      // Sample s lies at byte s * total / samples of all the stretches.
      for (; all && s < samples; ++s) {
        const std::uint64_t at = s * (total / samples) + s * (total % samples) / samples;
        if (at >= seen + n) break;
        a.view->each_stretch(from + (at - seen), 1, [&](const unsigned char* p, std::uint64_t) {
          all = all && page_in_memory(p);
        });
      }
      seen += n;
    });
    if (!all) return false;
  }
  return all;
}

}  // namespace zb
