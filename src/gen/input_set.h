// A whole input set in one directory: the nine input files, cnstdata with
// the same start date as ctlblk.dat, and the two lines for the tool's
// standard input. The same seed, mode and grid always give the same bytes.
#pragma once

#include <cstdint>
#include <string>

#include "gen/modes.h"
#include "layout/grid.h"

namespace zb::gen {

// Writes the set into `dir`, made when missing. companion::Error (status 2)
// when `dir` is no directory or cannot be written, or, without
// `overwrite`, when it holds a file of an earlier set.
void write_set(const std::string& dir, const Grid& g, std::uint64_t seed, Mode mode,
               bool overwrite);

}  // namespace zb::gen
