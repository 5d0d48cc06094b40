// zelbrix-atlas: every field of a run directory on one HTML page, with its
// statistics, small pictures of some of its levels and a list of the fields
// that need a look; or, with --against, what changed between two runs.
#include <cstdio>
#include <string>

#include "atlas/atlas.h"
#include "atlas/compare.h"
#include "check/records.h"
#include "cli/cli.h"
#include "cli/output.h"

int main(int argc, char** argv) {
  zb::cli::Program prog("zelbrix-atlas",
                        "Writes every field of a run directory on one self-contained HTML page: "
                        "shape, statistics, NaN and infinities, and pictures of some levels, "
                        "with the fields that need a look listed first. With --against, "
                        "compares two runs field by field instead.");
  std::string dir = ".", out, from = "inputs", levels = "first,middle,last", against;
  CLI::App& app = prog.app();
  app.add_option("DIR", dir, "run directory (default: the current directory)");
  app.add_option("-o,--output", out, "the HTML file to write")->required();
  zb::cli::add_from_option(app, from);
  app.add_option("--levels", levels,
                 "LIST: the levels to draw, level numbers and first, middle, last separated by "
                 "commas (default first,middle,last)");
  app.add_option("--against", against,
                 "DIR: compare the run with the run in DIR: the fields that differ, most changed "
                 "first, with pictures of both runs and of their difference; exit status 0 when "
                 "every field is the same bit for bit, 1 when one differs");
  return zb::cli::guarded(prog, [&] {
    prog.parse(argc, argv);
    const auto choice = zb::atlas::LevelChoice::parse(levels);
    const zb::gather::From source = zb::gather::from_name(from);
    const auto write = [&out](const std::string& page) {
      zb::cli::OutputFile file(out);
      std::FILE* f = std::fopen(file.temp_path().c_str(), "wb");
      const bool written =
          f != nullptr && std::fwrite(page.data(), 1, page.size(), f) == page.size();
      if (f == nullptr || std::fclose(f) != 0 || !written) {
        throw zb::check::Error(out + ": cannot be written");
      }
      file.commit();
    };
    const auto disagreed = [&](std::uint64_t count) {
      prog.complain(zb::check::grouped(count) + " disagreement" + (count == 1 ? "" : "s") +
                    " between the per-task files; see " + out);
    };
    if (!against.empty()) {
      const zb::atlas::Comparison cmp =
          zb::atlas::compare_runs(dir, against, source, prog.grid(), choice);
      for (const std::string& line : cmp.disagreements) std::printf("%s\n", line.c_str());
      for (const std::string& line : zb::atlas::summary_lines(cmp)) {
        std::printf("%s\n", line.c_str());
      }
      write(zb::atlas::render_comparison_html(cmp));
      if (cmp.disagreement_count > 0) disagreed(cmp.disagreement_count);
      const bool same = cmp.changed.empty() && cmp.disagreement_count == 0;
      return static_cast<int>(same ? zb::check::Status::ok : zb::check::Status::finding);
    }
    const zb::atlas::Atlas atlas = zb::atlas::make_atlas(dir, source, prog.grid(), choice);
    for (const std::string& line : atlas.disagreements) std::printf("%s\n", line.c_str());
    write(zb::atlas::render_html(atlas));
    if (atlas.disagreement_count > 0) {
      disagreed(atlas.disagreement_count);
      return static_cast<int>(zb::check::Status::finding);
    }
    return 0;
  });
}
