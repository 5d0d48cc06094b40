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

// The part of the store that reading the inputs fills. A run that writes
// every task reads everything; a process that writes only some tasks needs,
// of each horizontal array, only the rows of its tiles.
struct StoreBand {
  enum class Fill : std::uint8_t { nothing, rows, whole };
  struct Rows {
    std::int32_t first, last;  // global rows j, inclusive; first > last: none
  };
  // Per array of the catalogue. Rows of a horizontal array are taken on
  // every level and slice, all columns; scalar run values are always read.
  std::array<Fill, kFieldCount> fill{};
  std::vector<Rows> rows;  // Fill::rows: per face, face 1 first
};

// The byte ranges of an item that a band asks for.
std::vector<Part> item_parts(const ItemDef& it, const Grid& g, const StoreBand& band);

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

// Opens, reads and closes one input file into the store; with a band, only
// that part of the arrays is read.
void read_input_file(const InputFile& f, FieldStore& store, const StoreBand* band = nullptr);

// Phases of the run that read inputs, in order: "init_out.dat", "dynam.dat";
// "ctlblk.dat"; "gridinit.dat", "zeff.dat", "hs.dat"; "sfckiv2.dat" with the
// sea-ice dump, "sfckiv.dat", "qintc_2.dat" (a band must hold `sice` whole).
void read_initial_state(FieldStore& store, const StoreBand* band = nullptr);
void read_control_block(FieldStore& store, const StoreBand* band = nullptr);
void read_grid_metrics(FieldStore& store, const StoreBand* band = nullptr);
void read_surface_files(FieldStore& store, const StoreBand* band = nullptr);

}  // namespace zb
