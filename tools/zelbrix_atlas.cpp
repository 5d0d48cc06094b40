// zelbrix-atlas: every field of a run directory on one HTML page, with its
// statistics, small pictures of some of its levels and a list of the fields
// that need a look; or, with --against, what changed between two runs.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "atlas/atlas.h"
#include "atlas/compare.h"
#include "cli/cli.h"
#include "companion/error.h"
#include "companion/platform.h"
#include "companion/progress.h"
#include "companion/run.h"
#include "companion/words.h"
#include "gather/field_source.h"
#include "zelbrix_config.h"

namespace {

struct Options {
  std::string dir = ".", out, from, levels = "first,middle,last", against;
};

void add_options(zb::cli::Program& prog, Options& o) {
  prog.add("DIR", o.dir, "run directory (default: the current directory)");
  prog.add_output(o.out, "the HTML file to write");
  prog.add_from(o.from);
  prog.add("--levels", o.levels,
           "LIST: the levels to draw, level numbers and first, middle, last separated by "
           "commas (default first,middle,last)");
  prog.add("--against", o.against,
           "DIR: compare the run with the run in DIR: the fields that differ, most changed "
           "first, with pictures of both runs and of their difference; exit status 0 when "
           "every field is the same bit for bit, 1 when one differs");
}

// The page under a temporary name next to `out`, which it takes once whole.
void write_page(const zb::cli::Program& prog, const std::string& out, const std::string& page) {
  zb::companion::OutputFile file(out, prog.overwrite());
  zb::companion::write_file(
      file.temp_path(), page,
      zb::companion::unwritable(out, "write elsewhere, or free what is short"));
  file.commit();
}

// Per-task files that disagree with each other are a finding, named on
// standard error with the page that lists them.
void disagreed(const zb::cli::Program& prog, const std::string& out, std::uint64_t count) {
  prog.complain(zb::gather::disagreements_between(count, "the per-task files") + "; see " + out);
}

// The page names a run where it is, also when made inside it.
std::string absolute(const std::string& d) {
  std::error_code ec;
  const std::string where = std::filesystem::absolute(d, ec).lexically_normal().string();
  if (ec) return d;
  return where.size() > 1 && where.back() == '/' ? where.substr(0, where.size() - 1) : where;
}

void print_lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

// --against: the comparison page; 0 when the runs are the same bit for bit.
int compare(const zb::cli::Program& prog, const Options& o, zb::gather::From source,
            const zb::atlas::LevelChoice& choice) {
  zb::companion::require_run(o.against);
  zb::companion::ProgressBar bar;
  zb::atlas::Comparison cmp = zb::atlas::compare_runs(o.dir, o.against, source,
                                                      prog.grid_for(o.dir), choice, bar.callback());
  bar.clear();
  cmp.dir_a = absolute(cmp.dir_a);
  cmp.dir_b = absolute(cmp.dir_b);
  print_lines(cmp.disagreements);
  print_lines(zb::atlas::summary_lines(cmp));
  write_page(prog, o.out, zb::atlas::render_comparison_html(cmp));
  if (cmp.disagreement_count > 0) disagreed(prog, o.out, cmp.disagreement_count);
  const bool same = cmp.changed.empty() && cmp.disagreement_count == 0;
  return static_cast<int>(same ? zb::companion::Status::ok : zb::companion::Status::finding);
}

// The atlas of one run; a finding when its per-task files disagree.
int draw_atlas(const zb::cli::Program& prog, const Options& o, zb::gather::From source,
               const zb::atlas::LevelChoice& choice) {
  zb::companion::ProgressBar bar;
  zb::atlas::Atlas atlas =
      zb::atlas::make_atlas(o.dir, source, prog.grid_for(o.dir), choice, bar.callback());
  bar.clear();
  atlas.dir = absolute(atlas.dir);
  print_lines(atlas.disagreements);
  write_page(prog, o.out, zb::atlas::render_html(atlas));
  if (atlas.disagreement_count > 0) {
    disagreed(prog, o.out, atlas.disagreement_count);
    return static_cast<int>(zb::companion::Status::finding);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zb::cli::Program prog("zelbrix-atlas",
                        "Writes every field of a run directory on one self-contained HTML page: "
                        "shape, statistics, NaN and infinities, and pictures of some levels, "
                        "with the fields that need a look listed first. With --against, "
                        "compares two runs field by field instead.",
                        "[DIR] -o FILE.html [--against B] [--from inputs|tasks] [--levels LIST] "
                        "[-O] [OPTIONS]",
                        zb::configured_grid());
  Options o;
  add_options(prog, o);
  return zb::cli::guarded(prog, [&] {
    prog.parse(argc, argv);
    prog.check_output(o.out);
    const auto choice = zb::atlas::LevelChoice::parse(o.levels);
    const zb::gather::From source = zb::gather::from_name(o.from);
    zb::companion::require_run(o.dir);
    return o.against.empty() ? draw_atlas(prog, o, source, choice)
                             : compare(prog, o, source, choice);
  });
}
