// The statistics of an item's elements, gathered chunk by chunk as the
// inspector walks a record: what both listings (text and JSON) show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "layout/catalogue.h"

namespace zb::inspect {

struct Stats {
  Elem elem = Elem::Real;
  // count: every element; counted: those in min, max and mean (reals that
  // are neither NaN nor infinite); inf: both infinities, of which minus_inf
  // the negative; trues: logicals with the lowest bit set.
  std::int64_t count = 0, counted = 0, nan = 0, inf = 0, minus_inf = 0, subnormal = 0, trues = 0;
  double min = 0, max = 0, sum = 0;

  void add(const std::uint32_t* w, std::size_t n);
  void merge(const Stats& o);
};

// What the listing shows of one item.
struct ItemStats {
  Stats total;
  std::vector<Stats> levels;         // per level, when asked for and there are several
  std::vector<std::uint32_t> small;  // the elements themselves of a small item
};

}  // namespace zb::inspect
