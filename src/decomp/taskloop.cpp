// The task loop. One thread, the writing thread, creates, writes and closes
// every per-task file strictly in task order, and does nothing else. Each
// file reaches it as a record image (recio's RecordImage, which frames its
// records, tile records included, as every other record): the value records
// copied in, the tiles cut into their places. A second thread, the cutter,
// lays out those images in the same order, never more than one task ahead
// of the writer (an image for each file of a task): the writer's copy into
// the page cache then reads an image cut a moment before, still in the
// processor's caches, while the cutter works on the next. Nothing the cutter
// does can be seen in the directory. As it reaches each tile row of tasks,
// the cutter also brings in the inputs' pages of the next (decomp/pager.h).
//
// The error path: every failure met in the loop ends the process through the
// failure report from the thread that meets it, and nothing is returned to a
// caller. The writer meets the outputs' failures; the cutter only reads the
// store and copies, and meets nothing but a lost input page, whose report
// the fault handler makes. Where the report throws instead (the fuzz
// builds), the throw leaves the loop from the writing thread, and the
// cutter's destructor stops and joins it on the way out: the cutter waits
// for nothing but the writer's position, which the destructor moves past
// the end.
//
// Memory too short for the images, a process that may run on one processor
// alone, or a cutter thread that cannot be started, leaves the writing
// thread to cut each file into an image itself just before writing it;
// memory too short for one image leaves it writing record by record, each
// tile through a buffer of its own, which fails with the allocation line at
// the very record where one thread without an image fails.
#include "decomp/taskloop.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "decomp/pager.h"
#include "decomp/task_writers.h"
#include "recio/processors.h"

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
// written, and the image room of each file.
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
      file_bytes.push_back(bytes);
      largest = std::max(largest, bytes);
    }
  }
  std::vector<const RecordEntry*> tiles;  // of one task, in the order they are written
  std::vector<std::uint64_t> file_bytes;  // image bytes of each file
  std::uint64_t largest = 0;              // of the largest file
};

// Task `task`'s file `f` laid out in `image`: value records copied, tile
// records cut into it. Counts the task's tiles in `k`, against the plan.
void cut_file(const TaskFile& f, FieldStore& store, [[maybe_unused]] const Plan& plan,
              const TaskTile& task, RecordImage& image, std::vector<CItem>& items, std::size_t& k) {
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
}

// The file written from its image, which put() empties.
void write_image(const TaskFile& f, std::string_view name, RecordImage& image) {
  open_stream(f.unit, name, "unformatted", "", zelbrix_site(f.open_stmt));
  image.put(f.unit);
  close_stream(f.unit, zelbrix_site(f.close_stmt));
}

// The cutter's thread: every file's image in the loop's order (step s is
// file s % files of task s / files), into the images in turn (image f holds
// file f), never more of them ahead than there are images. Started only
// with an image for each file.
class Cutter {
 public:
  Cutter(FieldStore& store, const Plan& plan, const std::vector<TaskFile>& files,
         const std::vector<TaskTile>& tasks, Pager& pager, std::span<RecordImage> images)
      : store_(store),
        plan_(plan),
        files_(files),
        tasks_(tasks),
        pager_(pager),
        images_(images),
        steps_(files.size() * tasks.size()) {
    if (images.size() != files.size() || images.size() < 2) return;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // The writing thread then cuts every file itself.
    }
  }
  ~Cutter() {
    {
      std::lock_guard lock(mutex_);
      written_ = steps_;
    }
    cutter_wakes_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  Cutter(const Cutter&) = delete;
  Cutter& operator=(const Cutter&) = delete;

  bool started() const { return thread_.joinable(); }

  // The image of step s, once cut; the writer's until it calls written(s).
  RecordImage& wait_for(std::size_t s) {
    std::unique_lock lock(mutex_);
    assert(s == written_);  // the writer takes the steps in order
    if (cut_ <= s) {
      writer_waits_ = true;
      writer_wakes_.wait(lock, [&] { return cut_ > s; });
      writer_waits_ = false;
    }
    return images_[s % images_.size()];
  }
  // Step s is written and its image empty: the cutter may fill it again.
  void written(std::size_t s) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      assert(s == written_);
      written_ = s + 1;
      wake = written_ >= cutter_wants_;
    }
    if (wake) cutter_wakes_.notify_one();
  }

 private:
  // Each side wakes the other only when it waits, and the cutter, once it
  // has filled every image, waits until half of them are free again: a
  // wake-up is a trip into the kernel for both threads.
  void run() {
    const std::size_t ahead = images_.size();
    const std::size_t refill = std::max<std::size_t>(ahead / 2, 1);
    std::vector<CItem> items;
    std::size_t s = 0;
    for (std::size_t t = 0; t < tasks_.size(); ++t) {
      pager_.at_task(t);
      std::size_t k = 0;  // the task's tiles cut so far, in plan order
      for (const TaskFile& f : files_) {
        {
          std::unique_lock lock(mutex_);
          if (s >= written_ + ahead) {
            cutter_wants_ = s + refill - ahead;
            cutter_wakes_.wait(lock, [&] { return written_ >= cutter_wants_; });
            cutter_wants_ = steps_ + 1;
          }
          if (written_ >= steps_) return;  // the loop is left early
        }
        // The image the writer emptied when it wrote step s - ahead, or a
        // fresh one: no image is ever filled while the writer reads it.
        cut_file(f, store_, plan_, tasks_[t], images_[s % ahead], items, k);
        bool wake = false;
        {
          std::lock_guard lock(mutex_);
          cut_ = ++s;
          wake = writer_waits_;
        }
        if (wake) writer_wakes_.notify_one();
      }
      // Every tile of the plan was cut, once, for this task's files.
      assert(k == plan_.tiles.size());
    }
  }

  FieldStore& store_;
  const Plan& plan_;
  const std::vector<TaskFile>& files_;
  const std::vector<TaskTile>& tasks_;
  Pager& pager_;
  std::span<RecordImage> images_;
  const std::size_t steps_;  // every file of every task
  std::mutex mutex_;
  std::condition_variable writer_wakes_, cutter_wakes_;
  std::size_t cut_ = 0;      // steps whose images are cut
  std::size_t written_ = 0;  // steps the writer has finished
  bool writer_waits_ = false;
  std::size_t cutter_wants_ = steps_ + 1;  // the cutter waits for this many written
  std::thread thread_;
};

