// The pictures of the atlas's pages: small pictures of slices on the
// faces, drawn as the map draws them on a coarser grid (every step-th
// point), and line plots of vertical profiles as inline SVG.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "layout/catalogue.h"
#include "map/picture.h"

namespace zb::atlas {

// Points along a face in a picture: enough to see the field, few enough
// that the pictures of all levels of a run stay a page, not a data set.
inline constexpr std::int32_t kMaxPicturePoints = 64;

// How wide a face of a picture is drawn, about: a face of the coarser grid
// at a pixel a point, so that the picture shows at its own size, with no
// point lost to scaling.
inline constexpr int kFacePixels = 54;

// The values at the two ends of a picture's colour scale.
using Range = std::pair<double, double>;

struct Picture {
  std::int64_t level = 0;  // from 1
  std::string png;         // the file's bytes
  std::int32_t step = 1;   // every step-th point of a face is drawn
  // The ends of its colour scale; none when no drawn value is finite.
  std::optional<Range> range;
  map::Palette palette = map::Palette::Viridis;
};

// The picture's grid: every `step`-th point along i and j of `g`, with the
// tile edges kept (step divides ilm - 1 and jlm - 1). The smallest such
// step that leaves at most `max_points` along a face, or the largest there is.
std::int32_t picture_step(const Grid& g, std::int32_t max_points);
// The grid of every `step`-th point of g (tiles of the same count).
Grid sampled_grid(const Grid& g, std::int32_t step);

// One slice on the picture's grid `p` (every `step`-th point of `g`): a
// drawn point shows its own value, unless a point of the block it stands
// for is NaN or infinite; then it shows the first such, so that no such
// point drops out of the picture. The halo ring is left at zero (not drawn).
std::vector<std::uint32_t> sample(const Grid& g, const Grid& p, std::int32_t step, Elem elem,
                                  const std::uint32_t* w);

// The difference A - B of two slices on the picture's grid, as reals: a
// drawn point shows the largest difference among the points it stands for,
// so that a single changed point stays in sight, and NaN where one of them
// turned from a number into NaN or an infinity or back, or from one such
// into another. A NaN whose payload changed counts as no difference here.
// `range`: minus and plus the 99th percentile of the sizes of the nonzero
// differences of every own point (not only the drawn ones), so that a few
// wild ones do not wash out the rest; none when no difference is nonzero.
struct Difference {
  std::vector<std::uint32_t> words;
  std::optional<Range> range;
};
Difference sample_difference(const Grid& g, const Grid& p, std::int32_t step, Elem elem,
                             const std::uint32_t* a, const std::uint32_t* b);

// The robust range of the finite values of sampled slices together (the
// 1st to 99th percentile, as the map takes it), own points only; none when
// no value is finite.
std::optional<Range> robust_range_of(const Grid& p, Elem elem,
                                     std::span<const std::vector<std::uint32_t>* const> slices);

// A small picture of a sampled slice, without the legend (the page gives
// its range in words) and without the tile lines, which at a pixel a point
// would hide whole rows and columns of points.
Picture thumbnail(const Grid& p, std::int32_t step, std::int64_t level, const std::string& title,
                  Elem elem, const std::vector<std::uint32_t>& words, std::optional<Range> range,
                  map::Palette palette = map::Palette::Viridis);

// The difference a - b of two elements as the pictures show it: 0 where
// the words are the same or both NaN, NaN where one is a number and the
// other not or their kinds differ (NaN, +Inf, -Inf), else a - b.
double difference(std::uint32_t a, std::uint32_t b, Elem elem);
// Finite (0), NaN (1), +Inf (2) or -Inf (3).
int kind_of(std::uint32_t w, Elem elem);
double value_of(std::uint32_t w, Elem elem);

// A profile's values as numbers (NaN and the infinities as themselves).
std::vector<double> values_of(std::span<const std::uint32_t> words, Elem elem);

// A line plot of vertical profiles, values against level (level 1 on the
// left), with its axes labelled: one line per series, in its colour, named
// in a key when there are several. A value that is not finite breaks its
// line and shows as a mark in the map's colour for it, at the top (NaN,
// +Inf) or the bottom (-Inf) of the plot.
struct Series {
  std::string name;
  std::vector<double> values;
  map::Rgb colour;
};
std::string profile_svg(std::span<const Series> series, Elem elem, const std::string& label);

}  // namespace zb::atlas
