// zelbrix-atlas: every field of a run directory on one HTML page, with its
// statistics, small pictures of some of its levels and a list of the fields
// that need a look; or, with --against, what changed between two runs.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "atlas/atlas.h"
#include "atlas/compare.h"
#include "cli/cli.h"
#include "cli/output.h"
#include "cli/run.h"
#include "companion/error.h"
#include "gather/field_source.h"

int main(int argc, char** argv) {
  zb::cli::Program prog("zelbrix-atlas",
                        "Writes every field of a run directory on one self-contained HTML page: "
                        "shape, statistics, NaN and infinities, and pictures of some levels, "
                        "with the fields that need a look listed first. With --against, "
                        "compares two runs field by field instead.",
                        "[DIR] -o FILE.html [--against B] [--from inputs|tasks] [--levels LIST] "
                        "[-O] [OPTIONS]");
  std::string dir = ".", out, from, levels = "first,middle,last", against;
  CLI::App& app = prog.app();
  app.add_option("DIR", dir, "run directory (default: the current directory)");
  prog.add_output(out, "the HTML file to write");
  zb::gather::add_from_option(app, from);
  app.add_option("--levels", levels,
                 "LIST: the levels to draw, level numbers and first, middle, last separated by "
                 "commas (default first,middle,last)");
  app.add_option("--against", against,
                 "DIR: compare the run with the run in DIR: the fields that differ, most changed "
                 "first, with pictures of both runs and of their difference; exit status 0 when "
                 "every field is the same bit for bit, 1 when one differs");
  return zb::cli::guarded(prog, [&] {
    prog.parse(argc, argv);
    prog.check_output(out);
    const auto choice = zb::atlas::LevelChoice::parse(levels);
    const zb::gather::From source = zb::gather::from_name(from);
    const auto write = [&](const std::string& page) {
      zb::cli::OutputFile file(out, prog.overwrite());
      std::FILE* f = std::fopen(file.temp_path().c_str(), "wb");
      const bool written =
          f != nullptr && std::fwrite(page.data(), 1, page.size(), f) == page.size();
      if (f == nullptr || std::fclose(f) != 0 || !written) {
        throw zb::companion::Error(out + ": cannot be written: " + zb::cli::system_text(errno) +
                                   "; write elsewhere, or free what is short");
      }
      file.commit();
    };
    const auto disagreed = [&](std::uint64_t count) {
      prog.complain(zb::gather::disagreements_between(count, "the per-task files") + "; see " +
                    out);
    };
    // The page names a run where it is, also when made inside it.
    const auto absolute = [](const std::string& d) {
      std::error_code ec;
      const std::string where = std::filesystem::absolute(d, ec).lexically_normal().string();
      if (ec) return d;
      return where.size() > 1 && where.back() == '/' ? where.substr(0, where.size() - 1) : where;
    };
    zb::cli::require_run(dir);
    if (!against.empty()) {
      zb::cli::require_run(against);
      zb::atlas::Comparison cmp =
          zb::atlas::compare_runs(dir, against, source, prog.grid_for(dir), choice);
      cmp.dir_a = absolute(cmp.dir_a);
      cmp.dir_b = absolute(cmp.dir_b);
      for (const std::string& line : cmp.disagreements) std::printf("%s\n", line.c_str());
      for (const std::string& line : zb::atlas::summary_lines(cmp)) {
        std::printf("%s\n", line.c_str());
      }
      write(zb::atlas::render_comparison_html(cmp));
      if (cmp.disagreement_count > 0) disagreed(cmp.disagreement_count);
      const bool same = cmp.changed.empty() && cmp.disagreement_count == 0;
      return static_cast<int>(same ? zb::companion::Status::ok : zb::companion::Status::finding);
    }
    zb::atlas::Atlas atlas = zb::atlas::make_atlas(dir, source, prog.grid_for(dir), choice);
    atlas.dir = absolute(atlas.dir);
    for (const std::string& line : atlas.disagreements) std::printf("%s\n", line.c_str());
    write(zb::atlas::render_html(atlas));
    if (atlas.disagreement_count > 0) {
      disagreed(atlas.disagreement_count);
      return static_cast<int>(zb::companion::Status::finding);
    }
    return 0;
  });
}
