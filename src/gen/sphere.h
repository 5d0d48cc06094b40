// The sphere under the smooth mode: where each point of a face lies, and
// what the smooth patterns take of that place, worked out once a grid.
#pragma once

#include <vector>

#include "layout/grid.h"

namespace zb::gen {

// What the smooth functions need of a point, worked out once: its place
// and the sines and cosines the patterns take of it. Each is the very
// expression the pattern would evaluate, so a value is the same double
// whether it is looked up here or computed on the spot.
struct Point {
  double lon, lat, s, c;  // s, c: sine and cosine of the latitude
  double sin_lon, cos_lon, sin_2lon, cos_2lon, sin_3lon, cos_3lon, sin_2lat, sin_3lat, bands;
  bool land;  // where a few broad blobs lie
};

// Every point of a single-level field, worked out once: every field in
// smooth mode is a function of them.
struct Places {
  std::vector<Point> at;
  explicit Places(const Grid& g);
};

}  // namespace zb::gen
