// The atlas of a run: every field of a run directory on one page, each with
// its shape, the statistics of its values and small pictures of some of its
// levels, and a list at the top of the fields that need a look (all values
// equal, NaN or infinities). The fields come from the gatherer (input files
// or per-task files), the numbers from the inspector's statistics and the
// pictures from the map; this folder only chooses and lays them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "atlas/pictures.h"
#include "companion/progress.h"
#include "gather/field_source.h"
#include "inspect/stats.h"
#include "layout/catalogue.h"

namespace zb::atlas {

// The levels to draw: level numbers from 1 and the words first, middle and
// last, separated by commas ("first,middle,last" by default). companion::Error
// naming the bad entry.
struct LevelChoice {
  std::vector<std::string> entries;
  static LevelChoice parse(const std::string& text);
  // The chosen levels of a field with `levels` levels, ascending, each once;
  // numbers beyond `levels` are left out.
  std::vector<std::int64_t> of(std::int64_t levels) const;
};

struct Row {
  F field;
  std::string shape;    // the array's extents, e.g. "403 x 403 x 6 x 50"
  std::int64_t levels;  // horizontal slices, or 1 for a vertical profile
  bool profile;         // a vertical profile: a line plot, no picture
  inspect::Stats stats;
  std::vector<Picture> pictures;
  std::vector<std::uint32_t> values;  // a vertical profile's elements
  std::string note;                   // what the source says about the field, or ""

  // Every finite value the same, NaN or infinities: the reasons, or none.
  std::vector<std::string> attention() const;
};

struct Atlas {
  std::string dir;
  Grid grid;
  gather::From from;
  std::string start;  // the start date and hour, and where they were read
  std::vector<std::string> files;
  std::int64_t file_count = 0;
  std::vector<Row> rows;
  // From the per-task files: points held by several tiles that disagree
  // (the first lines, and how many in all).
  std::vector<std::string> disagreements;
  std::uint64_t disagreement_count = 0;
};

// Gathers every field of `dir` (from the inputs all of them, from the
// per-task files those they carry) and draws the chosen levels.
// companion::Error when the files cannot be read.
Atlas make_atlas(const std::string& dir, gather::From from, const Grid& g,
                 const LevelChoice& levels, const companion::Progress& progress = {});

// The page: one HTML file with its style and pictures inside, no script and
// no reference to anything outside it.
std::string render_html(const Atlas& a);

}  // namespace zb::atlas
