/*
 * Ranks candidate names by edit distance to a word and joins names into a phrase. Each candidate
 * gets a distance, which a prefix match can lower, and those near enough are sorted and cut to the
 * limit. Nothing is kept between calls.
 */
#include "companion/suggest.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace zb::companion {
namespace {

char low(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Single-letter insertions, deletions, changes and swaps of neighbours.
std::size_t edits(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  // Three rows of the distance table are enough, since a swap looks back two rows and the other
  // edits one.
  std::vector<std::size_t> prev2(m + 1), prev(m + 1), cur(m + 1);
  std::iota(prev.begin(), prev.end(), std::size_t{0});
  for (std::size_t i = 1; i <= n; ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const bool same = low(a[i - 1]) == low(b[j - 1]);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
      // Swapped neighbours cost one edit, not two: "form" to "from" is 1.
      if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1])) {
        cur[j] = std::min(cur[j], prev2[j - 2] + 1);
      }
    }
    // After both swaps `prev` holds the row just filled, `prev2` the one before, and `cur` an old
    // row to overwrite.
    prev2.swap(prev);
    prev.swap(cur);
  }
  return prev[m];
}

bool starts_with(std::string_view s, std::string_view p) {
  if (p.size() > s.size()) return false;
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (low(s[k]) != low(p[k])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> closest(std::string_view word, const std::vector<std::string>& names,
                                 std::size_t most) {
  struct Near {
    std::size_t distance, order;
  };
  std::vector<Near> near;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    std::size_t d = edits(word, name);
    const std::size_t longer = std::max(word.size(), name.size());
    // The shorter of the two needs two letters, or a single letter would match every name that
    // begins with it.
    const bool prefix = !word.empty() && !name.empty() &&
                        (starts_with(name, word) || starts_with(word, name)) &&
                        std::min(word.size(), name.size()) >= 2;
    if (prefix) d = std::min<std::size_t>(d, 1);
    // With a longer length of 8, three edits pass (9 <= 9); with 4, only one does.
    if (d == 0 || d * 3 <= longer + 1 || prefix) near.push_back({d, k});
  }
  std::stable_sort(near.begin(), near.end(),
                   [](const Near& a, const Near& b) { return a.distance < b.distance; });
  std::vector<std::string> out;
  for (std::size_t k = 0; k < near.size() && out.size() < most; ++k) {
    out.push_back(names[near[k].order]);
  }
  return out;
}

std::string one_of(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) s += k + 1 == names.size() ? " or " : ", ";
    s += names[k];
  }
  return s;
}

}  // namespace zb::companion
