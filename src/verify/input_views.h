// The verifier's own knowledge of the input files: which items each record
// holds and of what size, and the inputs mapped as views of those items.
// Written apart from the tool's tables on purpose.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "companion/error.h"
#include "companion/platform.h"
#include "scan/scanner.h"

namespace zb::verify {

using Bytes = std::vector<unsigned char>;

inline std::uint32_t word_at(const unsigned char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// An array of 32-bit words inside an input record, read where it lies in
// the file's pages: a record that came in pieces is not joined into a copy,
// which at a grid larger than memory would not fit.
struct View {
  const Segmented* payload = nullptr;  // the record's payload
  std::uint64_t first = 0;             // byte of the array's first word in it
  std::int64_t n = 0;
  std::uint32_t at(std::int64_t k) const {
    std::uint32_t w;
    payload->copy(first + 4 * static_cast<std::uint64_t>(k), 4, &w);
    return w;
  }
  // Words k ... k + count - 1: in the pages where they lie in one piece,
  // else put together in `scratch` (4 * count bytes).
  const unsigned char* words(std::int64_t k, std::int64_t count, unsigned char* scratch) const {
    return payload->range(first + 4 * static_cast<std::uint64_t>(k),
                          4 * static_cast<std::uint64_t>(count), scratch);
  }
};

// Item sizes in elements, by kind letter, with level_size the points of one
// level on all faces, halo rings included, and levels = lm: h = level_size,
// l = level_size*lm, 4 = level_size*4, x = level_size*16, a = level_size*52,
// b = level_size*4, z = lm, y = lm+1, 1 = scalar, 3 = three words.
std::int64_t size_of(char kind, std::int64_t level_size, std::int64_t levels);

struct InSpec {
  const char* file;
  int record;  // 0-based
  std::vector<std::pair<const char*, char>> items;
};

// Every input record the tool reads, with its items in order.
const std::vector<InSpec>& input_specs();

// The arrays of integers (all others hold reals).
bool integer_field(const std::string& name);

// The input files mapped, and every array and value of them as a view
// into the mapping.
struct Inputs {
  std::vector<std::unique_ptr<companion::WholeFile>> maps;
  std::vector<std::unique_ptr<Segmented>> payloads;  // of the records read
  std::map<std::string, View> vars;
  const View& operator[](const std::string& n) const {
    auto it = vars.find(n);
    if (it == vars.end()) throw std::logic_error("no variable " + n);
    return it->second;
  }
};

// Loads the inputs; companion::Error with one line naming the file when one is
// missing or unusable.
void load_inputs(const std::string& dir, std::int64_t level_size, std::int64_t levels, Inputs& in);

}  // namespace zb::verify
