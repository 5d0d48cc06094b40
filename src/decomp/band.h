// What one process of a run spread over several needs before its share of
// the task loop: the rows of the store its tasks read, and the masked arrays
// as the tasks before its first one leave them.
#pragma once

#include <cstdint>

#include "fields/readers.h"
#include "fields/store.h"
#include "layout/grid.h"
#include "layout/task_tables.h"

namespace zb {

// What the files of the tasks in `tasks` take from the store: the rows of
// their tile blocks of every array cut into tiles, the arrays written whole.
StoreBand task_band(const Grid& g, TaskRange tasks);

// Brings the masked arrays, within the rows of `band`, to the state the task
// loop leaves them in before task `first`: the own points that earlier tasks
// handed out are cleared, and nothing is written.
void hand_out_earlier_tasks(FieldStore& store, const StoreBand& band, std::int32_t first);

}  // namespace zb
