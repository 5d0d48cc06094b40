// Where each task's tile lies: its face, its place among the face's tiles and
// the origin of its block; the task loop, a process's share of the inputs and
// the programs that look at a finished run all ask here.
#pragma once

#include <cstdint>

#include "fields/store.h"

namespace zb {

struct TaskTile {
  std::int32_t mype;  // task number, from 0
  std::int32_t n;     // face, 1 ... nm
  std::int32_t x, y;  // tile column 1 ... ixm and tile row 1 ... jym
  std::int32_t i1;    // global column of the block's first column: (x - 1) * (ilm - 1)
  std::int32_t j1;    // global row of the block's first row: (y - 1) * (jlm - 1)
};

// Tasks run faces outermost, then tile rows, then tile columns.
TaskTile task_tile(const Grid& g, std::int32_t mype);

}  // namespace zb
