// Pictures of the grid: one horizontal slice of a field, or the
// decomposition alone, on the faces unfolded as a cross (see Cross), with
// thin lines along the tiles' shared rows and columns and every task's
// number at the centre of its tile. A field's colours span a range that a
// few wild values cannot stretch: by default the 1st to 99th percentile of
// its finite values, the values beyond taking the end colours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "layout/catalogue.h"
#include "map/cross.h"
#include "map/image.h"

namespace zb::map {

// Colours: viridis from t = 0 (lowest value) to 1 (highest), and one colour
// each for values the scale cannot place.
Rgb viridis(double t);
// For differences: blue below zero (t < 0.5), white at zero (t = 0.5), red
// above; away from the red and blue of the infinities.
Rgb diverging(double t);
enum class Palette : std::uint8_t { Viridis, Diverging };
inline constexpr Rgb kNaNColour{255, 0, 255};
inline constexpr Rgb kPlusInfColour{255, 0, 0};
inline constexpr Rgb kMinusInfColour{0, 0, 255};
inline constexpr Rgb kFieldLineColour{255, 255, 255};
inline constexpr Rgb kTaskLineColour{70, 70, 70};

struct FieldSlice {
  std::string title;  // e.g. "t level 3 of 50, from the input files"
  Elem elem;
  const std::uint32_t* words;  // one horizontal slice, Grid::h() words in memory order
  // The values at the two ends of the colour scale (low < high); unset:
  // the 1st and 99th percentile of the finite values.
  std::optional<std::pair<double, double>> range = std::nullopt;
  bool task_numbers = true;  // every task's number over its tile
  int face_pixels = 400;     // about how wide a face is drawn (see Cross)
  Palette palette = Palette::Viridis;
  // The colour scale in that many even steps (the ends included), or
  // continuous for 0: a picture of few colours packs smaller.
  int shades = 0;
  bool legend = true;  // title, colour bar and off-scale counts in the free corner
  // Lines along the tiles' shared rows and columns; without them a picture
  // of a pixel a point shows every point.
  bool tile_lines = true;
};

// A value as a legend writes it, and the atlas's tables and comparisons
// too: a real to six significant digits, a whole number as one. Six, not
// the seven that tell more neighbouring reals apart: the legend's longest
// line, "clipped to percentiles 1 to 99: min -3.40282e+38, max
// -1.23457e+30", just fits a face pair wide at two pixels a font pixel,
// and a seventh digit in each number would run it off the picture.
std::string number(double v, Elem elem);

// The 1st and 99th percentile of `values` (finite, in any order; reordered
// here); the whole span when those two coincide but the values do not.
std::pair<double, double> robust_range(std::vector<double>& values);

Image draw_field(const Grid& g, const FieldSlice& slice);
Image draw_tasks(const Grid& g);

}  // namespace zb::map
