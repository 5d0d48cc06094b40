#include "cli/cli.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include "buildinfo/identity.h"
#include "cli/from.h"
#include "cli/run.h"
#include "cli/suggest.h"

namespace zb::cli {

std::optional<Grid> parse_grid(const std::string& text, std::string& why) {
  std::int32_t v[8];
  std::stringstream in(text);
  std::string part;
  int k = 0;
  while (std::getline(in, part, ',')) {
    char* end = nullptr;
    const long x = std::strtol(part.c_str(), &end, 10);
    if (k == 8 || part.empty() || *end != '\0' || x < -2147483647L || x > 2147483647L) {
      why = "--grid wants eight integers im,jm,nm,lm,ilm,jlm,ixm,jym, not \"" + text +
            "\"; give them separated by commas";
      return std::nullopt;
    }
    v[k++] = static_cast<std::int32_t>(x);
  }
  if (k != 8) {
    why = "--grid wants eight integers im,jm,nm,lm,ilm,jlm,ixm,jym, not \"" + text + "\"";
    return std::nullopt;
  }
  const Grid g{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
  if (const char* problem = grid_problem(g)) {
    why = "grid " + text + " is not valid: " + problem + "; give eight values that fit it";
    return std::nullopt;
  }
  return g;
}

CLI::Option* add_from_option(CLI::App& app, std::string& from) {
  from = kFromNames[0];
  return app
      .add_option("--from", from,
                  "inputs: the nine input files (default); tasks: recombined from the per-task "
                  "files, every point held by more than one tile checked")
      ->check(CLI::IsMember(std::vector<std::string>(kFromNames.begin(), kFromNames.end())));
}

const CLI::Validator& positive() {
  static const CLI::Validator v(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const long long x = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0 || x < 1) {
          return "wants a whole number of 1 or more, not \"" + text + "\"";
        }
        return {};
      },
      "N");
  return v;
}

namespace {

// The usage line as the program states it, not as the parser builds it.
class Usage : public CLI::Formatter {
 public:
  explicit Usage(std::string line) : line_(std::move(line)) {}
  std::string make_usage(const CLI::App*, std::string name) const override {
    return "Usage: " + name + " " + line_ + "\n";
  }

 private:
  std::string line_;
};

}  // namespace

Program::Program(std::string name, std::string description, std::string usage)
    : name_(std::move(name)),
      usage_(std::move(usage)),
      app_(std::move(description), name_),
      grid_(configured_grid()) {
  app_.formatter(std::make_shared<Usage>(usage_));
  app_.set_version_flag("--version",
                        name_ + " " ZELBRIX_VERSION ", commit " + std::string(build::commit()));
  app_.add_option("--grid", grid_text_,
                  "grid values im,jm,nm,lm,ilm,jlm,ixm,jym (default: read from the run's "
                  "files, else " +
                      grid_text(configured_grid()) + ")");
}

void Program::complain(const std::string& message) const {
  std::fprintf(stderr, "%s: %s\n", name_.c_str(), message.c_str());
}

void Program::add_output(std::string& path, const std::string& what) {
  app_.add_option("-o,--output", path, what)->required();
  app_.add_flag("-O,--overwrite", overwrite_, "write over an existing output file");
}

void Program::check_output(const std::string& path) const {
  if (const char* kind = run_file_kind(path)) {
    throw companion::Error(path + " is " + kind + "; give the output another name");
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      throw companion::Error(path + " is a directory; give -o a file name");
    }
    if (!overwrite_) {
      throw companion::Error(path + " exists; give -O to write over it, or another name");
    }
  }
}

