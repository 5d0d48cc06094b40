/*
 * Builds JSON text from the inside out: small helpers quote strings and join finished pieces, the
 * functions for fields, inputs and tasks nest them, and layout_json and run_json return the whole
 * object. Extents that follow the grid are found by making the tables at two probe grids and
 * letting symbol turn each pair of numbers into a grid name plus a constant. Pairs are matched by
 * position, so the tables must keep one shape at both grids; the size checks throw
 * std::logic_error where they differ. run_json needs no probes and writes one run's actual
 * numbers.
 */
#include "describe/describe.h"

#include <array>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "gather/input_fields.h"
#include "layout/framing.h"
#include "layout/input_tables.h"
#include "layout/task_tables.h"
#include "layout/views.h"
#include "netcdf/axes.h"

namespace zb::describe {
namespace {

// The order is shared with grid_value and with the members of each kProbe entry: index k must mean
// the same value in all of them, or symbol and run_json would put a number under the wrong name.
constexpr std::array<const char*, 8> kGridNames{"im", "jm", "nm", "lm", "ilm", "jlm", "ixm", "jym"};

// Two grids whose values differ from each other by a different step each:
// a number that the tables derive as "value + constant" from one grid value
// shows which value by how much it moves from one grid to the other.
constexpr Grid kProbe[2] = {{1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000},
                            {1001, 2002, 3003, 4004, 5005, 6006, 7007, 8008}};
// Gives the grid's members an index, so that loops can pair them with kGridNames; k must be below
// 8.
constexpr std::int64_t grid_value(const Grid& g, std::size_t k) {
  const std::int32_t v[] = {g.im, g.jm, g.nm, g.lm, g.ilm, g.jlm, g.ixm, g.jym};
  return v[k];
}

// A number of the tables at the two probe grids, written in terms of the grid.
std::string symbol(std::int64_t a, std::int64_t b) {
  // Equal at both probes means independent of the grid, so the number stands for itself: 4 and 4
  // give "4".
  if (a == b) return std::to_string(a);
  for (std::size_t k = 0; k < kGridNames.size(); ++k) {
    // The step between the probes is 1 for im, 2 for jm and so on up to 8 for jym, so at most one
    // name can match. For 1002 and 1003 the step is 1, which picks im, and the constant is 1002 -
    // 1000 = 2: "im+2".
    if (b - a != grid_value(kProbe[1], k) - grid_value(kProbe[0], k)) continue;
    const std::int64_t c = a - grid_value(kProbe[0], k);
    // A matching step with a far-off constant is no plain offset: 1500 and 1501 would give im+500.
    // No later name has the same step, so the search ends here and falls through to the throw.
    if (c < -100 || c > 100) break;
    // Only the plus sign is added by hand, since to_string already writes the minus: 999 and 1000
    // give "im-1", and a zero constant leaves the bare name.
    return kGridNames[k] + (c == 0 ? "" : (c > 0 ? "+" : "") + std::to_string(c));
  }
  throw std::logic_error("an extent of the tables is not a grid value plus a constant");
}

// Escapes quotation marks, backslashes and control characters, which JSON does not allow bare
// inside a string.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The separator goes before every part but the first, so an empty list gives just the brackets,
// "[]" or "{}".
std::string joined(const std::vector<std::string>& parts, const char* open, const char* close) {
  std::string s = open;
  for (std::size_t k = 0; k < parts.size(); ++k) s += (k ? ", " : "") + parts[k];
  return s + close;
}
std::string list(const std::vector<std::string>& parts) { return joined(parts, "[", "]"); }
std::string object(const std::vector<std::string>& members) { return joined(members, "{", "}"); }
// Only the name is quoted here. The second argument is pasted in as it is and must already be
// JSON: a plain string has to go through quoted first.
std::string member(const std::string& name, const std::string& json) {
  return quoted(name) + ": " + json;
}

// A list of numbers, one per probe grid, as symbols.
std::string symbols(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
  // Checked before the loop, which indexes b by the length of a.
  if (a.size() != b.size()) throw std::logic_error("the tables change shape with the grid");
  std::vector<std::string> out;
  // Every entry becomes a JSON string, plain numbers too, so a reader finds one type throughout
  // the list: ["im+2", "4"].
  for (std::size_t k = 0; k < a.size(); ++k) out.push_back(quoted(symbol(a[k], b[k])));
  return list(out);
}

// Returns the dimensions as symbols and, through plane_rank, the rank found at the first probe.
// The two shape_dims calls may run in either order, so each writes its rank to a variable of its
// own.
std::string field_dims(F f, std::int32_t* plane_rank) {
  const Shape s = field_def(f).shape;
  std::int32_t unused = 0;
  return symbols(shape_dims(s, kProbe[0], plane_rank), shape_dims(s, kProbe[1], &unused));
}

std::string field_json(F f, const Grid& built) {
  const FieldDef& d = field_def(f);
  std::int32_t plane_rank = 0;
  // Must come before the member list below, which prints the plane_rank that this call fills in.
  const std::string dims = field_dims(f, &plane_rank);
  std::vector<std::string> m{member("name", quoted(d.name)),
                             member("elem", quoted(elem_name(d.elem))), member("dims", dims),
                             member("plane_rank", std::to_string(plane_rank))};
  // Whether there is a vertical axis is decided by z0 alone, and z1 is then dereferenced with it,
  // so netcdf::vertical has to answer alike for both probes. Only the size is compared between
  // them.
  const auto z0 = netcdf::vertical(d.shape, kProbe[0]), z1 = netcdf::vertical(d.shape, kProbe[1]);
  m.push_back(member("vertical", z0 ? object({member("name", quoted(z0->name)),
                                              member("size", quoted(symbol(z0->size, z1->size))),
                                              member("long_name", quoted(z0->long_name))})
                                    : "null"));
  // The export's attributes of the field's variable.
  m.push_back(member("attrs", object({member("long_name", quoted(d.name))})));
  // The one use of the real grid in a field's description. An empty note leaves "attrs_from_tasks"
  // as an empty object, not null.
  const std::string note = gather::note_from_tasks(f, built);
  m.push_back(member("attrs_from_tasks", object(note.empty() ? std::vector<std::string>{}
                                                             : std::vector<std::string>{member(
                                                                   "comment", quoted(note))})));
  // A field without a place in the input files gets null here.
  const auto place = gather::input_place(d.name);
  m.push_back(member("input", place ? object({member("file", quoted(place->file)),
                                              member("record", std::to_string(place->record)),
                                              member("item", std::to_string(place->item))})
                                    : "null"));
  return object(m);
}

const char* source_name(Source s) {
  switch (s) {
    case Source::Field: return "field";
    case Source::Run: return "run";
    case Source::Fixed: return "fixed";
  }
  // Reached only by a value outside the enumerators; with no default label, compilers that check
  // enum switches can point out a newly added Source.
  return "";
}

std::string item_json(const ItemDef& it) {
  std::vector<std::string> m{member("name", quoted(it.name)),
                             member("elem", quoted(elem_name(it.elem))),
                             member("source", quoted(source_name(it.source)))};
  // An item taken from a field names it, and its extents are found in that field's own entry;
  // other items carry their element count as a plain number.
  if (it.source == Source::Field) {
    m.push_back(member("field", quoted(field_def(it.field).name)));
  } else {
    m.push_back(member("count", std::to_string(it.count)));
  }
  return object(m);
}

std::string items_json(const std::vector<ItemDef>& items) {
  std::vector<std::string> out;
  for (const ItemDef& it : items) out.push_back(item_json(it));
  return list(out);
}

std::string inputs_json() {
  std::vector<std::string> files;
  // The input tables take no grid, so one pass is enough and nothing is compared.
  for (const InputFile& f : input_files()) {
    std::vector<std::string> records;
    for (const InputRecord& r : f.records)
      records.push_back(object({member("items", items_json(r.items))}));
    files.push_back(object({member("name", quoted(f.name)), member("records", list(records))}));
  }
  return list(files);
}

std::string tasks_json() {
  // Both sets are walked with the same indices, so the file count and each file's record count are
  // checked before b is indexed.
  const std::vector<TaskFile> a = task_files(kProbe[0]), b = task_files(kProbe[1]);
  if (a.size() != b.size()) throw std::logic_error("the per-task files change with the grid");
  std::vector<std::string> files;
  for (std::size_t fi = 0; fi < a.size(); ++fi) {
    std::vector<std::string> records;
    if (a[fi].records.size() != b[fi].records.size())
      throw std::logic_error("the per-task records change with the grid");
    for (std::size_t ri = 0; ri < a[fi].records.size(); ++ri) {
      const RecordEntry& e = a[fi].records[ri];
      const RecordEntry& e2 = b[fi].records[ri];
      // A value record is written with the key "items" and a tile record with "tile", which is how
      // a reader tells them apart.
      if (!e.is_tile) {
        records.push_back(object({member("items", items_json(e.items))}));
        continue;
      }
      // Only the level count and the slice are compared between the probes; the rest is taken from
      // the first.
      records.push_back(object({member(
          "tile",
          object({member("field", quoted(field_def(e.field).name)),
                  member("levels", quoted(symbol(e.lmax, e2.lmax))),
                  member("slice", quoted(symbol(e.slice, e2.slice))),
                  member("elem", quoted(elem_name(field_def(e.field).elem))),
                  member("changes_field", changes_field(e.extractor) ? "true" : "false")}))}));
    }
    files.push_back(object({member("stem", quoted(a[fi].stem)), member("records", list(records))}));
  }
  return list(files);
}

// The sides of one level of a tile block, as the first tile record of the
// per-task files lays it out.
std::vector<std::int64_t> tile_plane(const Grid& g) {
  for (const TaskFile& f : task_files(g)) {
    for (std::size_t r = 0; r < f.records.size(); ++r) {
      if (!f.records[r].is_tile) continue;
      // The layout is looked up under the file's name for task 0, and r must number the same
      // record there as in the task table. Only the first two extents are returned, since
      // tasks_json gives each tile's levels.
      const std::vector<std::int64_t> d =
          known_layout(task_file_name(f.stem, 0), g)->records[r].items[0].dims;
      return {d[0], d[1]};
    }
  }
  throw std::logic_error("no tile record in the per-task files");
}

}  // namespace

std::string layout_json(const Grid& built) {
  std::vector<std::string> m;
  std::vector<std::string> names;
  for (const char* n : kGridNames) names.push_back(quoted(n));
  m.push_back(member("grid_values", list(names)));
  m.push_back(member("task_tag_digits", std::to_string(kTaskTagDigits)));
  // A tile block: the task's points and its ring, first index fastest.
  m.push_back(member("tile_plane", symbols(tile_plane(kProbe[0]), tile_plane(kProbe[1]))));
  m.push_back(member("framing", object({member("length_word", std::to_string(kLengthWord)),
                                        member("more_bit", std::to_string(kMoreBit)),
                                        member("length_mask", std::to_string(kLengthMask)),
                                        member("max_piece", std::to_string(kMaxPiece))})));
  std::vector<std::string> fields;
  // The cast relies on the values of F running from 0 to kFieldCount - 1 without gaps.
  for (int k = 0; k < kFieldCount; ++k) fields.push_back(field_json(static_cast<F>(k), built));
  m.push_back(member("fields", list(fields)));
  m.push_back(member("inputs", inputs_json()));
  m.push_back(member("tasks", tasks_json()));
  std::vector<std::string> coords;
  for (const netcdf::CoordinateAxis& c : netcdf::kCoordinateAxes) {
    coords.push_back(object(
        {member("name", quoted(c.name)), member("from", quoted(field_def(c.from).name)),
         member("attrs", object({member("standard_name", quoted(c.standard_name)),
                                 member("long_name", quoted(c.standard_name)),
                                 member("units", quoted(netcdf::kCoordinateUnits)),
                                 member("comment", quoted(netcdf::coordinate_comment(c)))}))}));
  }
  m.push_back(member("coordinates", list(coords)));
  std::vector<std::string> time;
  for (const auto& [name, value] : netcdf::time_attributes())
    time.push_back(member(name, quoted(value)));
  m.push_back(member("time_attrs", object(time)));
  return object(m) + "\n";
}

std::string run_json(const Grid& g, const std::string& dir, gather::From from) {
  std::vector<std::string> grid;
  for (std::size_t k = 0; k < kGridNames.size(); ++k)
    grid.push_back(member(kGridNames[k], std::to_string(grid_value(g, k))));
  std::vector<std::string> m{member("grid", object(grid))};
  // The start object is built in s and joins m only when complete, so a companion::Error leaves no
  // half-written "start" behind: the handler then writes null and the reason. Other exceptions
  // pass through to the caller.
  try {
    const startdate::StartDate t = startdate::read_start_date(dir, from, g);
    std::vector<std::string> s{member("units", quoted(t.units)),
                               member("hours", std::to_string(static_cast<long long>(t.hours))),
                               member("source", quoted(t.origin)),
                               member("valid", t.valid ? "true" : "false")};
    // "idat" and "ihrst" appear only when the four words are present: the first three are idat,
    // the fourth is ihrst.
    if (t.words) {
      s.push_back(member("idat", list({std::to_string((*t.words)[0]), std::to_string((*t.words)[1]),
                                       std::to_string((*t.words)[2])})));
      s.push_back(member("ihrst", std::to_string((*t.words)[3])));
    }
    m.push_back(member("start", object(s)));
  } catch (const companion::Error& e) {
    m.push_back(member("start", "null"));
    m.push_back(member("start_error", quoted(e.what())));
  }
  return object(m) + "\n";
}

}  // namespace zb::describe
