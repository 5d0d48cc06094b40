#include "atlas/pictures.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "atlas/page.h"
#include "map/png.h"

namespace zb::atlas {
namespace {

// The colour scale of a picture in this many steps: the pictures then have
// few enough colours to go into a palette (see encode_png); odd, so that
// zero on a difference's scale is its white middle.
constexpr int kShades = 201;

bool finite_word(std::uint32_t w, Elem elem) {
  return elem != Elem::Real || (w & 0x7f800000u) != 0x7f800000u;
}

std::uint32_t real_word(double v) {
  const float f = static_cast<float>(
      std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
  std::uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

constexpr std::uint32_t kNaNWord = 0x7fc00000u;

// Calls fn(k, pk, block) for every drawn point of `p`: k its element in g's
// slice, pk in p's, and block(fn2) walking the own points it stands for.
template <typename Fn>
void each_block(const Grid& g, const Grid& p, std::int32_t step, Fn&& fn) {
  const std::int64_t gi = g.im + 2, gf = gi * (g.jm + 2);
  const std::int64_t pi = p.im + 2, pf = pi * (p.jm + 2);
  for (std::int32_t n = 0; n < g.nm; ++n) {
    for (std::int32_t pj = 1; pj <= p.jm; ++pj) {
      const std::int32_t j0 = 1 + (pj - 1) * step, j1 = std::min(j0 + step - 1, g.jm);
      for (std::int32_t pi1 = 1; pi1 <= p.im; ++pi1) {
        const std::int32_t i0 = 1 + (pi1 - 1) * step, i1 = std::min(i0 + step - 1, g.im);
        fn(n * gf + j0 * gi + i0, n * pf + pj * pi + pi1, [&](auto&& visit) {
          for (std::int32_t j = j0; j <= j1; ++j) {
            for (std::int32_t i = i0; i <= i1; ++i) {
              if (!visit(n * gf + j * gi + i)) return;
            }
          }
        });
      }
    }
  }
}

std::string rgb(map::Rgb c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "rgb(%d,%d,%d)", c.r, c.g, c.b);
  return buf;
}

std::string coordinate(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

double value_of(std::uint32_t w, Elem elem) {
  if (elem != Elem::Real) return static_cast<double>(static_cast<std::int32_t>(w));
  float f;
  std::memcpy(&f, &w, 4);
  return static_cast<double>(f);
}

int kind_of(std::uint32_t w, Elem elem) {
  if (finite_word(w, elem)) return 0;
  if ((w & 0x007fffffu) != 0) return 1;
  return (w >> 31) != 0 ? 3 : 2;
}

double difference(std::uint32_t a, std::uint32_t b, Elem elem) {
  if (a == b) return 0;
  const int ka = kind_of(a, elem), kb = kind_of(b, elem);
  if (ka != kb) return std::nan("");
  return ka == 0 ? value_of(a, elem) - value_of(b, elem) : 0;
}

std::int32_t picture_step(const Grid& g, std::int32_t max_points) {
  const std::int32_t common = std::gcd(g.ilm - 1, g.jlm - 1);
  for (std::int32_t d = 1; d <= common; ++d) {
    if (common % d != 0) continue;
    if ((std::max(g.im, g.jm) - 1) / d + 1 <= max_points) return d;
  }
  return common;
}

Grid sampled_grid(const Grid& g, std::int32_t step) {
  return {(g.im - 1) / step + 1,  (g.jm - 1) / step + 1,  g.nm,  g.lm,
          (g.ilm - 1) / step + 1, (g.jlm - 1) / step + 1, g.ixm, g.jym};
}

std::vector<std::uint32_t> sample(const Grid& g, const Grid& p, std::int32_t step, Elem elem,
                                  const std::uint32_t* w) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(p.h()), 0u);
  each_block(g, p, step, [&](std::int64_t k, std::int64_t pk, auto block) {
    std::uint32_t v = w[k];
    if (elem == Elem::Real && step > 1 && finite_word(v, elem)) {
      block([&](std::int64_t q) {
        if (finite_word(w[q], elem)) return true;
        v = w[q];
        return false;
      });
    }
    out[static_cast<std::size_t>(pk)] = v;
  });
  return out;
}

Difference sample_difference(const Grid& g, const Grid& p, std::int32_t step, Elem elem,
                             const std::uint32_t* a, const std::uint32_t* b) {
  Difference d{std::vector<std::uint32_t>(static_cast<std::size_t>(p.h()), 0u), std::nullopt};
  std::vector<float> sizes;
  each_block(g, p, step, [&](std::int64_t, std::int64_t pk, auto block) {
    double largest = 0;
    bool changed_kind = false;
    block([&](std::int64_t q) {
      if (a[q] == b[q]) return true;
      const double v = difference(a[q], b[q], elem);
      if (std::isnan(v)) {
        changed_kind = true;
      } else if (v != 0) {
        sizes.push_back(static_cast<float>(std::min(std::fabs(v), static_cast<double>(FLT_MAX))));
        if (std::fabs(v) > std::fabs(largest)) largest = v;
      }
      return true;
    });
    d.words[static_cast<std::size_t>(pk)] = changed_kind ? kNaNWord : real_word(largest);
  });
  if (!sizes.empty()) {
    const auto at =
        static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(sizes.size() - 1)));
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(at), sizes.end());
    const double r = sizes[at];
    d.range = Range{-r, r};
  }
  return d;
}

