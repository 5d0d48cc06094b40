// Arrays of the store loaded straight from a directory's input files, for
// programs that look at the fields without running the tool.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "companion/error.h"
#include "layout/catalogue.h"
#include "layout/framing.h"

namespace zb::gather {

struct FieldData {
  std::string name;                  // catalogue name, e.g. "sst"
  Elem elem;                         // Real or Integer
  std::vector<std::int64_t> dims;    // (im+2, jm+2, nm, further...) or (lm) / (lm+1)
  std::vector<std::uint32_t> words;  // the elements as stored, first index fastest

  float real(std::int64_t k) const;
  std::int32_t integer(std::int64_t k) const;
};

// Where the tool takes the array `name` from: the last input item that
// fills it (file, record and item counted from 0); nullopt for no such array.
struct InputPlace {
  std::string file;
  std::size_t record = 0, item = 0;
};
std::optional<InputPlace> input_place(const std::string& name);

// The input file whose item fills the array `name` last (the values the
// tool keeps), e.g. "gridinit.dat" for "hsinp"; "" for no such array.
std::string input_file_of(const std::string& name);

// An array of the inputs where it lies: a row view over the pages of its
// record's pieces, so that a reader takes it a range at a time and no copy of
// the whole array is made. Valid while the InputFiles that gave it lives.
struct InputArray {
  std::string name;
  Elem elem = Elem::Real;
  std::vector<std::int64_t> dims;  // as in FieldData
  zb::Segmented view;              // the array's bytes, elements as stored
};

// The input files of a directory, each mapped and its framing walked once,
// when an array is first asked of it. Mapping brings nothing in: the pages
// come in as a reader touches them, and stay the page cache's.
class InputFiles {
 public:
  InputFiles(std::string dir, const Grid& g);
  ~InputFiles();
  InputFiles(const InputFiles&) = delete;
  InputFiles& operator=(const InputFiles&) = delete;

  // The array `name` as the tool keeps it (see load_input_fields); the same
  // companion::Error as there when it cannot be read.
  InputArray array(const std::string& name);

 private:
  struct Open;
  std::string dir_;
  Grid grid_;
  std::map<std::string, std::unique_ptr<Open>> open_;
};

// Loads the named arrays from the input files in `dir` for grid `g`, walking
// the tool's input tables; an array read from two files ("hsinp", "hcosp")
// takes the values of the later one, as the tool keeps them. Results come in
// the order of `names`. On failure throws companion::Error with one line naming
// the file and what is wrong, e.g.
// "run/dynam.dat: record 1 at byte 0: record too short for its items: ...".
std::vector<FieldData> load_input_fields(const std::string& dir, const Grid& g,
                                         const std::vector<std::string>& names);

}  // namespace zb::gather
