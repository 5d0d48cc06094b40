/*
 * Gathers counts, range and sum over raw 32-bit words, read according to elem, which must be set
 * before the first add. add takes the elements chunk by chunk, and merge joins two partial results
 * of the same element kind. In both, min and max mean something only once counted is above 0.
 */
#include "inspect/stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zb::inspect {
namespace {

double as_double(std::uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

}  // namespace

void Stats::add(const std::uint32_t* w, std::size_t n) {
  count += static_cast<std::int64_t>(n);
  if (elem == Elem::Logical) {
    for (std::size_t k = 0; k < n; ++k) trues += w[k] & 1u;
    return;
  }
  // Starting from the infinities keeps the initial 0 out of the range: 5 and 7 give a min of 5.
  double lo = counted > 0 ? min : HUGE_VAL, hi = counted > 0 ? max : -HUGE_VAL, s = 0;
  std::int64_t c = 0;
  if (elem == Elem::Integer) {
    for (std::size_t k = 0; k < n; ++k) {
      const double v = static_cast<std::int32_t>(w[k]);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      s += v;
    }
    c = static_cast<std::int64_t>(n);
  } else {
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t u = w[k];
      const std::uint32_t ex = u & 0x7f800000u;
      // An exponent of all ones means NaN with a nonzero fraction, else infinity: 0xff800000
      // raises both inf and minus_inf.
      if (ex == 0x7f800000u) {
        if ((u & 0x7fffffu) != 0) {
          ++nan;
        } else {
          ++inf;
          minus_inf += u >> 31;
        }
        continue;
      }
      if (ex == 0 && (u & 0x7fffffu) != 0) ++subnormal;
      const double v = as_double(u);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      s += v;
      ++c;
    }
  }
  if (c > 0) {
    min = lo;
    max = hi;
    sum += s;
    counted += c;
  }
}

void Stats::merge(const Stats& o) {
  if (o.counted > 0) {
    min = counted > 0 ? std::min(min, o.min) : o.min;
    max = counted > 0 ? std::max(max, o.max) : o.max;
  }
  count += o.count;
  counted += o.counted;
  nan += o.nan;
  inf += o.inf;
  minus_inf += o.minus_inf;
  subnormal += o.subnormal;
  trues += o.trues;
  sum += o.sum;
}

}  // namespace zb::inspect
