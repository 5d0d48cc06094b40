// zelbrix-layout: the files of a run described as JSON for readers outside
// C++, and what such a reader needs of one run directory.
//
//   zelbrix-layout                      the layout, every extent in terms of the grid
//   zelbrix-layout --run DIR [--from inputs|tasks] [--grid ...]
//                                       the grid DIR's files fit and its start date
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "companion/paths.h"
#include "describe/describe.h"
#include "zelbrix_config.h"

int main(int argc, char** argv) {
  zb::cli::Program prog("zelbrix-layout",
                        "Describes the files of a run as JSON: the catalogue, the record tables "
                        "of the input and per-task files and the export's names, for any grid; "
                        "with --run, the grid a run directory's files fit and its start date.",
                        "[--run DIR [--from inputs|tasks]] [OPTIONS]", zb::configured_grid());
  std::string dir;
  std::string from;
  prog.add("--run", dir, "the run directory to tell the grid and start date of");
  prog.add_from(from);
  return zb::cli::guarded(prog, [&] {
    prog.parse(argc, argv);
    if (!dir.empty()) zb::companion::require_directory(dir);
    const std::string out =
        dir.empty() ? zb::describe::layout_json(zb::configured_grid())
                    : zb::describe::run_json(prog.grid_for(dir), dir, zb::gather::from_name(from));
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
  });
}
