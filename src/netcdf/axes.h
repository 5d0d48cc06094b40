// The names the export gives what it writes besides the fields' values: the
// one vertical axis of each shape, the coordinates made of hlam and hphi and
// the attributes of the time. Apart from the writer, so that whatever names
// the same things (the layout description) takes them from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "layout/catalogue.h"

namespace zb::netcdf {

struct Dim {
  const char* name;
  std::int32_t size;
  const char* long_name;
};

// The one vertical axis of a field: its further indices folded into one, in
// the store's memory order (the first further index fastest), so that level
// s of qvh is qvh(k, a, b) with s = k + 4 (a - 1) + 8 (b - 1). None for a
// single-level field.
std::optional<Dim> vertical(Shape s, const Grid& g);

// lon and lat: the coordinate, the field it copies and its standard name.
struct CoordinateAxis {
  const char* name;
  F from;
  const char* standard_name;
};
inline constexpr CoordinateAxis kCoordinateAxes[] = {{"lon", F::hlam, "longitude"},
                                                     {"lat", F::hphi, "latitude"}};
inline constexpr const char* kCoordinateUnits = "radian";
// Its comment: which field it copies.
std::string coordinate_comment(const CoordinateAxis& c);

// The text attributes of the time besides its units and origin.
std::vector<std::pair<const char*, const char*>> time_attributes();

}  // namespace zb::netcdf
