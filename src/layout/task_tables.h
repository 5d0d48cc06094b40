// The per-task files and the server file as tables of record entries: each
// file its stem, unit and statements, each record a tile of a field (cut by
// one of the tile operations) or a list of whole items. The task loop, the
// inspector, the recombination of the tiles and the export walk these tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "layout/items.h"

namespace zb {

// The tile operations (short names: docs/glossary.md): a2al moves reals,
// a2ali integers; a2almsk moves the mask field: its ring is +0.0, and each
// own point goes to the block with its value and is then cleared to +0.0 in
// the global field when non-zero (NaN included), so a shared point reaches
// only the first task that takes it. a2aloc, a2aloci and a2almskoc are the
// same operations under their own names in a failure report.
enum class Extractor : std::uint8_t { a2al, a2ali, a2almsk, a2aloc, a2aloci, a2almskoc };

// The rule for masked fields: true for the operations that hand out their
// field's points and so change it. A field cut by one of them is private to
// the run, and its tiles recombine by the hand-out rule, not by agreement.
constexpr bool changes_field(Extractor op) {
  return op == Extractor::a2almsk || op == Extractor::a2almskoc;
}

// The source and statement a failure report names for a record of the
// operation.
struct ExtractorStatement {
  const char* source;
  std::int32_t line;
};
constexpr ExtractorStatement extractor_statement(Extractor op) {
  constexpr ExtractorStatement kStatements[] = {
      {"a2al", 36},   {"a2ali", 25},   {"a2almsk", 35},
      {"a2aloc", 37}, {"a2aloci", 25}, {"a2almskoc", 35},
  };
  return kStatements[static_cast<int>(op)];
}

struct RecordEntry {
  bool is_tile;
  // Tile record: `lmax` levels of `field`, starting `slice` single-level
  // fields into the array (a 2-D slice of a field with extra dimensions).
  F field;
  std::int32_t lmax;
  std::int64_t slice;
  Extractor extractor;
  // Value record: the items, written back to back by statement `stmt`.
  std::int32_t stmt;
  std::vector<ItemDef> items;
};

struct TaskFile {
  const char* stem;
  std::int32_t unit;
  std::int32_t open_stmt;
  std::int32_t close_stmt;
  std::vector<RecordEntry> records;
};

// The six per-task files in writing order, for a grid.
std::vector<TaskFile> task_files(const Grid& g);
// "dgnsserver.dat".
TaskFile server_file();

// The name of a per-task file: its stem and the task number in four digits
// ("vrbls01.0042"); asterisks where the number does not fit.
std::string task_file_name(std::string_view stem, std::int32_t task);

}  // namespace zb
