// zelbrix-atlas: every field of a run directory on one HTML page, with its
// statistics, small pictures of some of its levels and a list of the fields
// that need a look.
#include <cstdio>
#include <string>

#include "atlas/atlas.h"
#include "check/records.h"
#include "cli/cli.h"
#include "cli/output.h"

int main(int argc, char** argv) {
  zb::cli::Program prog("zelbrix-atlas",
                        "Writes every field of a run directory on one self-contained HTML page: "
                        "shape, statistics, NaN and infinities, and pictures of some levels, "
                        "with the fields that need a look listed first.");
  std::string dir = ".", out, from = "inputs", levels = "first,middle,last";
  CLI::App& app = prog.app();
  app.add_option("DIR", dir, "run directory (default: the current directory)");
  app.add_option("-o,--output", out, "the HTML file to write")->required();
  zb::cli::add_from_option(app, from);
  app.add_option("--levels", levels,
                 "LIST: the levels to draw, level numbers and first, middle, last separated by "
                 "commas (default first,middle,last)");
  return zb::cli::guarded(prog, [&] {
    prog.parse(argc, argv);
    const auto choice = zb::atlas::LevelChoice::parse(levels);
    const zb::gather::From source = zb::gather::from_name(from);
    const zb::atlas::Atlas atlas = zb::atlas::make_atlas(dir, source, prog.grid(), choice);
    for (const std::string& line : atlas.disagreements) std::printf("%s\n", line.c_str());
    const std::string page = zb::atlas::render_html(atlas);
    zb::cli::OutputFile file(out);
    std::FILE* f = std::fopen(file.temp_path().c_str(), "wb");
    const bool written = f != nullptr && std::fwrite(page.data(), 1, page.size(), f) == page.size();
    if (f == nullptr || std::fclose(f) != 0 || !written) {
      throw zb::check::Error(out + ": cannot be written");
    }
    file.commit();
    if (atlas.disagreement_count > 0) {
      prog.complain(zb::check::grouped(atlas.disagreement_count) + " disagreement" +
                    (atlas.disagreement_count == 1 ? "" : "s") +
                    " between the per-task files; see " + out);
      return static_cast<int>(zb::check::Status::finding);
    }
    return 0;
  });
}