std::optional<Range> robust_range_of(const Grid& p, Elem elem,
                                     std::span<const std::vector<std::uint32_t>* const> slices) {
  std::vector<double> finite;
  const std::int64_t pi = p.im + 2, pf = pi * (p.jm + 2);
  for (const std::vector<std::uint32_t>* s : slices) {
    for (std::int32_t n = 0; n < p.nm; ++n) {
      for (std::int32_t j = 1; j <= p.jm; ++j) {
        for (std::int32_t i = 1; i <= p.im; ++i) {
          const std::uint32_t w = (*s)[static_cast<std::size_t>(n * pf + j * pi + i)];
          if (finite_word(w, elem)) finite.push_back(value_of(w, elem));
        }
      }
    }
  }
  if (finite.empty()) return std::nullopt;
  return map::robust_range(finite);
}

Picture thumbnail(const Grid& p, std::int32_t step, std::int64_t level, const std::string& title,
                  Elem elem, const std::vector<std::uint32_t>& words, std::optional<Range> range,
                  map::Palette palette) {
  map::FieldSlice slice{title, elem, words.data(), range, /*task_numbers=*/false, kFacePixels};
  slice.palette = palette;
  slice.shades = kShades;
  slice.legend = false;
  slice.tile_lines = false;
  return {level, map::encode_png(map::draw_field(p, slice)), step, range, palette};
}

std::vector<double> values_of(std::span<const std::uint32_t> words, Elem elem) {
  std::vector<double> v;
  v.reserve(words.size());
  for (const std::uint32_t w : words) v.push_back(value_of(w, elem));
  return v;
}

namespace {

// The plot area of a profile, inside its 300 by 150 picture: room on the
// left for the values, below for the levels, above for the legend.
constexpr double kProfileW = 300, kProfileH = 150;
constexpr double kPlotX0 = 62, kPlotX1 = kProfileW - 10, kPlotY0 = 14, kPlotY1 = kProfileH - 32;

// Where a profile puts its points: levels 1..n across, values lo..hi up.
struct ProfileAxes {
  std::size_t n = 0;
  double lo = 0, hi = 0;

