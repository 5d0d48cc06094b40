// zelbrix-atlas: every field of a run directory on one HTML page, with its
// statistics, small pictures of some of its levels and a list of the fields
// that need a look.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "atlas/atlas.h"
#include "check/records.h"
#include "cli/cli.h"
#include "cli/output.h"
#include "cli/run.h"

int main(int argc, char** argv) {
  zb::cli::Program prog("zelbrix-atlas",
                        "Writes every field of a run directory on one self-contained HTML page: "
                        "shape, statistics, NaN and infinities, and pictures of some levels, "
                        "with the fields that need a look listed first.",
                        "[DIR] -o FILE.html [--from inputs|tasks] [--levels LIST] [-O] "
                        "[OPTIONS]");
  std::string dir = ".", out, from = "inputs", levels = "first,middle,last";
  CLI::App& app = prog.app();
  app.add_option("DIR", dir, "run directory (default: the current directory)");
  prog.add_output(out, "the HTML file to write");
  zb::cli::add_from_option(app, from);
  app.add_option("--levels", levels,
                 "LIST: the levels to draw, level numbers and first, middle, last separated by "
                 "commas (default first,middle,last)");
  return zb::cli::guarded(prog, [&] {
    prog.parse(argc, argv);
    prog.check_output(out);
    const auto choice = zb::atlas::LevelChoice::parse(levels);
    const zb::gather::From source = zb::gather::from_name(from);
    zb::cli::require_run(dir);
    zb::atlas::Atlas atlas = zb::atlas::make_atlas(dir, source, prog.grid_for(dir), choice);
    // The page names the run where it is, also when made inside it.
    std::error_code ec;
    const auto where = std::filesystem::absolute(dir, ec).lexically_normal().string();
    if (!ec)
      atlas.dir =
          where.size() > 1 && where.back() == '/' ? where.substr(0, where.size() - 1) : where;
    for (const std::string& line : atlas.disagreements) std::printf("%s\n", line.c_str());
    const std::string page = zb::atlas::render_html(atlas);
    zb::cli::OutputFile file(out, prog.overwrite());
    std::FILE* f = std::fopen(file.temp_path().c_str(), "wb");
    const bool written = f != nullptr && std::fwrite(page.data(), 1, page.size(), f) == page.size();
    if (f == nullptr || std::fclose(f) != 0 || !written) {
      throw zb::check::Error(out + ": cannot be written: " + zb::cli::system_text(errno) +
                             "; write elsewhere, or free what is short");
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
