// What the companions know of a run directory before they look inside its
// files: which names are the run's own (never to be written over), whether a
// directory is a run at all, and which grid its files fit, read from the
// lengths of their records and the number of per-task files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/grid.h"

namespace zb::companion {

// What a file of that name (any directory part ignored) is to a run: "an
// input of the run", "a per-task file", ...; nullptr for a name that is not
// the run's. `g`: any grid; the names are those of every grid.
const char* run_file_kind(std::string_view path, const Grid& g);

// companion::Error (status 2) unless `dir` is a directory holding cnstdata and
// the nine input files, but for `not_needed` (the control block, say, when
// its date is given otherwise); the message names what is missing and says
// what to do. The same line from every companion.
void require_run(const std::string& dir, const std::string& not_needed = "");

// The grid the files in `dir` fit: the horizontal size and the layers read
// from the input records' lengths, the tiles and the number of tasks from
// the per-task files. Where the files leave a value open, the grid with the
// faces, the faces' sides and the tiles' sides of `built` (or else square
// faces and tiles) is taken; where even that leaves more than one, or no
// file says anything, `grid` is empty and `why` says so.
struct GridFit {
  std::optional<Grid> grid;
  bool tiles_read = false;  // the decomposition came from per-task files
  std::string why;          // when grid is empty: why the files do not say
};
GridFit grid_from_files(const std::string& dir, const Grid& built);

}  // namespace zb::companion
