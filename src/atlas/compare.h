// Two runs side by side: what changed between them, field by field. Both
// are read a slice at a time, a slice of each run at once, and compared
// word for word, so that a NaN's payload and the sign of a zero count; the
// page lists the fields that differ, most changed first, with where and by
// how much, and shows the chosen levels of each as pictures of A, of B and
// of A - B. Fields that are the same bit for bit take one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "atlas/atlas.h"
#include "atlas/pictures.h"
#include "gather/field_source.h"
#include "layout/catalogue.h"

namespace zb::atlas {

// A point of a field: face, i and j (the halo ring included, 0 ... im + 1)
// and level from 1; for a vertical profile face 0 and the element from 1
// as its level.
struct Point {
  std::int32_t face = 0, i = 0, j = 0;
  std::int64_t level = 0;
};

// The largest of a difference over the points where both runs hold a
// number, and the first point that has it.
struct Largest {
  double value = -1;  // below zero: no point where both hold a number differs
  Point at;
};

struct LevelPictures {
  Picture a, b, diff;
};

struct FieldChange {
  F field{};
  std::string shape;
  std::int64_t levels = 0;
  bool profile = false;
  std::int64_t points = 0;  // every element of the field
  std::int64_t differ = 0;  // elements whose words differ
  // Elements that are a number in one run and NaN or an infinity in the
  // other, or NaN in one and an infinity in the other, or +Inf and -Inf.
  std::int64_t pattern = 0;
  Largest abs;  // |A - B|
  Largest rel;  // |A - B| / max(|A|, |B|): 1 where one is zero, 2 for a flipped sign
  Point first;  // the first element that differs
  std::vector<LevelPictures> pictures;
  std::vector<std::uint32_t> a_values, b_values;  // a vertical profile's elements
  std::string note;                               // what the source says about the field

  double share() const { return points > 0 ? static_cast<double>(differ) / points : 0; }
};

struct Comparison {
  std::string dir_a, dir_b;
  std::string start_a, start_b;
  Grid grid{};
  gather::From from = gather::From::Inputs;
  std::vector<std::string> files;  // of each run
  std::int64_t file_count = 0;     // of each run
  std::int64_t fields = 0;         // compared
  // The fields that differ, the largest share of points that differ first,
  // then the largest relative difference, then in catalogue order.
  std::vector<FieldChange> changed;
  std::vector<F> identical;
  // From the per-task files: points held by several tiles that disagree in
  // either run (the first lines, each naming its run, and how many in all).
  std::vector<std::string> disagreements;
  std::uint64_t disagreement_count = 0;
};

// Compares every field of the run in `dir_a` with the same field of the run
// in `dir_b` (from the inputs all of them, from the per-task files those
// they carry) and draws the chosen levels of those that differ. companion::Error
// with one line when the runs cannot be compared: a file that one run has
// and the other lacks, files of different sizes (runs of different grids),
// or files that cannot be read.
Comparison compare_runs(const std::string& dir_a, const std::string& dir_b, gather::From from,
                        const Grid& g, const LevelChoice& levels,
                        const companion::Progress& progress = {});

// "face 3, i 5, j 5, level 2", or "level 7" of a vertical profile.
std::string point_text(const Point& p);

// One line a field that differs, for the terminal: "t: 1 of 243 points
// differ; largest |A - B| 0.5 at face 3, i 5, j 5, level 2".
std::vector<std::string> summary_lines(const Comparison& c);

// The page, as the atlas's: one HTML file with everything inside it.
std::string render_comparison_html(const Comparison& c);

}  // namespace zb::atlas
