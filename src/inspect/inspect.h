// The inspector: lists the records of any record file and, for a file the
// tool reads or writes, names every item with its type, shape and
// statistics. Damaged files are reported, never trusted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "companion/error.h"
#include "layout/catalogue.h"

namespace zb::inspect {

struct Options {
  bool json = false;
  bool levels = false;      // statistics per level of items with levels
  std::int64_t record = 0;  // > 0: print the values of one item of this record
  std::string item;         // its name, or its 1-based position in the record
  std::int64_t level = 1;   // which level (plane) of it
  std::int32_t face = 0;    // 0: every face of an item on all faces
};

// What is wrong with a file, as one line without the file name; none when
// it is sound. Status finding: damaged or not what its name says; status
// unusable: not readable, or the record or item asked for is not there.
using Outcome = std::optional<companion::Error>;

// Appends to `out` the listing of `file`, the bytes of a file called `name`
// (its directory part is ignored when recognising it), read for grid `g`;
// in JSON mode one object. Returns normally for any bytes and reads nothing
// outside them: this is also the entry of the inspector's fuzz target.
Outcome inspect_bytes(std::span<const unsigned char> file, std::string_view name, const Grid& g,
                      const Options& opt, std::string& out);

// The same for a file on disk; a file that cannot be opened or mapped gives
// status unusable and a reason ("no such file", "is a directory", ...).
// Throws companion::Error when memory or file descriptors run out, which says
// nothing about the file.
Outcome inspect_file(const std::string& path, const Grid& g, const Options& opt, std::string& out);

}  // namespace zb::inspect
