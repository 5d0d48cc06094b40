// The task loop on two threads and a helper. The writing thread creates,
// fills and closes every per-task file strictly in task order, exactly as one
// thread would, so an output failure leaves the same files behind; it does
// nothing else. A second thread, the cutter, does everything that no one
// watching the directory can see, ahead of it: it cuts the tiles of the tasks
// that come next, and the records of every file are framed once, before the
// first task, so that a file reaches the platform as one gathered write of
// its records.
//
// The cutter takes the tasks of a tile row together: each row of a field is
// read once for all of them, instead of once per task (the tiles of one row
// of tasks lie side by side in the same rows). It cuts them in task order,
// row by row, so the masked field hands its points to the same tasks as
// before. What it holds ahead is bounded in bytes, whatever the number of
// tasks in a tile row: a row of tasks too large for the bound is taken in
// several groups, and the cutter waits for the writer to release the
// buffers of written tasks before it takes more.
//
// A third thread, the pager (decomp/pager.h), brings in the inputs' pages
// one tile row ahead of the cutter, so that the cutter cuts from pages
// already mapped. The buffers held ahead are counted by the tile pool
// (decomp/tile_pool.h).
//
// Each tile still has a buffer of its own. When one cannot be had, the
// cutter stops there and leaves the rest of the run to the writing thread,
// which then cuts every remaining tile itself, call by call, holding no other
// buffer than the masked tiles the cutter already took (their points are
// handed out and cannot be cut again): memory that is short only because of
// the tiles held ahead is found again, and memory that is really short fails
// with the allocation line at the very record where one thread fails. A
// second thread that cannot be started leaves the whole loop to one thread.
#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "decomp/pager.h"
#include "decomp/task_writers.h"
#include "decomp/tile_pool.h"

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

// One file's records as the bytes of one write: the framing words and the
// value records are the same for every task; the pieces listed in `tiles`
// are the task's tile blocks, filled in per task.
struct FramedFile {
  bool framed = true;  // false when a record needs more than one piece
  std::vector<CItem> bytes;
  std::vector<std::pair<std::size_t, std::size_t>> tiles;  // (piece, tile of the task)
  std::vector<FramedRecord> records;
};

// What every task writes, laid out once: its tile records in file order, and
// each file framed.
struct Plan {
  Plan(FieldStore& store, const std::vector<TaskFile>& files) {
    for (const TaskFile& f : files) {
      FramedFile& ff = framed.emplace_back();
      std::uint64_t end = 0;
      for (const RecordEntry& e : f.records) {
        std::uint64_t payload = 0;
        for (const ItemDef& it : e.items) {
          payload += static_cast<std::uint64_t>(item_elements(it, store.grid())) * 4u;
        }
        if (e.is_tile) payload = tile_buffer_bytes(e.levels);
        const std::uint32_t& word = words.emplace_back(leading_word(payload, false));
        ff.bytes.push_back({&word, 4});
        if (e.is_tile) {
          ff.tiles.emplace_back(ff.bytes.size(), tiles.size());
          ff.bytes.push_back({nullptr, payload});
          tiles.push_back(&e);
          task_bytes += payload;
        }
        for (const ItemDef& it : e.items) {
          ff.bytes.push_back({item_source(it, store),
                              static_cast<std::uint64_t>(item_elements(it, store.grid())) * 4u});
        }
        ff.bytes.push_back({&word, 4});
        const Site site = e.is_tile ? extractor_site(e.extractor) : at(e.stmt);
        if (payload > kMaxPiece) ff.framed = false;
        end += payload + 8;
        ff.records.push_back({end, site});
      }
    }
  }
  std::vector<const RecordEntry*> tiles;  // of one task, in the order they are written
  std::vector<FramedFile> framed;         // per file
  std::deque<std::uint32_t> words;        // framing words, in place for the whole loop
  std::uint64_t task_bytes = 0;           // tile bytes of one task
};

