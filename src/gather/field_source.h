// Global fields gathered back from the files of a run directory: either from
// the nine input files, or recombined from the per-task tiles, which undoes
// the decomposition. Both walk the tool's own tables (the input files and the
// per-task files); neither trusts the files: a missing or damaged file is a
// one-line companion::Error, and every disagreement between tiles is reported.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "companion/error.h"
#include "companion/from.h"
#include "companion/words.h"
#include "layout/catalogue.h"

namespace zb::gather {

enum class From : std::uint8_t { Inputs, Tasks };
// The source a --from option names (the default for any other name).
inline From from_name(std::string_view name) {
  return name == companion::kFromNames[1] ? From::Tasks : From::Inputs;
}

std::optional<F> field_by_name(std::string_view name);
// Every catalogue name, in catalogue order: "pd, tg, t, ...".
std::string field_names();
// companion::Error naming the first unknown name and listing the valid ones.
std::vector<F> fields_by_name(const std::vector<std::string>& names);

// A field is stored as horizontal slices of Grid::h() elements each, counted
// in memory order (slice (k - 1) + 4 * ((a - 1) + 2 * (b - 1)) of qvh(k, a, b)).
// A vertical profile (1:lm or 1:lm+1) has no horizontal extent and counts as
// one slice of all its elements.
bool horizontal(F f);
std::int64_t slice_count(F f, const Grid& g);
std::int64_t slice_elements(F f, const Grid& g);

// Whether the per-task files carry every slice of f (as tiles, or whole
// inside a value record).
bool in_task_files(F f, const Grid& g);

// What a reader must know about f as recombined from the per-task files
// (the note of a FieldSource from the tasks), or "".
std::string note_from_tasks(F f, const Grid& g);

// Receives one line per disagreement between per-task files.
using Report = std::function<void(const std::string&)>;

// "1 disagreement between WHERE", "1,234 disagreements between WHERE": how
// the companions count what a FieldSource reported.
inline std::string disagreements_between(std::uint64_t count, std::string_view where) {
  return companion::grouped(count) +
         (count == 1 ? " disagreement between " : " disagreements between ") + std::string(where);
}

class FieldSource {
 public:
  // Ready to gather `fields` from `dir` for grid `g`. From the tasks, maps
  // every per-task file that holds them and checks its framing and record
  // sizes; companion::Error when one is missing, damaged or of the wrong size, or a
  // field is not in the per-task files. From the inputs, a file's problems
  // come up when a field is loaded from it.
  static std::unique_ptr<FieldSource> open(From from, const std::string& dir, const Grid& g,
                                           std::span<const F> fields, Report report);
  virtual ~FieldSource() = default;

  // The words of slices [first, first + count) of f, in memory order; from
  // the tasks straight from a mapped file where they lie whole and aligned
  // there, else gathered into `scratch`. Valid until the next call with the
  // same scratch, or for another field. companion::Error when they cannot be read.
  virtual const std::uint32_t* load(F f, std::int64_t first, std::int64_t count,
                                    std::vector<std::uint32_t>& scratch) = 0;
  // The files read, for a reader of the output ("const.0000 to const.0023").
  virtual std::vector<std::string> files() const = 0;
  // What a reader must know about f as gathered here, or "".
  virtual std::string note(F f) const = 0;

  // Disagreements reported so far.
  std::uint64_t disagreements() const { return disagreements_; }

 protected:
  FieldSource(const Grid& g, Report report) : grid_(g), report_(std::move(report)) {}
  void disagree(const std::string& line) {
    ++disagreements_;
    if (report_) report_(line);
  }
  Grid grid_;

 private:
  Report report_;
  std::uint64_t disagreements_ = 0;
};

}  // namespace zb::gather
