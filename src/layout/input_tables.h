// The nine global input files as tables: each file a list of records, each
// record a list of items (whole arrays of the catalogue or scalar run
// values), with the unit and the statements that open, read and close it.
// The tool's readers walk these tables, and so do the input generator, the
// inspector and the programs that gather the fields back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "layout/items.h"

namespace zb {

struct InputRecord {
  std::int32_t read_stmt;
  std::vector<ItemDef> items;
};

struct InputFile {
  const char* name;
  std::int32_t unit;
  bool status_old;
  std::int32_t open_stmt;
  std::int32_t close_stmt;
  std::vector<InputRecord> records;
};

// The nine input files, named by their place in reading order.
enum class Input : std::uint8_t {
  init_out,
  dynam,
  ctlblk,
  gridinit,
  zeff,
  hs,
  sfckiv2,
  sfckiv,
  qintc_2,
  count_
};
inline constexpr std::size_t kInputFiles = static_cast<std::size_t>(Input::count_);

// The input files in reading order. The sea-ice dump is written between the
// read and the close of "sfckiv2.dat".
const std::array<InputFile, kInputFiles>& input_files();
inline const InputFile& input_file(Input which) {
  return input_files()[static_cast<std::size_t>(which)];
}

}  // namespace zb
