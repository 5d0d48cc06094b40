// zelbrix-gen: writes a complete, valid input set for a grid (by default
// the one this build was configured for): the nine global binary files,
// "cnstdata" and a two-line standard-input file "stdin.txt".
//
//   zelbrix-gen DIR [--mode MODE] [--seed N] [-O] [--grid ...]
//
// The modes are those of gen/modes.h, whose table names them here too. Every
// mode writes the start date of its cnstdata into ctlblk.dat. The same seed
// and mode always give the same bytes.
#include <cstdint>
#include <string>

#include "cli/cli.h"
#include "gen/input_set.h"
#include "gen/modes.h"
#include "zelbrix_config.h"

int main(int argc, char** argv) {
  zb::cli::Program prog("zelbrix-gen",
                        "Writes a complete input set for zelbrix: the nine global binary files, "
                        "cnstdata and a two-line stdin.txt. The same seed and mode always give "
                        "the same bytes.",
                        "DIR [--mode " + zb::gen::mode_list("|") + "] [--seed N] [-O] [OPTIONS]",
                        zb::configured_grid());
  std::string dir;
  std::uint64_t seed = 1;
  std::string mode_name{zb::gen::kModes[0].name};
  prog.add("DIR", dir, "directory to write into (created when missing)").required();
  bool overwrite = false;
  prog.add_flag("-O,--overwrite", overwrite, "write over the files of an earlier set in DIR");
  prog.add("--seed", seed, "seed of the values (default 1)");
  prog.add("--mode", mode_name, zb::gen::modes_help()).one_of(zb::gen::mode_names());
  return zb::cli::guarded(prog, [&] {
    prog.parse(argc, argv);
    zb::gen::write_set(dir, prog.grid(), seed, zb::gen::mode_named(mode_name), overwrite);
    return 0;
  });
}
