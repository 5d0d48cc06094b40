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

#include "check/records.h"
#include "cli/cli.h"
#include "cli/output.h"
#include "gather/fields.h"
#include "map/picture.h"
#include "map/png.h"

namespace {

using zb::check::Error;

struct Look {
  std::optional<std::pair<double, double>> range;
  bool task_numbers = true;
};

// "LO,HI" with LO < HI, both finite.
std::pair<double, double> parse_range(const std::string& text) {
  const std::size_t comma = text.find(',');
  auto value = [&](const std::string& part) {
    std::size_t used = 0;
    double v = 0;
    try {
      v = std::stod(part, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (part.empty() || used != part.size() || !std::isfinite(v)) {
      throw Error("--range " + text + ": give two numbers LO,HI with LO < HI");
    }
    return v;
  };
  if (comma == std::string::npos)
    throw Error("--range " + text + ": give two numbers LO,HI with LO < HI");
  const double lo = value(text.substr(0, comma)), hi = value(text.substr(comma + 1));
  if (!(lo < hi)) throw Error("--range " + text + ": give two numbers LO,HI with LO < HI");
  return {lo, hi};
}

zb::map::Image field_picture(const zb::Grid& g, const std::vector<std::string>& args,
                             std::int64_t level, zb::gather::From from, const Look& look,
                             std::uint64_t& bad) {
  if (args.empty()) throw Error("name a FIELD to draw, or give --tasks for the decomposition");
  const std::string dir = args.size() == 2 ? args[0] : ".";
  const zb::F f = zb::gather::fields_by_name({args.back()}).front();
  const char* name = zb::field_def(f).name;
  if (!zb::gather::horizontal(f)) {
    throw Error(std::string(name) + " is a vertical profile, not a field on the faces");
  }
  const std::int64_t levels = zb::gather::slice_count(f, g);
  if (level < 1 || level > levels) {
    throw Error("level " + std::to_string(level) + " is out of range: " + name +
                (levels == 1 ? " has level 1 only" : " has levels 1 to " + std::to_string(levels)));
  }
  auto src = zb::gather::FieldSource::open(
      from, dir, g, {&f, 1}, [](const std::string& line) { std::printf("%s\n", line.c_str()); });
  std::vector<std::uint32_t> scratch;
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
                        "the decomposition alone.");
  std::vector<std::string> args;
  std::string out, from = "inputs";
  std::int64_t level = 1;
  bool tasks_only = false;
  std::string range, labels = "tasks";
  CLI::App& app = prog.app();
  app.add_option("DIR_FIELD", args,
                 "[DIR] FIELD: the run directory (default: the current "
                 "directory) and the field to draw")
      ->expected(0, 2);
  app.add_option("--level", level, "level (slice) of the field, from 1 (default 1)");
  app.add_option("-o,--output", out, "the PNG file to write")->required();
  app.add_option(
         "--from", from,
         "inputs: the nine input files (default); tasks: recombined from the per-task files")
      ->check(CLI::IsMember({"inputs", "tasks"}));
  app.add_option("--range", range,
                 "LO,HI: the values at the two ends of the colour scale (default: the 1st and "
                 "99th percentile of the field's finite values); values beyond take the end "
                 "colours");
  app.add_option("--labels", labels,
                 "tasks: the task numbers over the field (default); none: "
                 "only the tile lines")
      ->check(CLI::IsMember({"tasks", "none"}));
  app.add_flag("--tasks", tasks_only, "draw only the decomposition: faces, tiles, task numbers");
  return zb::cli::guarded(prog, [&] {
    prog.parse(argc, argv);
    std::uint64_t bad = 0;
    if (tasks_only && !args.empty()) {
      throw Error("--tasks draws the decomposition alone and takes no DIR or FIELD");
    }
    Look look;
    if (!range.empty()) look.range = parse_range(range);
    look.task_numbers = labels == "tasks";
    const zb::map::Image img = tasks_only ? zb::map::draw_tasks(prog.grid())
                                          : field_picture(prog.grid(), args, level,
                                                          zb::gather::from_name(from), look, bad);
    if (bad > 0) {
      prog.complain(zb::check::grouped(bad) + " disagreement" + (bad == 1 ? "" : "s") +
                    " between the per-task files; " + out + " not written");
      return static_cast<int>(zb::check::Status::finding);
    }
    zb::cli::OutputFile file(out);
    zb::map::write_png(img, file.temp_path(), out);
    file.commit();
    return 0;
  });
}