class Cutter {
 public:
  Cutter(FieldStore& store, const Plan& plan, const std::vector<TaskTile>& tasks)
      : store_(store),
        plan_(plan),
        tasks_(tasks),
        pool_(plan.tiles),
        pager_(store, plan.tiles, tasks) {
    // The longer the stretch of a row the cutter takes at once, the cheaper
    // the cut: a whole row of tasks reads each row of a field from end to
    // end. But a group that takes the whole bound is cut only as the one
    // before it is released, and the writer then waits for the last tiles
    // of every group; room for two more tasks lets the cutter start on the
    // next group while the writer is still on this one.
    const std::uint64_t fit = kHeldBytes / std::max<std::uint64_t>(plan.task_bytes, 1);
    group_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        fit > 2 ? fit - 2 : 1, 1, static_cast<std::uint64_t>(store.grid().ixm)));
    // A group being written and the next one being cut.
    ring_ = 2 * group_;
    slots_.assign(ring_, std::vector<void*>(plan.tiles.size(), nullptr));
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      stopped_ = true;
    }
  }
  ~Cutter() {
    if (thread_.joinable()) thread_.join();
    release_spares();
  }
  Cutter(const Cutter&) = delete;
  Cutter& operator=(const Cutter&) = delete;

  // Waits until task t is cut, or the cutter has stopped before it. Returns
  // its tile buffers, in the order of the plan: nullptr for a tile that the
  // writer cuts itself. They are the writer's until it calls written().
  std::vector<void*>& wait_for(std::size_t t) {
    std::unique_lock lock(mutex_);
    assert(t == written_ && t < tasks_.size());  // the writer takes the tasks in order
    changed_.wait(lock, [&] { return cut_ > t || stopped_; });
    // The ring bound: the cutter is never more than the ring ahead of the
    // writer, so slot t % ring_ still holds task t and no later one.
    assert(cut_ <= t + ring_);
    return slots_[t % ring_];
  }
  // Task t is written: its buffers `al` go back to the cutter for the tasks
  // to come (and are freed when the loop ends), or, once the cutter has
  // stopped, are freed at once.
  void written(std::size_t t, std::vector<void*>& al) {
    {
      std::lock_guard lock(mutex_);
      assert(t == written_ && &al == &slots_[t % ring_]);
      for (std::size_t k = 0; k < al.size(); ++k) {
        if (al[k] == nullptr) continue;
        pool_.give_back(al[k], plan_.tiles[k]->levels, !stopped_);
        al[k] = nullptr;
      }
      written_ = t + 1;
    }
    changed_.notify_all();
  }

 private:
  // The cutter's thread: group after group, each read ahead, given room,
  // cut tile by tile and handed to the writer.
  void run() {
    std::vector<std::int32_t> imin;
    std::vector<void*> al;
    for (std::size_t t = 0; t < tasks_.size();) {
      const std::size_t end = group_end(t);
      pager_.at_task(t);
      imin.clear();
      for (std::size_t x = t; x < end; ++x) imin.push_back(tasks_[x].i1);
      wait_for_ring(end);
      for (std::size_t k = 0; k < plan_.tiles.size(); ++k) {
        if (!cut_tile_of_group(k, t, end, imin, al)) return;
      }
      {
        std::lock_guard lock(mutex_);
        cut_ = end;
      }
      changed_.notify_all();
      t = end;
    }
  }

  // The end of the group that begins at task t: one tile row, or as much of
  // it as fits.
  std::size_t group_end(std::size_t t) const {
    std::size_t end = t + 1;
    while (end < tasks_.size() && end - t < group_ && same_tile_row(tasks_[end], tasks_[t])) {
      ++end;
    }
    return end;
  }

  // Waits until the slots of the tasks before `end` are free in the ring.
  void wait_for_ring(std::size_t end) {
    std::unique_lock lock(mutex_);
    assert(end - cut_ <= group_ && group_ <= ring_ / 2);
    changed_.wait(lock, [&] { return end - written_ <= ring_; });
  }

  // Tile k of the tasks t ... end - 1 (block columns `imin`) into buffers of
  // their own, in their slots. False when a buffer cannot be had: the
  // cutter has stopped.
  bool cut_tile_of_group(std::size_t k, std::size_t t, std::size_t end,
                         const std::vector<std::int32_t>& imin, std::vector<void*>& al) {
    const RecordEntry& e = *plan_.tiles[k];
    const std::size_t count = end - t;
    const std::uint64_t need = count * tile_buffer_bytes(e.levels);
    al.assign(count, nullptr);
    {
      // Within the bound, or alone: once every earlier task is written,
      // a group larger than the bound goes on all the same.
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return pool_.fits(need) || written_ >= t; });
      pool_.take(e.levels, need, al);
    }
    for (std::size_t x = 0; x < count; ++x) {
      if (al[x] == nullptr) al[x] = acquire_tile_buffer(e.levels);
      if (al[x] == nullptr) {
        for (void* p : al) release_tile_buffer(p);
        stop(t, end, k, need);
        return false;
      }
    }
    cut_tiles(e.extractor, tile_source(store_, e), imin.data(), static_cast<std::int32_t>(count),
              tasks_[t].j1, tasks_[t].n, e.levels, al.data());
    for (std::size_t x = 0; x < count; ++x) {
      // The slot hand-over: the writer emptied the slot when it wrote the
      // task that held it a ring before, so no buffer is ever overwritten.
      assert(slots_[(t + x) % ring_][k] == nullptr);
      slots_[(t + x) % ring_][k] = al[x];
    }
    return true;
  }

  // No buffer for tile k of the tasks t ... end - 1: the writer cuts from
  // there on. Of their tiles cut so far only the masked ones are kept; the
  // others the writer cuts again, one at a time, as one thread would.
  void stop(std::size_t t, std::size_t end, std::size_t k, std::uint64_t need) {
    std::uint64_t freed = need;
    for (std::size_t x = t; x < end; ++x) {
      std::vector<void*>& slot = slots_[x % ring_];
      for (std::size_t kk = 0; kk < k; ++kk) {
        const RecordEntry& e = *plan_.tiles[kk];
        if (changes_field(e.extractor)) continue;
        release_tile_buffer(slot[kk]);
        slot[kk] = nullptr;
        freed += tile_buffer_bytes(e.levels);
      }
    }
    {
      std::lock_guard lock(mutex_);
      pool_.forget(freed);
      stopped_ = true;
    }
    changed_.notify_all();
    release_spares();
  }

  void release_spares() {
    std::lock_guard lock(mutex_);
    pool_.release_spares();
  }

  FieldStore& store_;
  const Plan& plan_;
  const std::vector<TaskTile>& tasks_;
  std::size_t group_ = 1;                  // tasks cut together, at most a tile row
  std::size_t ring_ = 2;                   // tasks whose buffers may be held at once
  std::vector<std::vector<void*>> slots_;  // of task t at t % ring_
  TilePool pool_;                          // guarded by mutex_
  Pager pager_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t cut_ = 0;      // tasks whose tiles are all cut
  std::size_t written_ = 0;  // tasks the writer has finished
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

