// zelbrix-export: the global fields of a run directory as one NetCDF-4 file,
// taken from the input files or recombined from the per-task files.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "companion/error.h"
#include "companion/platform.h"
#include "companion/progress.h"
#include "companion/run.h"
#include "gather/field_source.h"
#include "netcdf/netcdf.h"
#include "zelbrix_config.h"

// Options are bound either to the fields of one ExportRequest or to local strings, which the
// guarded body turns into the request's source, fields and time once parse has filled them. The
// output path, the names, the date and the run directory are dealt with before export_fields is
// called, so a bad command line ends before the export starts. The body returns 0, or the finding
// status when export_fields counts disagreements.
int main(int argc, char** argv) {
  zb::cli::Program prog("zelbrix-export",
                        "Writes the global fields of a run directory into one NetCDF-4 file, "
                        "from the input files or recombined from the per-task files.",
                        "[DIR] -o FILE.nc [--fields LIST] [--from inputs|tasks] [--date "
                        "YYYY-MM-DDTHH] [-O] [OPTIONS]",
                        zb::configured_grid());
  zb::netcdf::ExportRequest req;
  req.dir = ".";
  std::string from;
  std::vector<std::string> names;
  std::string date;
  prog.add("DIR", req.dir, "run directory (default: the current directory)");
  prog.add_output(req.out, "the NetCDF file to write");
  prog.add("--fields", names, "fields to export, separated by commas (default: all)")
      .delimiter(',');
  prog.add_from(from);
  prog.footer("Fields: " + zb::gather::field_names() + ".");
  prog.add("--date", date,
           "YYYY-MM-DDTHH: the start date and hour of the run, instead of the date that "
           "the run's control values give");
  return zb::cli::guarded(prog, [&] {
    prog.parse(argc, argv);
    prog.check_output(req.out);
    req.from = zb::gather::from_name(from);
    req.fields = zb::gather::fields_by_name(names);
    if (!date.empty()) {
      // An unreadable date leaves req.time empty. That has to end here, because the require_run
      // call below takes an empty time to mean that no --date was given.
      req.time = zb::startdate::start_date_from_option(date);
      if (!req.time) {
        throw zb::companion::Error("--date " + date +
                                   ": not a date and hour; give it as YYYY-MM-DDTHH");
      }
    }
    // With --date the control block is not needed for the date.
    zb::companion::require_run(req.dir, req.time ? "ctlblk.dat" : "");
    req.overwrite = prog.overwrite();
    zb::companion::ProgressBar bar;
    req.progress = bar.callback();
    // The callback clears the bar before it prints, so that a reported line does not land on a
    // half-drawn bar.
    const std::uint64_t bad =
        zb::netcdf::export_fields(req, prog.grid_for(req.dir), [&bar](const std::string& line) {
          bar.clear();
          std::printf("%s\n", line.c_str());
        });
    bar.clear();
    // The message relies on export_fields leaving req.out unwritten when it returns a count above
    // zero.
    if (bad > 0) {
      prog.complain(zb::gather::disagreements_between(bad, "the per-task files") + "; " + req.out +
                    " not written");
      return static_cast<int>(zb::companion::Status::finding);
    }
    return 0;
  });
}