// The loop's images: one for each file of a task, as large as its file, for
// the cutter (hold_images); else one as large as the largest file, for the
// writing thread alone (hold_one); else none (memory short). Their number.
std::size_t hold_one(std::span<RecordImage> images, const Plan& plan) {
  for (RecordImage& image : images) image.release();
  return images.front().hold(plan.largest) ? 1 : 0;
}

std::size_t hold_images(std::span<RecordImage> images, const Plan& plan) {
  for (std::size_t f = 0; f < images.size(); ++f) {
    if (!images[f].hold(plan.file_bytes[f])) return hold_one(images, plan);
  }
  return images.size();
}

}  // namespace

void write_all_tasks(FieldStore& store, TaskRange range) {
  const std::vector<TaskFile> files = task_files(store.grid());
  const std::vector<TaskTile> tasks = task_order(store.grid(), range);
  if (tasks.empty()) return;
  const std::int32_t first = std::max(range.first, 0);
  const Plan plan(store, files);
  const auto image_store = std::make_unique<RecordImage[]>(files.size());
  const std::span<RecordImage> all_images(image_store.get(), files.size());
  // A second thread pays only on a second processor: on one (an MPI job
  // binds each process to a core of its own) the two would take turns, so
  // the writing thread's one image is all there is to hold.
  const bool second_processor = processors_at_hand() >= 2;
  std::span<RecordImage> images = all_images.first(second_processor ? hold_images(all_images, plan)
                                                                    : hold_one(all_images, plan));
  Pager pager(store, plan.tiles, tasks);
  Cutter cutter(store, plan, files, tasks, pager, images);
  const bool cut_ahead = cutter.started();
  if (!cut_ahead && images.size() > 1) images = all_images.first(hold_one(all_images, plan));
  std::vector<CItem> items;
  char filename[kNameBuffer];
  std::size_t s = 0;  // steps written
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    const TaskTile& task = tasks[t];
    std::size_t k = 0;  // the task's tiles written by this thread, in plan order
    if (!cut_ahead) pager.at_task(t);
    for (const TaskFile& f : files) {
      fill_name(filename, task_file_name(f.stem, first + static_cast<std::int32_t>(t)));
      const std::string_view name{filename, kNameBuffer};
      if (cut_ahead) {
        write_image(f, name, cutter.wait_for(s));
        cutter.written(s++);
      } else if (!images.empty()) {
        cut_file(f, store, plan, task, images.front(), items, k);
        write_image(f, name, images.front());
      } else {
        const TileWriter tiles = [&](const RecordEntry& e, std::int32_t unit) {
          assert(k < plan.tiles.size() && plan.tiles[k] == &e);
          extract_tile(e.extractor, tile_source(store, e), task.i1, task.j1, task.n, e.lmax, unit);
          ++k;
        };
        write_task_file(f, store, name, task.i1, task.j1, task.n, tiles);
      }
    }
    // Every tile of the plan was written, once, by this task's files (the
    // cutter counts those it cuts).
    assert(k == (cut_ahead ? 0 : plan.tiles.size()));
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