void write_all_tasks(FieldStore& store, TaskRange range) {
  const std::vector<TaskFile> files = task_files(store.grid());
  const std::vector<TaskTile> tasks = task_order(store.grid(), range);
  if (tasks.empty()) return;
  const std::int32_t first = std::max(range.first, 0);
  const Plan plan(store, files);
  Cutter cutter(store, plan, tasks);
  char filename[kNameBuffer];
  std::vector<CItem> bytes;
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    const TaskTile& task = tasks[t];
    std::vector<void*>& al = cutter.wait_for(t);
    std::size_t k = 0;
    const TileWriter tiles = [&](const RecordEntry& e, std::int32_t unit) {
      if (al[k] != nullptr) {
        put_tile(e.extractor, al[k], e.levels, unit);
      } else {
        extract_tile(e.extractor, tile_source(store, e), task.i1, task.j1, task.n, e.levels, unit);
      }
      ++k;
    };
    for (std::size_t fi = 0; fi < files.size(); ++fi) {
      const TaskFile& f = files[fi];
      const FramedFile& ff = plan.framed[fi];
      fill_name(filename, task_file_name(f.stem, first + static_cast<std::int32_t>(t)));
      const bool whole =
          ff.framed && std::all_of(ff.tiles.begin(), ff.tiles.end(),
                                   [&](const auto& p) { return al[p.second] != nullptr; });
      if (!whole) {
        write_task_file(f, store, {filename, kNameBuffer}, task.i1, task.j1, task.n, tiles);
        continue;
      }
      bytes.assign(ff.bytes.begin(), ff.bytes.end());
      for (const auto& [piece, tile] : ff.tiles) bytes[piece].addr = al[tile];
      k += ff.tiles.size();
      open_stream(f.unit, {filename, kNameBuffer}, "unformatted", "", at(f.open_stmt));
      put_framed(f.unit, bytes, ff.records);
      close_stream(f.unit, at(f.close_stmt));
    }
    cutter.written(t, al);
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
