// The grid and how it is decomposed: the eight grid values, the rule that
// says whether a grid can be cut into tiles at all, where each task's tile
// lies, and how a run's tasks are split into contiguous blocks. Everything
// here is arithmetic on the grid; nothing reads or writes a file. The short
// names (im ... jym, mype, i1, j1) are those of docs/glossary.md.
#pragma once

#include <cstdint>

namespace zb {

// The eight grid values, in the order the driver receives them.
struct Grid {
  std::int32_t im, jm, nm, lm, ilm, jlm, ixm, jym;

  // Elements of one single-level field on all faces, halo ring included.
  constexpr std::int64_t h() const { return static_cast<std::int64_t>(im + 2) * (jm + 2) * nm; }
  constexpr std::int32_t tasks() const { return nm * jym * ixm; }
};

// A task's files carry its number as a tag of this many decimal digits
// ("const.0042"), which bounds the number of tasks a grid may have.
inline constexpr int kTaskTagDigits = 4;
inline constexpr std::int32_t kMaxTasks = [] {
  std::int32_t n = 1;
  for (int d = 0; d < kTaskTagDigits; ++d) n *= 10;
  return n;
}();
static_assert(kMaxTasks == 10000, "the grid rule's message names the limit");

// nullptr when the grid can be decomposed into tiles, else why not.
constexpr const char* grid_problem(const Grid& g) {
  const std::int64_t v[] = {g.im, g.jm, g.nm, g.lm, g.ilm, g.jlm, g.ixm, g.jym};
  for (std::int64_t x : v) {
    if (x < 1) return "every grid value must be at least 1";
  }
  if (g.ilm < 2 || g.jlm < 2) return "tiles need at least 2 points along i and j";
  if (static_cast<std::int64_t>(g.ixm) * (g.ilm - 1) + 1 != g.im) {
    return "ixm * (ilm - 1) + 1 must equal im";
  }
  if (static_cast<std::int64_t>(g.jym) * (g.jlm - 1) + 1 != g.jm) {
    return "jym * (jlm - 1) + 1 must equal jm";
  }
  if (static_cast<std::int64_t>(g.nm) * g.ixm * g.jym > kMaxTasks) {
    return "more than 10000 tasks do not fit a four-digit tag";
  }
  // Byte sizes of the largest arrays (52 or lm planes) must stay far from
  // overflowing 64 bits.
  const std::int64_t face = (std::int64_t{g.im} + 2) * (std::int64_t{g.jm} + 2);
  constexpr std::int64_t kMaxPlane = std::int64_t{1} << 40;
  if (face > kMaxPlane || face * g.nm > kMaxPlane || g.lm > (1 << 20)) {
    return "the grid is too large";
  }
  return nullptr;
}

struct TaskTile {
  std::int32_t mype;  // task number, from 0
  std::int32_t n;     // face, 1 ... nm
  std::int32_t x, y;  // tile column 1 ... ixm and tile row 1 ... jym
  std::int32_t i1;    // global column of the block's first column: (x - 1) * (ilm - 1)
  std::int32_t j1;    // global row of the block's first row: (y - 1) * (jlm - 1)
};

// Tasks run faces outermost, then tile rows, then tile columns.
constexpr TaskTile task_tile(const Grid& g, std::int32_t mype) {
  const std::int32_t per_face = g.ixm * g.jym;
  TaskTile t{};
  t.mype = mype;
  t.n = mype / per_face + 1;
  t.y = mype % per_face / g.ixm + 1;
  t.x = mype % g.ixm + 1;
  t.i1 = (t.x - 1) * (g.ilm - 1);
  t.j1 = (t.y - 1) * (g.jlm - 1);
  return t;
}

// Tasks first .. end - 1 in task order.
struct TaskRange {
  std::int32_t first = 0;
  std::int32_t end = INT32_MAX;
};

// The block of process `rank` of `ranks`: contiguous in task order, sizes
// differing by one at most, later processes taking later tasks.
constexpr TaskRange task_block(std::int32_t tasks, int rank, int ranks) {
  const auto edge = [&](int r) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(tasks) * r / ranks);
  };
  return TaskRange{edge(rank), edge(rank + 1)};
}

}  // namespace zb
