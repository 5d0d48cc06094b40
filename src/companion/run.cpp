#include "companion/run.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include "companion/error.h"
#include "companion/paths.h"
#include "companion/platform.h"
#include "companion/words.h"
#include "layout/input_tables.h"
#include "layout/task_tables.h"
#include "layout/views.h"
#include "scan/scanner.h"

namespace zb::companion {
namespace {

std::string base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_tag(std::string_view s) {
  return s.size() == 4 &&
         (std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          s == "****");
}

}  // namespace

const char* run_file_kind(std::string_view path, const Grid& g) {
  const std::string base = base_name(path);
  for (const InputFile& f : input_files()) {
    if (base == f.name) return "an input of the run";
  }
  if (base == "cnstdata") return "the run's control namelist";
  if (base == "stdin.txt") return "the run's standard input";
  if (base == "SICE_ZELBRIX.txt") return "the run's sea-ice dump";
  if (base == server_file().stem) return "the run's server file";
  for (const TaskFile& f : task_files(g)) {
    const std::string_view stem = f.stem;
    if (base.size() == stem.size() + 4 && base.compare(0, stem.size(), stem) == 0 &&
        is_tag(std::string_view(base).substr(stem.size()))) {
      return "a per-task file of the run";
    }
  }
  return nullptr;
}

void require_run(const std::string& dir, const std::string& not_needed) {
  const std::string what_to_do =
      "give the directory that holds a run's inputs (zelbrix-gen DIR makes a set)";
  companion::require_directory(dir, what_to_do);
  std::vector<std::string> missing;
  auto want = [&](const std::string& name) {
    if (name != not_needed && !look(path_in(dir, name)).exists()) {
      missing.push_back(name);
    }
  };
  want("cnstdata");
  for (const InputFile& f : input_files()) want(f.name);
  if (missing.empty()) return;
  std::string names;
  for (std::size_t k = 0; k < missing.size(); ++k) names += (k ? ", " : "") + missing[k];
  throw companion::Error(dir + ": not a run directory: " +
                         (missing.size() == 1 + input_files().size()
                              ? "no cnstdata and no input file"
                              : "no " + names) +
                         "; " + what_to_do);
}

namespace {

// A record's payload bytes as the grid sets them: a + b x + c lm + d x lm,
// x the elements of one level of a field on all faces (input files) or of
// one tile block (per-task files). Its length as found in the file.
struct Equation {
  std::int64_t a, b, c, d, length;
  // In 128 bits: the lengths of a damaged file can be anything.
  __int128 need(std::int64_t x, std::int64_t lm) const {
    return a + static_cast<__int128>(b) * x + static_cast<__int128>(c) * lm +
           static_cast<__int128>(d) * x * lm;
  }
};

// The probe grids: x = (p + 2) (q + 2), one face for the inputs, one tile
// of a face of 2 x 2 tiles for the per-task files (so that a record that
// holds a whole field does not pass for a tile), `lm` layers.
Grid probe(bool tiles, std::int32_t p, std::int32_t q, std::int32_t lm) {
  return tiles ? Grid{2 * p - 1, 2 * q - 1, 1, lm, p, q, 2, 2} : Grid{p, q, 1, lm, p, q, 1, 1};
}

// The equations of a file's whole records, those whose items the grid sets
// in the same way at every probe.
void equations(const std::string& name, const scan::Scan& scan, bool tiles,
               std::vector<Equation>& out) {
  auto bytes = [&](std::int32_t p, std::int32_t q, std::int32_t lm) {
    const auto l = known_layout(name, probe(tiles, p, q, lm));
    return l ? l->record_bytes() : std::vector<std::int64_t>{};
  };
  // x = 16, 20 and lm = 2, 3; a fifth probe checks the form.
  const auto f16_2 = bytes(2, 2, 2), f20_2 = bytes(3, 2, 2), f16_3 = bytes(2, 2, 3),
             f20_3 = bytes(3, 2, 3), f30_4 = bytes(4, 3, 4);
  const std::size_t n = std::min(
      {f16_2.size(), f20_2.size(), f16_3.size(), f20_3.size(), f30_4.size(), scan.records.size()});
  for (std::size_t k = 0; k < n; ++k) {
    Equation e{};
    e.d = (f20_3[k] - f16_3[k] - f20_2[k] + f16_2[k]) / 4;
    e.b = (f20_2[k] - f16_2[k]) / 4 - 2 * e.d;
    e.c = f16_3[k] - f16_2[k] - 16 * e.d;
    e.a = f16_2[k] - 16 * e.b - 2 * e.c - 32 * e.d;
    if (e.need(30, 4) != f30_4[k]) break;  // records that come and go with the grid
    if (e.b == 0 && e.d == 0) continue;    // says nothing of the size
    e.length = static_cast<std::int64_t>(scan.records[k].length);
    out.push_back(e);
  }
}

// (x, lm) that every equation fits; lm 0 where none depends on it. First
// exactly, else allowing records a little longer than their items.
std::vector<std::pair<std::int64_t, std::int64_t>> solve(const std::vector<Equation>& eqs) {
  std::vector<std::pair<std::int64_t, std::int64_t>> found;
  if (eqs.empty()) return found;
  const bool lm_matters =
      std::any_of(eqs.begin(), eqs.end(), [](const Equation& e) { return e.c != 0 || e.d != 0; });
  const Equation& pivot = eqs.front();
  constexpr std::int64_t kSlack = 64;
  constexpr std::int64_t kMaxLm = 1 << 16;
  for (const std::int64_t slack : {std::int64_t{0}, kSlack}) {
    for (std::int64_t lm = lm_matters ? 1 : 0; lm <= (lm_matters ? kMaxLm : 0); ++lm) {
      const std::int64_t den = pivot.b + pivot.d * lm;
      const std::int64_t num = pivot.length - pivot.a - pivot.c * lm;
      if (den <= 0 || num <= 0 || (slack == 0 && num % den != 0)) continue;
      const std::int64_t x = num / den;
      const bool fits = std::all_of(eqs.begin(), eqs.end(), [&](const Equation& e) {
        const __int128 over = e.length - e.need(x, lm);
        return over >= 0 && over <= slack;
      });
      if (fits) found.emplace_back(x, lm);
      if (found.size() > 8) return found;
    }
    if (!found.empty()) break;
  }
  return found;
}

std::vector<std::int64_t> divisors(std::int64_t n) {
  std::vector<std::int64_t> small, large;
  for (std::int64_t d = 1; d * d <= n; ++d) {
    if (n % d != 0) continue;
    small.push_back(d);
    if (d != n / d) large.push_back(n / d);
  }
  small.insert(small.end(), large.rbegin(), large.rend());
  return small;
}

// The first scannable file of `names` in `dir`: its equations.
bool read_equations(const std::string& dir, const std::vector<std::string>& names, bool tiles,
                    const Grid& built, std::vector<Equation>& eqs) {
  for (const std::string& name : names) {
    const companion::WholeFile m(companion::path_in(dir, name));
    if (!m.ok() || m.bytes().empty()) continue;
    const auto layout = known_layout(name, built);
    const scan::Scan s = scan::scan_records(m.bytes(), layout ? layout->records.size() + 1 : 64);
    if (s.damage) continue;
    std::vector<Equation> mine;
    equations(name, s, tiles, mine);
    if (mine.empty()) continue;
    eqs.insert(eqs.end(), mine.begin(), mine.end());
    if (tiles) return true;
  }
  return !eqs.empty();
}

// The per-task files in `dir`: how many tasks their numbers say there are,
// and the first few names (sorted), enough to read a tile block's size from.
std::int32_t task_file_sample(const std::string& dir, const Grid& built,
                              std::vector<std::string>& names) {
  const std::string stem = task_files(built).front().stem;
  std::int32_t tasks = 0;
  companion::each_name(dir, [&](std::string_view n) {
    if (n.size() != stem.size() + 4 || n.substr(0, stem.size()) != stem) return;
    const std::string_view tag = n.substr(stem.size());
    if (!std::all_of(tag.begin(), tag.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    tasks = std::max(tasks, std::stoi(std::string(tag)) + 1);
    if (names.size() < 4) names.emplace_back(n);
  });
  std::sort(names.begin(), names.end());
  return tasks;
}

// What the inputs told, when they told one answer (`known`): the points of
// one level on all faces (h) and their layers (in_lm, 0 when none).
struct Sizes {
  bool known = false;
  std::int64_t h = 0, in_lm = 0;
};

// The grid of these eight values, kept when it is a valid one (each value
// already known to fit 32 bits).
void keep_if_valid(std::vector<Grid>& found, const std::array<std::int64_t, 8>& v) {
  const Grid g{static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
               static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3]),
               static_cast<std::int32_t>(v[4]), static_cast<std::int32_t>(v[5]),
               static_cast<std::int32_t>(v[6]), static_cast<std::int32_t>(v[7])};
  if (grid_problem(g) == nullptr) found.push_back(g);
}

// Grids whose tasks, tile block of `plane` points and `lm` layers (-1 when
// the inputs and the tiles disagree on them) fit, and whose level has the
// inputs' h points when they told it.
std::vector<Grid> grids_of_tiles(std::int32_t tasks, std::int64_t plane, std::int64_t lm,
                                 const Sizes& in) {
  std::vector<Grid> found;
  for (std::int64_t nm : divisors(tasks)) {
    for (std::int64_t ixm : divisors(tasks / nm)) {
      const std::int64_t jym = tasks / nm / ixm;
      for (std::int64_t p : divisors(plane)) {
        const std::int64_t ilm = p - 2, jlm = plane / p - 2;
        if (ilm < 2 || jlm < 2 || lm < 1) continue;
        const std::int64_t im = ixm * (ilm - 1) + 1, jm = jym * (jlm - 1) + 1;
        if (in.known && (im + 2) * (jm + 2) * nm != in.h) continue;
        if (im > INT32_MAX || jm > INT32_MAX) continue;
        keep_if_valid(found, {im, jm, nm, lm, ilm, jlm, ixm, jym});
      }
    }
  }
  return found;
}

// A run that stopped part way leaves fewer per-task files than its grid has
// tasks: grids whose level has the inputs' h points, whose tile block has
// `plane` points and `lm` layers, and whose tasks are at least the `tasks`
// that the highest tag found says.
std::vector<Grid> grids_of_unfinished_tiles(std::int32_t tasks, std::int64_t plane, std::int64_t lm,
                                            const Sizes& in) {
  std::vector<Grid> found;
  if (!in.known || lm < 1) return found;
  for (std::int64_t nm : divisors(in.h)) {
    for (std::int64_t a : divisors(in.h / nm)) {
      const std::int64_t im = a - 2, jm = in.h / nm / a - 2;
      if (im < 2 || jm < 2 || im > INT32_MAX || jm > INT32_MAX) continue;
      for (std::int64_t p : divisors(plane)) {
        const std::int64_t ilm = p - 2, jlm = plane / p - 2;
        if (ilm < 2 || jlm < 2 || (im - 1) % (ilm - 1) != 0 || (jm - 1) % (jlm - 1) != 0) continue;
        const std::int64_t ixm = (im - 1) / (ilm - 1), jym = (jm - 1) / (jlm - 1);
        if (nm * ixm * jym < tasks) continue;
        keep_if_valid(found, {im, jm, nm, lm, ilm, jlm, ixm, jym});
      }
    }
  }
  return found;
}

// Grids whose level has h points and whose faces fit; with no per-task file
// to tell the tiles, the build's where they fit, else one tile a face.
std::vector<Grid> grids_of_inputs(const Sizes& in, const Grid& built) {
  std::vector<Grid> found;
  for (std::int64_t nm : divisors(in.h)) {
    for (std::int64_t a : divisors(in.h / nm)) {
      const std::int64_t im = a - 2, jm = in.h / nm / a - 2;
      if (im < 2 || jm < 2 || im > INT32_MAX || jm > INT32_MAX) continue;
      Grid g{static_cast<std::int32_t>(im),
             static_cast<std::int32_t>(jm),
             static_cast<std::int32_t>(nm),
             static_cast<std::int32_t>(in.in_lm),
             static_cast<std::int32_t>(im),
             static_cast<std::int32_t>(jm),
             1,
             1};
      if (static_cast<std::int64_t>(built.ixm) * (built.ilm - 1) + 1 == im &&
          static_cast<std::int64_t>(built.jym) * (built.jlm - 1) + 1 == jm) {
        g.ilm = built.ilm, g.jlm = built.jlm, g.ixm = built.ixm, g.jym = built.jym;
      }
      if (grid_problem(g) == nullptr) found.push_back(g);
    }
  }
  return found;
}

// One grid of those found, where the files leave a choice: the build's
// number of faces, square faces, square tiles; else why there is none.
void choose_grid(std::vector<Grid> found, const Grid& built, GridFit& fit) {
  auto prefer = [&](auto keep) {
    std::vector<Grid> kept;
    std::copy_if(found.begin(), found.end(), std::back_inserter(kept), keep);
    if (!kept.empty()) found = std::move(kept);
  };
  prefer([&](const Grid& g) { return g.nm == built.nm; });
  prefer([](const Grid& g) { return g.im == g.jm; });
  prefer([](const Grid& g) { return g.ilm == g.jlm; });
  if (found.size() == 1) {
    fit.grid = found.front();
  } else if (found.empty()) {
    fit.why = "its input and per-task files fit no one grid";
  } else {
    fit.why = "its files fit " + std::to_string(found.size()) + " grids (" + grid_text(found[0]) +
              ", " + grid_text(found[1]) + (found.size() > 2 ? ", ..." : "") + ")";
  }
}

}  // namespace

GridFit grid_from_files(const std::string& dir, const Grid& built) {
  GridFit fit;
  // The inputs: one level of a field on all faces, and the layers. Every
  // input that can be read takes part: a damaged one is left out here, and
  // reported by whoever reads it.
  std::vector<Equation> in_eqs;
  for (const InputFile& f : input_files()) read_equations(dir, {f.name}, false, built, in_eqs);
  const auto in_sol = solve(in_eqs);

  // The per-task files: how many tasks, one tile block and the layers.
  std::vector<std::string> tile_files;
  const std::int32_t tasks = task_file_sample(dir, built, tile_files);
  std::vector<Equation> tile_eqs;
  if (tasks > 0) read_equations(dir, tile_files, true, built, tile_eqs);
  const auto tile_sol = solve(tile_eqs);

  if (in_sol.size() != 1 && tile_sol.size() != 1) {
    fit.why = in_sol.empty() && tile_sol.empty()
                  ? "no input or per-task file in it says which grid it is"
                  : "its files fit more than one grid";
    return fit;
  }
  const Sizes in = in_sol.size() == 1 ? Sizes{true, in_sol[0].first, in_sol[0].second} : Sizes{};
  std::vector<Grid> found;
  if (tile_sol.size() == 1) {
    std::int64_t lm = tile_sol[0].second != 0 ? tile_sol[0].second : in.in_lm;
    if (in.known && in.in_lm != 0 && lm != in.in_lm) lm = -1;  // the two disagree
    found = grids_of_tiles(tasks, tile_sol[0].first, lm, in);
    if (found.empty()) found = grids_of_unfinished_tiles(tasks, tile_sol[0].first, lm, in);
    fit.tiles_read = true;
  } else if (in.in_lm != 0) {
    found = grids_of_inputs(in, built);
  }
  choose_grid(std::move(found), built, fit);
  return fit;
}

}  // namespace zb::companion
