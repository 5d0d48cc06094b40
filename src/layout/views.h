// Views of the files: what the records of a file the tool reads or writes
// hold, item by item, derived from the record tables (input files, per-task
// files, server file) for any grid. The programs that look at files use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/catalogue.h"

namespace zb {

// One item of a record as it lies in the payload.
struct ItemLayout {
  std::string name;  // "t", "qvh(2,1,1)", "idat", "fixed"
  Elem elem;
  std::vector<std::int64_t> dims;  // extents, first index fastest
  std::int32_t plane_rank;         // leading dims that make one level
  std::int64_t offset;             // byte offset in the payload
  std::int64_t elements() const;
  std::int64_t level_elements() const;  // elements of one level
  std::int64_t levels() const { return elements() / level_elements(); }
  // "(2)", "(2,1,1)": the indices of level `k` (0-based) in the dims
  // beyond the plane.
  std::string level_label(std::int64_t k) const;
};

struct RecordLayout {
  std::vector<ItemLayout> items;
  std::int64_t bytes = 0;  // payload bytes the items need
};

enum class FileKind : std::uint8_t { Input, PerTask, Server };

struct FileLayout {
  FileKind kind;
  std::string table_name;  // "init_out.dat", "vrbls01.", "dgnsserver.dat"
  std::vector<RecordLayout> records;
  // Payload bytes the items of each record need, record by record.
  std::vector<std::int64_t> record_bytes() const;
};

// The layout of the file called `file_name` (any directory part is
// ignored): one of the nine inputs, a per-task stem followed by any tag, or
// the server file. nullopt for any other name.
std::optional<FileLayout> known_layout(std::string_view file_name, const Grid& g);

// "real", "integer", "logical".
const char* elem_name(Elem e);

// Extents of a catalogue shape for a grid, first index fastest, and how many
// of them make the horizontal plane (3 for the shapes on all faces, 0 for
// the vertical profiles).
std::vector<std::int64_t> shape_dims(Shape s, const Grid& g, std::int32_t* plane_rank);

}  // namespace zb
