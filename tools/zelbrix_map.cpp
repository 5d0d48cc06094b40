// zelbrix-map: a picture of one level of a field on the six faces, with the
// tiles (and, unless --labels none, the task numbers) over it, in colours
// that span a robust range of its values or the one given; or a picture of
// the decomposition alone.
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "companion/error.h"
#include "companion/platform.h"
#include "companion/run.h"
#include "gather/field_source.h"
#include "map/picture.h"
#include "map/png.h"
#include "zelbrix_config.h"

namespace {

using zb::companion::Error;

// Look carries the drawing choices from the command line to draw_field; an empty range means that
// none was given. For a field, what_to_draw settles the directory and the field from the
// arguments, and field_picture checks them, loads one level and draws it. With --tasks, main calls
// draw_tasks instead and reads no run directory. Either way the image is written only at the end,
// after the count of disagreements has been looked at.
struct Look {
  std::optional<std::pair<double, double>> range;
  bool task_numbers = true;
};

// "LO,HI" with LO < HI, both finite.
std::pair<double, double> parse_range(const std::string& text) {
  // The split is at the first comma, so "1,2,3" leaves "2,3" as the second part. stod reads only
  // its "2", and the length check in value refuses the rest.
  const std::size_t comma = text.find(',');
  auto value = [&](const std::string& part) {
    std::size_t used = 0;
    double v = 0;
    // stod throws on text without a number, such as "abc", and on a number too large for a double.
    // Setting used to 0 sends both to the error below.
    try {
      v = std::stod(part, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // The whole part has to be consumed: "1.5x" uses 3 of 4 characters and is refused. The test
    // for a finite value is needed because stod also accepts "inf" and "nan".
    if (part.empty() || used != part.size() || !std::isfinite(v)) {
      throw Error("--range " + text +
                  ": not two finite numbers in rising order; give LO,HI with LO < HI");
    }
    return v;
  };
  if (comma == std::string::npos)
    throw Error("--range " + text +
                ": not two finite numbers in rising order; give LO,HI with LO < HI");
  const double lo = value(text.substr(0, comma)), hi = value(text.substr(comma + 1));
  // Equal ends are refused too, so the colour scale always has a width above zero.
  if (!(lo < hi))
    throw Error("--range " + text +
                ": not two finite numbers in rising order; give LO,HI with LO < HI");
  return {lo, hi};
}

// The field to draw and its run directory: --fields NAME with [DIR], or the
// older [DIR] FIELD.
std::pair<std::string, zb::F> what_to_draw(const std::vector<std::string>& args,
                                           const std::vector<std::string>& fields) {
  if (args.size() > 2) {
    throw Error("unexpected argument \"" + args[2] + "\"; give [DIR] and --fields NAME");
  }
  if (fields.size() > 1) {
    throw Error("--fields: zelbrix-map draws one field; give one name, or use zelbrix-atlas");
  }
  // With --fields the one argument allowed is the directory; a second would be a field named in
  // the older way.
  if (!fields.empty()) {
    if (args.size() > 1) {
      throw Error("unexpected argument \"" + args[1] + "\"; name the field once, with --fields");
    }
    return {args.empty() ? "." : args[0], zb::gather::fields_by_name(fields).front()};
  }
  if (args.empty())
    throw Error("no field named; give --fields NAME, or --tasks for the decomposition");
  // A lone argument is read as a field name first, so a directory that shares its name with a
  // field is not taken as the run directory here. If it is no field but is a directory, the error
  // asks for the missing field. Anything else goes on to fields_by_name below.
  if (args.size() == 1 && !zb::gather::field_by_name(args[0])) {
    if (zb::companion::look(args[0]).directory()) {
      throw Error("no field named for " + args[0] + "; give --fields NAME (e.g. --fields t)");
    }
  }
  // The field is the last argument: "run1 t" draws t from run1, and "t" alone draws it from the
  // current directory.
  return {args.size() == 2 ? args[0] : ".", zb::gather::fields_by_name({args.back()}).front()};
}

// The checks run from cheap to costly: the kind of field first, then the run directory, its grid
// and the level, and only then is the source opened. The number of disagreements goes back through
// bad, and the picture is returned even when it is above zero, so the caller has to look at bad
// before writing.
zb::map::Image field_picture(const zb::cli::Program& prog, const std::string& dir, zb::F f,
                             std::int64_t level, zb::gather::From from, const Look& look,
                             std::uint64_t& bad) {
  const char* name = zb::field_def(f).name;
  if (!zb::gather::horizontal(f)) {
    throw Error(std::string(name) +
                " is a vertical profile, not a field on the faces; zelbrix-inspect lists its "
                "values");
  }
  zb::companion::require_run(dir);
  const zb::Grid g = prog.grid_for(dir);
  // The number of levels depends on the grid, so the level can be checked only once the grid of
  // the directory is known.
  const std::int64_t levels = zb::gather::slice_count(f, g);
  if (level < 1 || level > levels) {
    throw Error("--level " + std::to_string(level) + " is out of range: " + name +
                (levels == 1 ? " has level 1 only" : " has levels 1 to " + std::to_string(levels)));
  }
  auto src = zb::gather::FieldSource::open(
      from, dir, g, {&f, 1}, [](const std::string& line) { std::printf("%s\n", line.c_str()); });
  std::vector<std::uint32_t> scratch;
  // Levels count from 1 on the command line and from 0 in load: --level 3 loads one slice starting
  // at index 2. Both src and scratch live until draw_field has returned, so words stays valid
  // whichever of them holds the data.
  const std::uint32_t* words = src->load(f, level - 1, 1, scratch);
  bad = src->disagreements();
  const std::string title = std::string(name) + " level " + std::to_string(level) + " of " +
                            std::to_string(levels) + ", from the " +
                            (from == zb::gather::From::Inputs ? "input files" : "per-task files");
  return zb::map::draw_field(g,
                             {title, zb::field_def(f).elem, words, look.range, look.task_numbers});
}

}  // namespace

int main(int argc, char** argv) {
  zb::cli::Program prog("zelbrix-map",
                        "Draws one level of a field on the six faces of the cube as a PNG "
                        "picture, with the tiles and task numbers over it; or, with --tasks, "
                        "the decomposition alone.",
                        "[DIR] --fields NAME -o FILE.png [--level N] [--from inputs|tasks] "
                        "[--range LO,HI] [--labels tasks|none] [-O] [OPTIONS]\n"
                        "       zelbrix-map --tasks -o FILE.png [-O] [--grid G]",
                        zb::configured_grid());
  std::vector<std::string> args, fields;
  std::string out, from;
  std::int64_t level = 1;
  bool tasks_only = false;
  std::string range, labels = "tasks";
  prog.add("DIR", args,
           "the run directory (default: the current directory); the older spelling "
           "[DIR] FIELD names the field after it")
      .any_number();
  prog.add("--fields", fields, "NAME: the field to draw");
  prog.add("--level", level, "N: the level (slice) of the field to draw, from 1 (default 1)");
  prog.add_output(out, "the PNG file to write");
  prog.add_from(from);
  prog.add("--range", range,
           "LO,HI: the values at the two ends of the colour scale (default: the 1st and "
           "99th percentile of the field's finite values); values beyond take the end "
           "colours");
  prog.add("--labels", labels,
           "tasks: the task numbers over the field (default); none: "
           "only the tile lines")
      .one_of({"tasks", "none"});
  prog.add_flag("--tasks", tasks_only, "draw only the decomposition: faces, tiles, task numbers");
  prog.footer("Fields: " + zb::gather::field_names() + ".");
  return zb::cli::guarded(prog, [&] {
    prog.parse(argc, argv);
    prog.check_output(out);
    // Stays 0 with --tasks, where no per-task file is read.
    std::uint64_t bad = 0;
    if (tasks_only && !(args.empty() && fields.empty())) {
      throw Error("--tasks draws the decomposition alone; leave out DIR and --fields");
    }
    Look look;
    // Without --range, look.range stays empty and the choice of the colour range is left to
    // draw_field.
    if (!range.empty()) look.range = parse_range(range);
    look.task_numbers = labels == "tasks";
    std::optional<zb::map::Image> img;
    if (tasks_only) {
      // No run directory is involved here, so the grid comes from prog.grid() and not from
      // grid_for.
      img = zb::map::draw_tasks(prog.grid());
    } else {
      const auto [dir, f] = what_to_draw(args, fields);
      img = field_picture(prog, dir, f, level, zb::gather::from_name(from), look, bad);
    }
    // This has to come before OutputFile is made, so that a finding leaves the output path
    // untouched, as the message says.
    if (bad > 0) {
      prog.complain(zb::gather::disagreements_between(bad, "the per-task files") + "; " + out +
                    " not written");
      return static_cast<int>(zb::companion::Status::finding);
    }
    // The picture goes to a temporary path and takes its final name at commit; if write_png
    // throws, commit is not reached.
    zb::companion::OutputFile file(out, prog.overwrite());
    zb::map::write_png(*img, file.temp_path(), out);
    file.commit();
    return 0;
  });
}
