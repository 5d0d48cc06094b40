// What every output of a run must hold, rebuilt from the inputs: the
// records of each per-task file and of the server file, as tiles of the
// global arrays or as lists of words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/input_views.h"
#include "verify/verify.h"

namespace zb::verify {

// What a word of a file holds, as the checker shows it in a difference.
enum class Elem : std::uint8_t { Real, Integer, Logical };

// One record of a per-task file as the checker expects it.
struct Expect {
  enum Kind { Tile, Mask, Words };
  Expect(Kind k, std::string l) : kind(k), label(std::move(l)) {}
  Kind kind;
  std::string label;          // the field, with slice indices: "qvh(2,1,1)"
  const View* src = nullptr;  // Tile: the global array
  std::int64_t slice = 0, levels = 1;
  Elem elem = Elem::Real;
  // Words: the values, and the items they belong to (name, count, kind).
  std::vector<std::uint32_t> words;
  struct Item {
    std::string name;
    std::int64_t count;
    Elem elem;
  };
  std::vector<Item> items;
};

struct OutFile {
  std::string stem;
  std::vector<Expect> records;
};

struct Expectations {
  std::vector<OutFile> files;  // in the order a task writes them
  std::vector<Expect> server;  // the records of dgnsserver.dat
};

// The expected files; the tile entries point into `in`, which must outlive
// the result.
Expectations expected_outputs(const Inputs& in, const VerifyOptions& opt, std::int64_t lm);

}  // namespace zb::verify
