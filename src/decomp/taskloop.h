// The task loop: the per-task files of a run, in task order.
#pragma once

#include "fields/store.h"
#include "layout/task_tables.h"

namespace zb {

// Task loop: the six files of every task in `tasks`, in task order.
void write_all_tasks(FieldStore& store, TaskRange tasks = {});
// The arrays that the task loop changes (through a masked extractor) are
// never served from their files' pages: called before the inputs are read.
void keep_changed_fields_private(FieldStore& store);

}  // namespace zb
