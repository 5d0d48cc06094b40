#include "atlas/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "atlas/page.h"
#include "companion/error.h"
#include "companion/paths.h"
#include "companion/platform.h"
#include "layout/input_tables.h"
#include "layout/task_tables.h"
#include "map/picture.h"
#include "scan/scanner.h"

namespace zb::atlas {
namespace {

using companion::Error;

// Disagreement lines kept for the page; the count covers them all.
constexpr std::size_t kMaxDisagreementLines = 20;

// The files a run of `from` consists of: the nine input files, or every
// per-task file.
std::vector<std::string> run_files(gather::From from, const Grid& g) {
  std::vector<std::string> names;
  if (from == gather::From::Inputs) {
    for (const InputFile& f : input_files()) names.emplace_back(f.name);
    return names;
  }
  for (const TaskFile& f : task_files(g)) {
    for (std::int32_t t = 0; t < g.tasks(); ++t) names.push_back(task_file_name(f.stem, t));
  }
  return names;
}

// Before a field is read: both directories there, and every file that one
// run has the other has too, of the same size (the tool writes every
// record as long as its items, so another size is another grid). A file
// that both lack is left to the reader, which names what it needs.
void check_comparable(const std::string& a, const std::string& b, gather::From from,
                      const Grid& g) {
  for (const std::string& dir : {a, b}) companion::require_directory(dir);
  for (const std::string& name : run_files(from, g)) {
    const std::string pa = companion::path_in(a, name), pb = companion::path_in(b, name);
    const companion::Entry sa = companion::look(pa), sb = companion::look(pb);
    const bool ha = sa.exists(), hb = sb.exists();
    if (ha != hb) {
      throw Error((ha ? pb : pa) + ": no such file, though " + (ha ? pa : pb) +
                  " is there; compare two complete runs");
    }
    if (ha && sa.size != sb.size) {
      throw Error(pa + " has " + companion::grouped(sa.size) + " bytes and " + pb + " " +
                  companion::grouped(sb.size) +
                  ": runs of different grids, or a damaged file; compare two runs of one grid "
                  "(see --grid)");
    }
  }
}

// Whether every file of the runs is there in both directories and the same
// byte for byte: then so is every field, and B need not be recombined. A
// file they both lack is left to the reader to report.
bool same_bytes(const std::string& a, const std::string& b, const std::vector<std::string>& names) {
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
    return companion::same_content(companion::path_in(a, name), companion::path_in(b, name));
  });
}

Point point_at(const Grid& g, bool profile, std::int64_t slice, std::int64_t e) {
  if (profile) return {0, 0, 0, e + 1};
  const std::int64_t gi = g.im + 2, gf = gi * (g.jm + 2);
  const std::int64_t r = e % gf;
  return {static_cast<std::int32_t>(e / gf + 1), static_cast<std::int32_t>(r % gi),
          static_cast<std::int32_t>(r / gi), slice + 1};
}

// Adds the differences of one slice (whose words differ somewhere).
void compare_slice(FieldChange& ch, const Grid& g, Elem elem, std::int64_t slice,
                   const std::uint32_t* a, const std::uint32_t* b, std::size_t n) {
  for (std::size_t e = 0; e < n; ++e) {
    if (a[e] == b[e]) continue;
    const auto at = [&] { return point_at(g, ch.profile, slice, static_cast<std::int64_t>(e)); };
    if (ch.differ++ == 0) ch.first = at();
    const int ka = kind_of(a[e], elem), kb = kind_of(b[e], elem);
    if (ka != kb) {
      ++ch.pattern;
      continue;
    }
    if (ka != 0) continue;  // two NaN of different payloads
    const double va = value_of(a[e], elem), vb = value_of(b[e], elem);
    const double d = std::fabs(va - vb);
    const double m = std::max(std::fabs(va), std::fabs(vb));
    const double r = m > 0 ? d / m : 0;
    if (d > ch.abs.value) ch.abs = {d, at()};
    if (r > ch.rel.value) ch.rel = {r, at()};
  }
}

// A chosen level of a field, on the picture's grid, until the field is
// known to differ.
struct Kept {
  std::int64_t level;
  std::vector<std::uint32_t> a, b;
  Difference diff;
};

// Field `f` of both runs, slice by slice: how many points differ and by how
// much, with the chosen levels kept in `kept` for the pictures.
FieldChange compare_field(F f, const Grid& g, const Grid& pg, std::int32_t step,
                          const LevelChoice& levels, gather::FieldSource& src_a,
                          gather::FieldSource& src_b, std::vector<Kept>& kept) {
  const Elem elem = field_def(f).elem;
  FieldChange ch;
  ch.field = f;
  ch.shape = page::shape_text(f, g);
  ch.levels = gather::slice_count(f, g);
  ch.profile = !gather::horizontal(f);
  const std::vector<std::int64_t> drawn =
      ch.profile ? std::vector<std::int64_t>{} : levels.of(ch.levels);
  const auto n = static_cast<std::size_t>(gather::slice_elements(f, g));
  ch.points = static_cast<std::int64_t>(n) * ch.levels;
  std::vector<std::uint32_t> scratch_a, scratch_b;
  for (std::int64_t s = 0; s < ch.levels; ++s) {
    const std::uint32_t* a = src_a.load(f, s, 1, scratch_a);
    const std::uint32_t* b = src_b.load(f, s, 1, scratch_b);
    const bool same = std::memcmp(a, b, n * 4) == 0;
    if (!same) compare_slice(ch, g, elem, s, a, b, n);
    if (ch.profile) {
      ch.a_values.assign(a, a + n);
      ch.b_values.assign(b, b + n);
    }
    if (std::find(drawn.begin(), drawn.end(), s + 1) == drawn.end()) continue;
    Difference d =
        same ? Difference{std::vector<std::uint32_t>(static_cast<std::size_t>(pg.h()), 0u),
                          std::nullopt}
             : sample_difference(g, pg, step, elem, a, b);
    kept.push_back(
        {s + 1, sample(g, pg, step, elem, a), sample(g, pg, step, elem, b), std::move(d)});
  }
  return ch;
}

