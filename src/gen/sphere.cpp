// The cubed sphere's points: each face's points equally spaced in angle on
// a cube seen from its centre.
#include "gen/sphere.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zb::gen {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Longitude and latitude (radians) of point (i, j) of face n (from 1): the
// face's points equally spaced in angle on a cube seen from its centre; the
// halo ring continues the face's own spacing.
void place(const Grid& g, std::int64_t i, std::int64_t j, std::int64_t n, double& lon,
           double& lat) {
  const double a = std::tan(-kPi / 4 + (static_cast<double>(i) - 0.5) * (kPi / 2) / g.im);
  const double b = std::tan(-kPi / 4 + (static_cast<double>(j) - 0.5) * (kPi / 2) / g.jm);
  double x, y, z;
  switch (n) {
    case 1: x = 1, y = a, z = b; break;
    case 2: x = -a, y = 1, z = b; break;
    case 3: x = -1, y = -a, z = b; break;
    case 4: x = a, y = -1, z = b; break;
    case 5: x = -b, y = a, z = 1; break;
    default: x = b, y = a, z = -1; break;
  }
  lon = std::atan2(y, x);
  lat = std::atan2(z, std::sqrt(x * x + y * y));
}

Point point_at(double lon, double lat) {
  Point p{};
  p.lon = lon;
  p.lat = lat;
  p.s = std::sin(lat);
  p.c = std::cos(lat);
  p.sin_lon = std::sin(lon);
  p.cos_lon = std::cos(lon);
  p.sin_2lon = std::sin(2 * lon);
  p.cos_2lon = std::cos(2 * lon);
  p.sin_3lon = std::sin(3 * lon);
  p.cos_3lon = std::cos(3 * lon);
  p.sin_2lat = std::sin(2 * lat);
  p.sin_3lat = std::sin(3 * lat);
  p.bands = std::sin(2 * lat + lon);
  p.land = p.sin_2lon * p.c + 0.5 * p.sin_3lat > 0.3;
  return p;
}

}  // namespace

Places::Places(const Grid& g) : at(static_cast<std::size_t>(g.h())) {
  for (std::int64_t p = 0; p < g.h(); ++p) {
    const std::int64_t i = p % (g.im + 2), j = p / (g.im + 2) % (g.jm + 2);
    const std::int64_t n = p / ((g.im + 2) * (g.jm + 2)) + 1;
    double lon, lat;
    place(g, i, j, n, lon, lat);
    at[static_cast<std::size_t>(p)] = point_at(lon, lat);
  }
}

}  // namespace zb::gen
