// One input file of the set, record by record: each record's items in the
// mode's values, framed by length words, in several pieces (pieces mode) or
// with bytes beyond its items (long mode) where the mode asks for it.
#pragma once

#include <cstdint>
#include <string>

#include "gen/modes.h"
#include "gen/sphere.h"
#include "layout/input_tables.h"

namespace zb::gen {

// Writes `f` into `dir`. `file_no` (the file's place in the set) and the
// seed choose its values; `places` is needed in smooth mode only.
void write_input(const std::string& dir, const InputFile& f, const Grid& g, std::uint64_t seed,
                 Mode mode, int file_no, const Places* places);

}  // namespace zb::gen