// The pictures of a changed field at its kept levels: A and B on one
// scale, so that their colours compare, and A - B.
void draw_changes(FieldChange& ch, const std::vector<Kept>& kept, const Grid& pg,
                  std::int32_t step) {
  const Elem elem = field_def(ch.field).elem;
  for (const Kept& k : kept) {
    const std::vector<std::uint32_t>* both[] = {&k.a, &k.b};
    const std::optional<Range> range = robust_range_of(pg, elem, both);
    const std::string title = page::picture_title(ch.field, k.level, ch.levels, step);
    ch.pictures.push_back({thumbnail(pg, step, k.level, "A: " + title, elem, k.a, range),
                           thumbnail(pg, step, k.level, "B: " + title, elem, k.b, range),
                           thumbnail(pg, step, k.level, "A - B: " + title, Elem::Real, k.diff.words,
                                     k.diff.range, map::Palette::Diverging)});
  }
}

}  // namespace

std::string point_text(const Point& p) {
  if (p.face == 0) return "level " + std::to_string(p.level);
  return "face " + std::to_string(p.face) + ", i " + std::to_string(p.i) + ", j " +
         std::to_string(p.j) + ", level " + std::to_string(p.level);
}

Comparison compare_runs(const std::string& dir_a, const std::string& dir_b, gather::From from,
                        const Grid& g, const LevelChoice& levels,
                        const companion::Progress& progress) {
  check_comparable(dir_a, dir_b, from, g);
  Comparison c;
  c.dir_a = dir_a;
  c.dir_b = dir_b;
  c.start_a = page::start_text(dir_a, from, g);
  c.start_b = page::start_text(dir_b, from, g);
  c.grid = g;
  c.from = from;
  const std::vector<F> fields = page::fields_of(from, g);
  const auto report = [&c](const std::string& dir) {
    return [&c, dir](const std::string& line) {
      if (c.disagreements.size() < kMaxDisagreementLines)
        c.disagreements.push_back(dir + ": " + line);
    };
  };
  auto src_a = gather::FieldSource::open(from, dir_a, g, fields, report(dir_a));
  auto src_b = gather::FieldSource::open(from, dir_b, g, fields, report(dir_b));
  c.files = src_a->files();
  c.file_count = page::file_count(from, c.files, g);
  c.fields = static_cast<std::int64_t>(fields.size());

  const std::int32_t step = picture_step(g, kMaxPicturePoints);
  const Grid pg = sampled_grid(g, step);
  std::vector<std::uint32_t> scratch_a;
  if (same_bytes(dir_a, dir_b, run_files(from, g))) {
    // Every field the same; from the tasks, A still recombined for the
    // check of its tiles (B's files are the same, and so are its findings).
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const F f = fields[k];
      for (std::int64_t s = 0; from == gather::From::Tasks && s < gather::slice_count(f, g); ++s) {
        src_a->load(f, s, 1, scratch_a);
      }
      c.identical.push_back(f);
      if (progress) progress(k + 1, fields.size());
    }
    c.disagreement_count = src_a->disagreements();
    return c;
  }
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const F f = fields[k];
    std::vector<Kept> kept;
    FieldChange ch = compare_field(f, g, pg, step, levels, *src_a, *src_b, kept);
    if (progress) progress(k + 1, fields.size());
    if (ch.differ == 0) {
      c.identical.push_back(f);
      continue;
    }
    ch.note = src_a->note(f);
    draw_changes(ch, kept, pg, step);
    c.changed.push_back(std::move(ch));
  }
  std::stable_sort(c.changed.begin(), c.changed.end(),
                   [](const FieldChange& x, const FieldChange& y) {
                     if (x.share() != y.share()) return x.share() > y.share();
                     return x.rel.value > y.rel.value;
                   });
  c.disagreement_count = src_a->disagreements() + src_b->disagreements();
  return c;
}

std::vector<std::string> summary_lines(const Comparison& c) {
  std::vector<std::string> out;
  for (const FieldChange& ch : c.changed) {
    std::string line = std::string(field_def(ch.field).name) + ": " +
                       companion::grouped(static_cast<std::uint64_t>(ch.differ)) + " of " +
                       companion::grouped(static_cast<std::uint64_t>(ch.points)) + " points differ";
    const Elem elem = field_def(ch.field).elem;
    if (ch.abs.value >= 0) {
      line += "; largest |A - B| " + map::number(ch.abs.value, elem) + " at " +
              point_text(ch.abs.at) + "; largest relative " +
              map::number(ch.rel.value, Elem::Real) + " at " + point_text(ch.rel.at);
    }
    if (ch.pattern > 0) {
      line += "; " + companion::grouped(static_cast<std::uint64_t>(ch.pattern)) +
              " between a number, NaN and the infinities";
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace zb::atlas
