// Arrays of the store loaded straight from a directory's input files, for
// programs that look at the fields without running the tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/error.h"
#include "layout/catalogue.h"

namespace zb::gather {

struct FieldData {
  std::string name;                  // catalogue name, e.g. "sst"
  Elem elem;                         // Real or Integer
  std::vector<std::int64_t> dims;    // (im+2, jm+2, nm, further...) or (lm) / (lm+1)
  std::vector<std::uint32_t> words;  // the elements as stored, first index fastest

  float real(std::int64_t k) const;
  std::int32_t integer(std::int64_t k) const;
};

// The input file whose item fills the array `name` last (the values the
// tool keeps), e.g. "gridinit.dat" for "hsinp"; "" for no such array.
std::string input_file_of(const std::string& name);

// Loads the named arrays from the input files in `dir` for grid `g`, walking
// the tool's input tables; an array read from two files ("hsinp", "hcosp")
// takes the values of the later one, as the tool keeps them. Results come in
// the order of `names`. On failure throws check::Error with one line naming
// the file and what is wrong, e.g.
// "run/dynam.dat: record 1 at byte 0: record too short for its items: ...".
std::vector<FieldData> load_input_fields(const std::string& dir, const Grid& g,
                                         const std::vector<std::string>& names);

}  // namespace zb::gather
