/*
 * Turns a field's shape into the name, length and description of its one vertical axis, and
 * supplies fixed wording for the coordinates and the time.
 */
#include "netcdf/axes.h"

namespace zb::netcdf {

std::optional<Dim> vertical(Shape s, const Grid& g) {
  struct Name {
    const char* name;
    const char* long_name;
  };
  Name n{};
  switch (s) {
    case Shape::H: return std::nullopt;
    // Layered fields and profiles share one axis name, so their sizes below must agree for the
    // same grid.
    case Shape::H_L:
    case Shape::L: n = {"level", "layer"}; break;
    case Shape::H_4: n = {"k4", "index k"}; break;
    case Shape::H_4_2_2:
      n = {"k4_a_b", "k + 4 (a - 1) + 8 (b - 1) of the indices (k, a, b)"};
      break;
    case Shape::H_13_2_2:
      // Counts from 1 without gaps: k = 13, a = 2, b = 2 gives 13 + 13 + 26 = 52, which is 13 * 2
      // * 2.
      n = {"k13_a_b", "k + 13 (a - 1) + 26 (b - 1) of the indices (k, a, b)"};
      break;
    case Shape::H_2_2: n = {"a_b", "a + 2 (b - 1) of the indices (a, b)"}; break;
    case Shape::L1: n = {"level_edge", "layer edge"}; break;
  }
  // The axis runs over the levels of a horizontal field, over the elements
  // of a profile.
  const Extents e = shape_extents(s, g);
  const std::int64_t size = e.plane_rank == 3 ? e.levels() : e.elements();
  // Both names point to string literals, so they outlive n.
  return Dim{n.name, static_cast<std::int32_t>(size), n.long_name};
}

std::string coordinate_comment(const CoordinateAxis& c) {
  return std::string("the values of ") + field_def(c.from).name;
}

std::vector<std::pair<const char*, const char*>> time_attributes() {
  return {{"standard_name", "time"},
          {"long_name", "start of the run"},
          {"calendar", "standard"},
          {"axis", "T"}};
}

}  // namespace zb::netcdf
