// The global input files as tables: each file a list of records, each record
// a list of items that point into the store or the scalar run values. The
// readers walk these tables, and so does the input generator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fields/items.h"
#include "fields/store.h"
#include "recio/recio.h"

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
// read and the close of "sfckiv2.dat" (see read_surface_files).
const std::array<InputFile, kInputFiles>& input_files();
inline const InputFile& input_file(Input which) {
  return input_files()[static_cast<std::size_t>(which)];
}

// Opens, reads and closes one input file into the store.
void read_input_file(const InputFile& f, FieldStore& store);

// Phases of the run that read inputs.
void read_initial_state(FieldStore& store);   // "init_out.dat", "dynam.dat"
void read_control_block(FieldStore& store);   // "ctlblk.dat"
void read_grid_metrics(FieldStore& store);    // "gridinit.dat", "zeff.dat", "hs.dat"
void read_surface_files(FieldStore& store);   // "sfckiv2.dat" + dump, "sfckiv.dat", "qintc_2.dat"

}  // namespace zb
