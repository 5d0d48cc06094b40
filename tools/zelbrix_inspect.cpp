// zelbrix-inspect: lists the records of record files and, for the files
// zelbrix reads and writes, every item with its type, shape and statistics.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "buildinfo/identity.h"
#include "cli/cli.h"
#include "companion/words.h"
#include "inspect/inspect.h"
#include "zelbrix_config.h"

namespace {

// Command-line values land in one Options, and main hands the file list to show_builds when builds
// is set and to list_files otherwise. Both go through the files in order, complain about one that
// fails and carry on with the next, and return the highest status met. A failure to write standard
// output, in contrast, throws and ends the run through guarded.
struct Options {
  std::vector<std::string> files;
  zb::inspect::Options listing;
  bool old_levels = false;
  bool builds = false;
};

void add_options(zb::cli::Program& prog, Options& o) {
  zb::inspect::Options& opt = o.listing;
  prog.add("FILE", o.files, "record files to look into").required();
  prog.add_flag("--build", o.builds,
                "the FILEs are zelbrix programs: print the build each comes from (version, "
                "commit, build type, grid and run constants)");
  prog.add_flag("--json", opt.json, "the listing and statistics as JSON");
  // This sets opt.levels, while the hidden --levels sets o.old_levels, which main answers with an
  // error that names the new spelling.
  prog.add_flag("--per-level", opt.levels, "statistics also per level of items with levels");
  // The old name of --per-level, which elsewhere names levels to draw.
  prog.add_flag("--levels", o.old_levels, "").hidden();
  // The record and the item need each other, so one given without the other is refused at parsing.
  // The level and the face each need the record, and through it the item.
  zb::cli::Option record =
      prog.add("--record", opt.record, "print the values of an item of record N").positive();
  zb::cli::Option item = prog.add("--item", opt.item, "the item: its name or position");
  record.needs(item);
  item.needs(record);
  prog.add("--level", opt.level, "with --record: the level to print (default 1)")
      .positive()
      .needs(record);
  prog.add("--face", opt.face, "with --record: only this face of an item on all faces")
      .positive()
      .needs(record);
}

// Every file is listed; the status is the worst of theirs. The grid is read
// from the files of each file's directory. Each file's listing goes out
// before its complaint, so that the two interleave in file order.
int list_files(const zb::cli::Program& prog, const std::vector<std::string>& files,
               const zb::inspect::Options& opt) {
  // One grid per directory, so that several files of the same run have it worked out only once.
  std::map<std::string, zb::Grid> grids;
  int status = 0;
  std::string out;
  if (opt.json) out += "[";
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (k > 0) out += opt.json ? ",\n" : "\n";
    // The slash stays in the directory: "run/a.dat" gives "run/" and "/a.dat" gives "/", not an
    // empty string. A bare "a.dat" gives ".".
    const std::size_t slash = files[k].rfind('/');
    const std::string dir = slash == std::string::npos ? "." : files[k].substr(0, slash + 1);
    auto g = grids.find(dir);
    if (g == grids.end()) g = grids.emplace(dir, prog.grid_for(dir)).first;
    const zb::inspect::Outcome o = zb::inspect::inspect_file(files[k], g->second, opt, out);
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
    // An Outcome that tests true carries a complaint and its status. What inspect_file had put
    // into out by then has already been passed to stdout.
    if (o) {
      std::fflush(stdout);
      prog.complain(files[k] + ": " + o->what());
      status = std::max(status, static_cast<int>(o->status()));
    }
  }
  // In JSON the opening bracket went out with the first file's listing and the commas with the
  // later ones, so only the closing bracket is left to write here. Without --json, out is empty at
  // this point.
  if (opt.json) out += "]\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Standard output is buffered, so a full disk may show only at this flush.
  if (std::fflush(stdout) != 0) {
    throw zb::companion::Error("cannot write the listing: " + zb::companion::system_text(errno) +
                               "; check where standard output goes");
  }
  return status;
}

// Each program's path, then its build identity a line each, indented. A
// file without one is a finding; a file that cannot be read, unusable.
int show_builds(const zb::cli::Program& prog, const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    // The whole program is read into memory, since find_identity searches a single string of
    // bytes.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened has failbit set and eofbit clear, which makes this true.
    if (!in.good() && !in.eof()) {
      prog.complain(f + ": cannot be read: " + zb::companion::system_text(errno));
      status = std::max(status, static_cast<int>(zb::companion::Status::unusable));
      continue;
    }
    const std::optional<std::string> id = zb::build::find_identity(bytes);
    if (!id) {
      prog.complain(f + ": no zelbrix build identity in it; is it a zelbrix program?");
      status = std::max(status, static_cast<int>(zb::companion::Status::finding));
      continue;
    }
    std::string out = f + "\n";
    // Splits the identity at its newlines: "a\nb" gives two indented lines. The last line may lack
    // a newline; end is then npos, substr takes the rest and at moves to the end of the text. A
    // closing newline adds no blank line.
    for (std::size_t at = 0; at < id->size();) {
      const std::size_t end = id->find('\n', at);
      out += "  " + id->substr(at, end - at) + "\n";
      at = end == std::string::npos ? id->size() : end + 1;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  if (std::fflush(stdout) != 0) {
    throw zb::companion::Error(
        "cannot write the build identity: " + zb::companion::system_text(errno) +
        "; check where standard output goes");
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  zb::cli::Program prog("zelbrix-inspect",
                        "Lists the records of zelbrix record files: for the inputs, the per-task "
                        "files and dgnsserver.dat also every item with its type, shape and "
                        "statistics; for SICE_ZELBRIX.txt its size and lines.",
                        "FILE... [--json] [--per-level] [--record N --item NAME [--level N] "
                        "[--face N]] [OPTIONS]",
                        zb::configured_grid());
  add_options(prog, o);
  return zb::cli::guarded(prog, [&] {
    prog.parse(argc, argv);
    if (o.old_levels) {
      throw zb::companion::Error(
          "--levels is now --per-level here (--levels names levels to draw); "
          "give --per-level");
    }
    // With --build the listing options play no part, since show_builds gets only the files.
    if (o.builds) return show_builds(prog, o.files);
    return list_files(prog, o.files, o.listing);
  });
}