void Program::parse(int argc, char** argv) {
  // Arguments the parser does not know are kept and told apart below: a
  // mistyped option gets the nearest ones, whatever else went wrong.
  app_.allow_extras();
  std::string error;
  bool show_usage = false;
  try {
    app_.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    std::exit(app_.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    std::exit(app_.exit(e));
  } catch (const CLI::CallForVersion& e) {
    std::exit(app_.exit(e));
  } catch (const CLI::RequiredError& e) {
    error = companion::lower_first(e.what());
    show_usage = true;
  } catch (const CLI::ArgumentMismatch& e) {
    error = companion::lower_first(e.what());
    show_usage = true;
  } catch (const CLI::ConversionError& e) {
    // "Could not convert: --level = x"
    const std::string what = e.what();
    const std::size_t colon = what.find(": "), eq = what.find(" = ");
    error = colon != std::string::npos && eq != std::string::npos && eq > colon
                ? what.substr(colon + 2, eq - colon - 2) + ": \"" + what.substr(eq + 3) +
                      "\" is not a value it takes"
                : companion::lower_first(what);
  } catch (const CLI::ParseError& e) {
    error = companion::lower_first(e.what());
  }
  for (const std::string& extra : app_.remaining()) {
    if (extra.size() < 2 || extra[0] != '-') {
      throw companion::Error("unexpected argument \"" + extra + "\"; usage: " + name_ + " " +
                             usage_);
    }
    const std::string word = extra.substr(0, extra.find('='));
    std::vector<std::string> names{"--help"};
    for (const CLI::Option* o : app_.get_options()) {
      for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
      for (const std::string& s : o->get_snames()) names.push_back("-" + s);
    }
    const auto near = closest(word, names);
    throw companion::Error(
        "unknown option " + word + "; " +
        (near.empty() ? "see " + name_ + " --help" : "did you mean " + one_of(near) + "?"));
  }
  if (!error.empty()) {
    throw companion::Error(
        error + "; " +
        (show_usage ? "usage: " + name_ + " " + usage_ : "see " + name_ + " --help"));
  }
  if (!grid_text_.empty()) {
    std::string why;
    const auto g = parse_grid(grid_text_, why);
    if (!g) throw companion::Error(why);
    grid_ = *g;
  }
}

Grid Program::grid_for(const std::string& dir) const {
  const GridFit fit = grid_from_files(dir, configured_grid());
  if (!grid_text_.empty()) {
    // The files have the last word over a grid that they do not fit; a
    // decomposition that no per-task file shows is --grid's to choose.
    const bool fits =
        !fit.grid ||
        (fit.grid->im == grid_.im && fit.grid->jm == grid_.jm && fit.grid->nm == grid_.nm &&
         fit.grid->lm == grid_.lm &&
         (!fit.tiles_read || (fit.grid->ilm == grid_.ilm && fit.grid->jlm == grid_.jlm)));
    if (!fits) {
      throw companion::Error(dir + ": the files do not fit the grid " + grid_text(grid_) +
                             "; they fit " + grid_text(*fit.grid) +
                             ": leave out --grid, or give that grid");
    }
    return grid_;
  }
  if (fit.grid) return *fit.grid;
  if (fit.why.find("more than one") != std::string::npos ||
      fit.why.find(" grids (") != std::string::npos) {
    throw companion::Error(dir + ": " + fit.why +
                           "; choose one with --grid im,jm,nm,lm,ilm,jlm,ixm,jym");
  }
  return grid_;
}

namespace {

// "<name>: <what>" up to the first line break of `what`: one line whatever
// the text, and nothing allocated on the way, so it also serves when memory
// has run out.
void say(const Program& prog, const char* what) {
  std::fprintf(stderr, "%s: %.*s\n", prog.name().c_str(),
               static_cast<int>(std::strcspn(what, "\n")), what);
}

}  // namespace

int guarded(const Program& prog, const std::function<int()>& body) {
  try {
    return body();
  } catch (const companion::Error& e) {
    say(prog, e.what());
    return static_cast<int>(e.status());
  } catch (const std::bad_alloc&) {
    say(prog, "out of memory");
  } catch (const std::exception& e) {
    // A thread that cannot be started (std::system_error) and whatever else
    // a library throws.
    say(prog, e.what());
  }
  return static_cast<int>(companion::Status::unusable);
}

}  // namespace zb::cli
