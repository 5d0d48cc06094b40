// zelbrix-verify: checks a finished run directory against the inputs in it.
// Exit status 0 when every output is right, 1 on a difference or a damaged
// file, 2 when the directory is not a run, or when memory or threads run out.
#include <chrono>
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "companion/progress.h"
#include "companion/run.h"
#include "scan/scanner.h"
#include "verify/verify.h"
#include "zelbrix_config.h"

namespace {

// Checks one run directory against its inputs and prints the differences listed, then a summary
// line with the time taken. run registers its options and parses, finds the grid, fills in the run
// constants and hands all of it to check_run, whose Result decides both the summary and the exit
// status. main only names the program and calls run inside guarded.
int run(zb::cli::Program& prog, int argc, char** argv) {
  std::string dir = ".";
  std::int32_t iiout = 0;
  prog.add("DIR", dir, "the run directory (default: the current directory)");
  const zb::cli::Option iiout_opt =
      prog.add("--iiout", iiout, "iiout of the run, instead of reading it from cnstdata");
  prog.parse(argc, argv);

  zb::companion::require_run(dir);
  const zb::Grid g = prog.grid_for(dir);
  zb::verify::VerifyOptions opt;
  // These values come from the configuration this program was built with, so the check takes the
  // run to have used the same ones. Only iiout is taken from the option or the run directory.
  opt.dt = zb::cfg::dt;
  opt.pt = zb::cfg::pt;
  opt.idtad = zb::cfg::idtad;
  opt.nrads = zb::cfg::nrads;
  opt.nradl = zb::cfg::nradl;
  opt.ndassim = zb::cfg::ndassim;
  opt.dgnstr = zb::cfg::dgnstr;
  opt.dgnnum = zb::cfg::dgnnum;
  opt.tfcst = zb::cfg::tfcst;
  // given() tells an option set to 0 from one left out, which the initial 0 could not.
  opt.iiout = iiout_opt.given() ? iiout : zb::verify::namelist_iiout(dir);

  zb::companion::ProgressBar bar;
  const auto t0 = std::chrono::steady_clock::now();
  const zb::verify::Result r = zb::verify::check_run(
      dir, {g.im, g.jm, g.nm, g.lm, g.ilm, g.jlm, g.ixm, g.jym}, opt, bar.callback());
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Cleared before the results are printed, so that they do not mix with the bar.
  bar.clear();
  for (const std::string& d : r.differences) std::printf("%s\n", d.c_str());
  // The list can be shorter than the count: with 20 listed of 250, 20 lines are printed and then
  // the total of 250.
  if (r.difference_count > r.differences.size()) {
    std::printf("... %s differences in all\n", zb::companion::grouped(r.difference_count).c_str());
  }
  std::printf("%s: %s files, %s bytes checked in %.1f s: %s\n", dir.c_str(),
              zb::companion::grouped(r.files_checked).c_str(),
              zb::companion::grouped(r.bytes_checked).c_str(), secs,
              r.difference_count == 0 ? "all match"
                                      : (zb::companion::grouped(r.difference_count) +
                                         (r.difference_count == 1 ? " difference" : " differences"))
                                            .c_str());
  return static_cast<int>(r.difference_count == 0 ? zb::companion::Status::ok
                                                  : zb::companion::Status::finding);
}

}  // namespace

int main(int argc, char** argv) {
  zb::cli::Program prog("zelbrix-verify",
                        "Checks a finished zelbrix run directory against the inputs in it: every "
                        "output file present, of the right size and right to the byte.",
                        "[DIR] [--iiout N] [OPTIONS]", zb::configured_grid());
  return zb::cli::guarded(prog, [&] { return run(prog, argc, argv); });
}