  double x(std::size_t k) const {
    return n < 2 ? (kPlotX0 + kPlotX1) / 2
                 : kPlotX0 +
                       (kPlotX1 - kPlotX0) * static_cast<double>(k) / static_cast<double>(n - 1);
  }
  double y(double v) const { return kPlotY1 - (kPlotY1 - kPlotY0) * (v - lo) / (hi - lo); }
};

// The levels of the longest series and the span of every finite value; a
// span of one value is widened, so that its line lies mid-height and the
// scale never divides by zero.
ProfileAxes profile_axes(std::span<const Series> series, Elem elem) {
  ProfileAxes a;
  bool any = false;
  for (const Series& s : series) {
    a.n = std::max(a.n, s.values.size());
    for (const double v : s.values) {
      if (!std::isfinite(v)) continue;
      a.lo = any ? std::min(a.lo, v) : v;
      a.hi = any ? std::max(a.hi, v) : v;
      any = true;
    }
  }
  if (!any) a.lo = 0, a.hi = 1;
  if (a.lo == a.hi) {
    const double pad = std::max(std::fabs(a.lo) * 0.05, elem == Elem::Real ? 1e-30 : 1.0);
    a.lo -= pad;
    a.hi += pad;
  }
  return a;
}

// The ticks with their values, the ends of each axis and the middle level,
// and the axes' names.
void profile_axis_labels(std::string& out, const ProfileAxes& a, Elem elem,
                         const std::string& label) {
  const std::size_t last = a.n == 0 ? 0 : a.n - 1;
  std::vector<std::size_t> ticks{0, last / 2, last};
  ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
  for (const std::size_t k : ticks) {
    out += "<text x=\"" + coordinate(a.x(k)) + "\" y=\"" + coordinate(kPlotY1 + 12) +
           "\" text-anchor=\"middle\">" + std::to_string(k + 1) + "</text>";
  }
  for (const double v : {a.lo, a.hi}) {
    out += "<text x=\"" + coordinate(kPlotX0 - 4) + "\" y=\"" + coordinate(a.y(v) + 3.5) +
           "\" text-anchor=\"end\">" + page::short_number(v, elem) + "</text>";
  }
  out += "<text class=\"axis\" x=\"" + coordinate((kPlotX0 + kPlotX1) / 2) + "\" y=\"" +
         coordinate(kProfileH - 4) + "\" text-anchor=\"middle\">level</text>";
  out += "<text class=\"axis\" x=\"10\" y=\"" + coordinate((kPlotY0 + kPlotY1) / 2) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 10 " +
         coordinate((kPlotY0 + kPlotY1) / 2) + ")\">";
  page::escape(out, label);
  out += "</text>";
}

// The series' names in their colours along the top, right-aligned: the last
// series at the right edge, each other one to the left of the one after it.
void profile_legend(std::string& out, std::span<const Series> series) {
  double kx = kPlotX1;
  for (std::size_t k = series.size(); k-- > 0;) {
    out += "<text x=\"" + coordinate(kx) + "\" y=\"10\" text-anchor=\"end\" fill=\"" +
           rgb(series[k].colour) + "\">";
    page::escape(out, series[k].name);
    out += "</text>";
    kx -= 8.0 * static_cast<double>(series[k].name.size()) + 10;
  }
}

// A value off the scale, NaN or an infinity, as a square in its colour: at
// the bottom for -Inf, at the top otherwise.
void profile_off_scale(std::string& out, const ProfileAxes& a, std::size_t k, double v) {
  const map::Rgb c = std::isnan(v) ? map::kNaNColour
                     : v > 0       ? map::kPlusInfColour
                                   : map::kMinusInfColour;
  const double my = v < 0 ? kPlotY1 - 3 : kPlotY0 - 3;
  out += "<rect class=\"off\" x=\"" + coordinate(a.x(k) - 3) + "\" y=\"" + coordinate(my) +
         "\" width=\"6\" height=\"6\" fill=\"" + rgb(c) + "\"/>";
}

// Runs of finite values, each one line; a lone value a dot.
void profile_series(std::string& out, const ProfileAxes& axes, const Series& s) {
  const std::string colour = rgb(s.colour);
  for (std::size_t a = 0; a < s.values.size();) {
    if (!std::isfinite(s.values[a])) {
      profile_off_scale(out, axes, a, s.values[a]);
      ++a;
      continue;
    }
    std::size_t b = a;
    while (b < s.values.size() && std::isfinite(s.values[b])) ++b;
    out += "<polyline class=\"series\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"1.5\" points=\"";
    for (std::size_t k = a; k < b; ++k) {
      if (k > a) out += ' ';
      out += coordinate(axes.x(k)) + "," + coordinate(axes.y(s.values[k]));
    }
    out += "\"/>";
    if (b - a == 1) {
      out += "<circle cx=\"" + coordinate(axes.x(a)) + "\" cy=\"" +
             coordinate(axes.y(s.values[a])) + "\" r=\"2\" fill=\"" + colour + "\"/>";
    }
    a = b;
  }
}

}  // namespace

std::string profile_svg(std::span<const Series> series, Elem elem, const std::string& label) {
  const ProfileAxes axes = profile_axes(series, elem);
  std::string out =
      "<svg class=\"profile\" width=\"300\" "
      "height=\"150\" viewBox=\"0 0 300 150\" role=\"img\" aria-label=\"";
  page::escape(out, label + " against level");
  out += "\"><title>";
  page::escape(out, label + " against level");
  out += "</title>";
  // The frame, then every text in one font: the axes' labels, the legend.
  out += "<rect x=\"" + coordinate(kPlotX0) + "\" y=\"" + coordinate(kPlotY0) + "\" width=\"" +
         coordinate(kPlotX1 - kPlotX0) + "\" height=\"" + coordinate(kPlotY1 - kPlotY0) +
         "\" fill=\"none\" stroke=\"#999\"/>";
  out += "<g font-size=\"10\" fill=\"#333\">";
  profile_axis_labels(out, axes, elem, label);
  if (series.size() > 1) profile_legend(out, series);
  out += "</g>";
  for (const Series& s : series) profile_series(out, axes, s);
  out += "</svg>";
  return out;
}

}  // namespace zb::atlas
