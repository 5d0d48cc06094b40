// The per-task files and the server file as tables of record entries.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "decomp/extract.h"
#include "fields/store.h"
#include "recio/recio.h"

namespace zb {

struct RecordEntry {
  bool is_tile;
  // Tile record: `levels` levels of `field`, starting `slice` single-level
  // fields into the array (a 2-D slice of a field with extra dimensions).
  F field;
  std::int32_t levels;
  std::int64_t slice;
  Extractor extractor;
  // Value record.
  std::int32_t stmt;
  std::vector<CItem> items;
};

struct TaskFile {
  const char* stem;
  std::int32_t unit;
  std::int32_t open_stmt;
  std::int32_t close_stmt;
  std::vector<RecordEntry> records;
};

// Fixed values that the value records carry besides the run values.
struct FixedValues {
  float dt, pt;
  std::int32_t v21600, v6, v0, v10, v1;
  std::int32_t idtad, nrads, nradl, ndassim, dgnnum, dgnstr;
  std::int32_t false_word;
  float tfcst[6];
};
const FixedValues& fixed_values();

// The six per-task files in writing order; value items point into `store`.
std::vector<TaskFile> task_files(FieldStore& store);
// "dgnsserver.dat".
TaskFile server_file();

// Opens `name` (a 256-character buffer) on the file's stream, writes its
// records for the tile at (i1, j1) of face n, and closes it.
void write_task_file(const TaskFile& f, FieldStore& store, std::string_view name, std::int32_t i1,
                     std::int32_t j1, std::int32_t n);

// Task loop: the six files of every task, in task order.
void write_all_tasks(FieldStore& store);
// The server file and the completion line.
void write_server_file(FieldStore& store);

}  // namespace zb
