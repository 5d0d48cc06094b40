// Reading the global input files into the store, by walking their tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fields/item_words.h"
#include "fields/store.h"
#include "layout/input_tables.h"
#include "recio/binary.h"

namespace zb {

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

// Opens, reads and closes one input file into the store; with a band, only
// that part of the arrays is read.
void read_input_file(const InputFile& f, FieldStore& store, const StoreBand* band = nullptr);
// The three steps of it, for a file that stays open while the run does
// something else ("sfckiv2.dat" during the sea-ice dump).
void open_input_file(const InputFile& f);
void read_input_records(const InputFile& f, FieldStore& store, const StoreBand* band = nullptr);
void close_input_file(const InputFile& f);

// Phases of the run that read only inputs, in order: "init_out.dat",
// "dynam.dat"; "ctlblk.dat"; "gridinit.dat", "zeff.dat", "hs.dat".
void read_initial_state(FieldStore& store, const StoreBand* band = nullptr);
void read_control_block(FieldStore& store, const StoreBand* band = nullptr);
void read_grid_metrics(FieldStore& store, const StoreBand* band = nullptr);

}  // namespace zb
