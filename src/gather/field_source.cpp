/*
 * Resolves field names against the catalogue, describes how a field divides into slices, and picks
 * the source that gathers it. A name becomes an F value, whose shape then decides between a stack
 * of horizontal slices and one slice holding a whole profile. FieldSource::open checks the
 * directory first, then passes the grid, fields and report callback to the input-file or per-task
 * source.
 */
#include "gather/field_source.h"

#include <algorithm>

#include "companion/error.h"
#include "companion/paths.h"
#include "companion/suggest.h"
#include "gather/sources.h"

namespace zb::gather {

std::optional<F> field_by_name(std::string_view name) {
  const auto cat = catalogue();
  for (std::size_t k = 0; k < cat.size(); ++k) {
    // The catalogue index doubles as the enum value, so both must keep the same order.
    if (name == cat[k].name) return static_cast<F>(k);
  }
  return std::nullopt;
}

std::string field_names() {
  std::string s;
  for (const FieldDef& d : catalogue()) s += (s.empty() ? "" : ", ") + std::string(d.name);
  return s;
}

std::vector<F> fields_by_name(const std::vector<std::string>& names) {
  std::vector<F> out;
  for (const std::string& n : names) {
    const auto f = field_by_name(n);
    if (!f) {
      std::vector<std::string> all;
      for (const FieldDef& d : catalogue()) all.emplace_back(d.name);
      const auto near = companion::closest(n, all, 5);
      throw companion::Error("unknown field \"" + n + "\"; " +
                             (near.empty()
                                  ? "--help lists the " + std::to_string(all.size()) + " fields"
                                  : "did you mean " + companion::one_of(near) + "?"));
    }
    // Repeats are dropped and first positions kept: "t, pd, t" gives t, pd.
    if (std::find(out.begin(), out.end(), *f) == out.end()) out.push_back(*f);
  }
  return out;
}

bool horizontal(F f) {
  const Shape s = field_def(f).shape;
  return s != Shape::L && s != Shape::L1;
}

std::int64_t slice_elements(F f, const Grid& g) {
  return horizontal(f) ? g.h() : shape_elements(field_def(f).shape, g);
}

std::int64_t slice_count(F f, const Grid& g) {
  // A horizontal array of 4 * h() elements counts as 4 slices.
  return horizontal(f) ? shape_elements(field_def(f).shape, g) / g.h() : 1;
}

std::unique_ptr<FieldSource> FieldSource::open(From from, const std::string& dir, const Grid& g,
                                               std::span<const F> fields, Report report) {
  companion::require_directory(dir);
  if (from == From::Inputs) return input_source(dir, g, fields, std::move(report));
  return task_source(dir, g, fields, std::move(report));
}

}  // namespace zb::gather
