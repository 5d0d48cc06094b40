// The names nearest to one a user mistyped: for an unknown option, an
// unknown field, a misspelt choice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zb::companion {

// Up to `most` of `names` nearest to `word` (fewest single-letter edits,
// case ignored; a name that starts with the word, or the word with it, counts
// as near), nearest first and, among equals, in the order given. Names
// further than about a third of their length are left out, so a word like
// none of them gets none.
std::vector<std::string> closest(std::string_view word, const std::vector<std::string>& names,
                                 std::size_t most = 3);

// "a", "a or b", "a, b or c".
std::string one_of(const std::vector<std::string>& names);

}  // namespace zb::companion
