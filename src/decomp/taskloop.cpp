// The task loop. One thread, the writing thread, creates, fills and closes
// every per-task file strictly in task order. It cuts a file's tiles into the
// record image of that file (recio's RecordImage, which frames them as every
// other record) just before it writes the image at once: the cut lands in the
// processor's caches and the write reads it back from there. The image is
// held once for the loop, the size of the largest file.
//
// A second thread, the pager (decomp/pager.h), brings in the inputs' pages of
// the next tile row of tasks while the writer works on this one, when they
// are not all in memory as the loop begins; when they are, it is not
// started. It only gives advice to the platform and never reports.
//
// The error path: every failure met in the loop (an output, a lost input
// page, memory) ends the process through the failure report from the thread
// that meets it; nothing is returned to a caller, and the pager needs no
// word of it. Where the report throws instead (the fuzz builds), the throw
// leaves the loop from the writing thread and the pager's destructor stops
// and joins it on the way out: the pager waits for nothing but the writer's
// position, which the destructor moves past the last tile row.
//
// Memory too short for the image leaves the loop writing record by record,
// each tile through a buffer of its own, as one thread without an image
// would: memory that is really short then fails with the allocation line at
// the very record where such a thread fails.
#include "decomp/taskloop.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "decomp/pager.h"
#include "decomp/task_writers.h"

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

// What every task writes: the tile records of one task in the order they are
// written, and the image room of its largest file.
struct Plan {
  Plan(const FieldStore& store, const std::vector<TaskFile>& files) {
    for (const TaskFile& f : files) {
      std::uint64_t bytes = 0;
      for (const RecordEntry& e : f.records) {
        std::uint64_t payload = 0;
        if (e.is_tile) {
          payload = tile_buffer_bytes(e.lmax);
          tiles.push_back(&e);
        }
        for (const ItemDef& it : e.items) {
          payload += static_cast<std::uint64_t>(item_elements(it, store.grid())) * 4u;
        }
        bytes += RecordImage::room(payload);
      }
      largest = std::max(largest, bytes);
    }
  }
  std::vector<const RecordEntry*> tiles;  // of one task, in the order they are written
  std::uint64_t largest = 0;              // image bytes of the largest file
};

// Task `task`'s file `f` through the image: value records copied, tile
// records cut into it; then written at once. Counts the tiles in `k`.
void write_through_image(const TaskFile& f, FieldStore& store, [[maybe_unused]] const Plan& plan,
                         const TaskTile& task, std::string_view name, RecordImage& image,
                         std::size_t& k) {
  open_stream(f.unit, name, "unformatted", "", zelbrix_site(f.open_stmt));
  std::vector<CItem> items;
  for (const RecordEntry& e : f.records) {
    if (!e.is_tile) {
      value_items(e, store, items);
      image.add(items, zelbrix_site(e.stmt));
      continue;
    }
    // The plan lists the tiles in the order the files write them.
    assert(k < plan.tiles.size() && plan.tiles[k] == &e);
    void* al = image.add_payload(tile_buffer_bytes(e.lmax), extractor_site(e.extractor));
    cut_tile(e.extractor, tile_source(store, e), task.i1, task.j1, task.n, e.lmax, al);
    ++k;
  }
  image.put(f.unit);
  close_stream(f.unit, zelbrix_site(f.close_stmt));
}

}  // namespace

void write_all_tasks(FieldStore& store, TaskRange range) {
  const std::vector<TaskFile> files = task_files(store.grid());
  const std::vector<TaskTile> tasks = task_order(store.grid(), range);
  if (tasks.empty()) return;
  const std::int32_t first = std::max(range.first, 0);
  const Plan plan(store, files);
  Pager pager(store, plan.tiles, tasks);
  RecordImage image;
  const bool imaged = image.hold(plan.largest);
  char filename[kNameBuffer];
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    const TaskTile& task = tasks[t];
    pager.at_task(t);
    std::size_t k = 0;  // the task's tiles written so far, in plan order
    for (const TaskFile& f : files) {
      fill_name(filename, task_file_name(f.stem, first + static_cast<std::int32_t>(t)));
      if (imaged) {
        write_through_image(f, store, plan, task, {filename, kNameBuffer}, image, k);
        continue;
      }
      const TileWriter tiles = [&](const RecordEntry& e, std::int32_t unit) {
        assert(k < plan.tiles.size() && plan.tiles[k] == &e);
        extract_tile(e.extractor, tile_source(store, e), task.i1, task.j1, task.n, e.lmax, unit);
        ++k;
      };
      write_task_file(f, store, {filename, kNameBuffer}, task.i1, task.j1, task.n, tiles);
    }
    // Every tile of the plan was written, once, by this task's files.
    assert(k == plan.tiles.size());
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
