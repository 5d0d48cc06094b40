// The words of the companions' one-line messages and findings: numbers with
// their thousands grouped, grids, the platform's error texts in lower case,
// and one 32-bit word of a file shown as its element.
#pragma once

#include <cstdint>
#include <string>

#include "layout/catalogue.h"
#include "layout/grid.h"

namespace zb::companion {

// 1494008 -> "1,494,008".
std::string grouped(std::uint64_t v);

// "9,9,6,3,5,5,2,2".
std::string grid_text(const Grid& g);

// The platform's text for an error number in the lower case of the
// companions' lines: "no such file or directory".
std::string system_text(int err);
// A sentence as the rest of such a line goes on: its first letter in lower
// case, unless its first word is a name in capitals.
std::string lower_first(std::string s);

// How a word is shown in a finding: a real as its value and its bits (two
// reals that print alike can differ), an integer as its value, a logical as
// its bits (any word but 0 is true).
std::string show_word(std::uint32_t w, Elem kind);

}  // namespace zb::companion
