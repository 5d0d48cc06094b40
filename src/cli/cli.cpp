/*
 * Turns a companion's command line into values in the caller's variables, and failures into one
 * line and a status. A Program wraps the parser: each add call binds a variable by reference and
 * returns an Option, a handle whose setters put rules on what was just added. Only parse fills
 * those variables, so they must live until then, and given, check_output and grid_for mean
 * something only after it. Errors in the arguments leave as companion::Error, which guarded,
 * around the program's body, prints and turns into the exit status.
 */
#include "cli/cli.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include <CLI/CLI.hpp>

#include "buildinfo/identity.h"
#include "companion/from.h"
#include "companion/platform.h"
#include "companion/run.h"
#include "companion/suggest.h"
#include "companion/words.h"

namespace zb::cli {

using companion::closest;
using companion::grid_from_files;
using companion::grid_text;
using companion::GridFit;
using companion::one_of;
using companion::run_file_kind;

// Splits at the commas and reads each part as a whole decimal number; `why` is written on each
// path that returns nullopt and left alone on success.
std::optional<Grid> parse_grid(const std::string& text, std::string& why) {
  std::int32_t v[8];
  std::stringstream in(text);
  std::string part;
  int k = 0;
  while (std::getline(in, part, ',')) {
    char* end = nullptr;
    const long x = std::strtol(part.c_str(), &end, 10);
    // The test for a ninth part comes before the store below, which would otherwise write past v.
    // An empty part ("1,,3") needs its own test, since strtol stops at once on its terminating
    // zero and so leaves *end looking fine. The bounds keep the narrowing cast from changing the
    // value.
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
  // Eight good integers can still make no usable grid; grid_problem returns null when it finds
  // nothing wrong, else the words for the message.
  if (const char* problem = grid_problem(g)) {
    why = "grid " + text + " is not valid: " + problem + "; give eight values that fit it";
    return std::nullopt;
  }
  return g;
}

namespace {

// One validator, built on first use and shared by the options that ask for it. It returns the
// message for a bad value and an empty string for a good one, as the parser library expects.
const CLI::Validator& positive_number() {
  static const CLI::Validator v(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so a value left over
        // from an earlier call would reject a good number.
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

// Kept out of the header so that the library's types stay in this file. `options` holds pointers
// to options that app owns, in the order they were added; an Option stores an index into it, which
// stays right as the vector grows.
struct Program::Parser {
  explicit Parser(std::string description, std::string name) : app(std::move(description), name) {}
  CLI::App app;
  std::vector<CLI::Option*> options;
};

// The parser is built from name_, not from `name`, which has been moved from by then; this relies
// on name_ being declared before parser_.
Program::Program(std::string name, std::string description, std::string usage, const Grid& built)
    : name_(std::move(name)),
      usage_(std::move(usage)),
      parser_(std::make_unique<Parser>(std::move(description), name_)),
      built_(built),
      grid_(built) {
  CLI::App& app = parser_->app;
  app.formatter(std::make_shared<Usage>(usage_));
  app.set_version_flag("--version",
                       name_ + " " ZELBRIX_VERSION ", commit " + std::string(build::commit()));
  // Read as text and parsed only at the end of parse; an empty grid_text_ is how parse and
  // grid_for tell that no grid was given.
  app.add_option("--grid", grid_text_,
                 "grid values im,jm,nm,lm,ilm,jlm,ixm,jym (default: read from the run's "
                 "files, else " +
                     grid_text(built_) + ")");
}

// Defined here because unique_ptr needs the complete Parser to delete it, and the header only
// declares it.
Program::~Program() = default;

namespace {

template <typename T>
CLI::Option* add_option(CLI::App& app, const std::string& names, T& value,
                        const std::string& help) {
  return app.add_option(names, value, help);
}

}  // namespace

Option Program::add(const std::string& names, std::string& value, const std::string& help) {
  parser_->options.push_back(add_option(parser_->app, names, value, help));
  return Option(*this, parser_->options.size() - 1);
}
Option Program::add(const std::string& names, std::vector<std::string>& values,
                    const std::string& help) {
  parser_->options.push_back(add_option(parser_->app, names, values, help));
  return Option(*this, parser_->options.size() - 1);
}
Option Program::add(const std::string& names, std::int64_t& value, const std::string& help) {
  parser_->options.push_back(add_option(parser_->app, names, value, help));
  return Option(*this, parser_->options.size() - 1);
}
Option Program::add(const std::string& names, std::int32_t& value, const std::string& help) {
  parser_->options.push_back(add_option(parser_->app, names, value, help));
  return Option(*this, parser_->options.size() - 1);
}
Option Program::add(const std::string& names, std::uint64_t& value, const std::string& help) {
  parser_->options.push_back(add_option(parser_->app, names, value, help));
  return Option(*this, parser_->options.size() - 1);
}
Option Program::add_flag(const std::string& names, bool& value, const std::string& help) {
  parser_->options.push_back(parser_->app.add_flag(names, value, help));
  return Option(*this, parser_->options.size() - 1);
}

Option Program::add_from(std::string& from) {
  // Set before parsing, because the variable is left as it is when the option is not on the
  // command line.
  from = companion::kFromNames[0];
  return add("--from", from,
             "inputs: the nine input files (default); tasks: recombined from the per-task "
             "files, every point held by more than one tile checked")
      .one_of({companion::kFromNames.begin(), companion::kFromNames.end()});
}

void Program::footer(const std::string& text) { parser_->app.footer(text); }

Option& Option::required() {
  prog_->parser_->options[index_]->required();
  return *this;
}
Option& Option::positive() {
  prog_->parser_->options[index_]->check(positive_number());
  return *this;
}
Option& Option::one_of(const std::vector<std::string>& words) {
  prog_->parser_->options[index_]->check(CLI::IsMember(words));
  return *this;
}
Option& Option::needs(const Option& other) {
  prog_->parser_->options[index_]->needs(prog_->parser_->options[other.index_]);
  return *this;
}
Option& Option::hidden() {
  // The library leaves options with an empty group name out of its help; the option is still
  // parsed.
  prog_->parser_->options[index_]->group("");
  return *this;
}
Option& Option::delimiter(char c) {
  prog_->parser_->options[index_]->delimiter(c);
  return *this;
}
Option& Option::any_number() {
  // The lower bound of 0 is what lets the list be empty.
  prog_->parser_->options[index_]->expected(0, CLI::detail::expected_max_vector_size);
  return *this;
}
bool Option::given() const { return prog_->parser_->options[index_]->count() > 0; }

void Program::complain(const std::string& message) const {
  std::fprintf(stderr, "%s: %s\n", name_.c_str(), message.c_str());
}

void Program::add_output(std::string& path, const std::string& what) {
  add("-o,--output", path, what).required();
  add_flag("-O,--overwrite", overwrite_, "write over an existing output file");
}

void Program::check_output(const std::string& path) const {
  // Asked first and whatever overwrite_ says, so -O does not open the way to writing over a run's
  // own file. The kind is judged with grid_, which is --grid's or the build's, not the one
  // grid_for finds.
  if (const char* kind = run_file_kind(path, grid_)) {
    throw companion::Error(path + " is " + kind + "; give the output another name");
  }
  if (const companion::Entry e = companion::look(path); e.exists()) {
    if (e.directory()) {
      throw companion::Error(path + " is a directory; give -o a file name");
    }
    if (!overwrite_) {
      throw companion::Error(path + " exists; give -O to write over it, or another name");
    }
  }
}

void Program::parse(int argc, char** argv) {
  CLI::App& app = parser_->app;
  // Arguments the parser does not know are kept and told apart below: a
  // mistyped option gets the nearest ones, whatever else went wrong.
  app.allow_extras();
  std::string error;
  bool show_usage = false;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // For help and version the library's exit prints the text and returns 0; the process ends
    // here, so the caller's code after parse does not run.
    std::exit(app.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    std::exit(app.exit(e));
  } catch (const CLI::CallForVersion& e) {
    std::exit(app.exit(e));
  } catch (const CLI::RequiredError& e) {
    error = companion::lower_first(e.what());
    show_usage = true;
  } catch (const CLI::ArgumentMismatch& e) {
    error = companion::lower_first(e.what());
    show_usage = true;
  } catch (const CLI::ConversionError& e) {
    // "Could not convert: --level = x"
    const std::string what = e.what();
    // For "Could not convert: --level = x", colon is 17 and eq is 26: the name is the 7 characters
    // from 19, the value starts at 29, and the message becomes --level: "x" is not a value it
    // takes. Text without both marks in that order is passed on whole.
    const std::size_t colon = what.find(": "), eq = what.find(" = ");
    error = colon != std::string::npos && eq != std::string::npos && eq > colon
                ? what.substr(colon + 2, eq - colon - 2) + ": \"" + what.substr(eq + 3) +
                      "\" is not a value it takes"
                : companion::lower_first(what);
  } catch (const CLI::ParseError& e) {
    // The general case must stay last: the types caught above derive from ParseError and would be
    // swallowed by it.
    error = companion::lower_first(e.what());
  }
  // Leftover arguments are reported before `error`, since a mistyped option often causes the other
  // failure too, such as a required one missing. The first leftover ends the parse.
  for (const std::string& extra : app.remaining()) {
    if (extra.size() < 2 || extra[0] != '-') {
      throw companion::Error("unexpected argument \"" + extra + "\"; usage: " + name_ + " " +
                             usage_);
    }
    // Compares only the name: "--feild=T" is looked up as "--feild". Without an '=' find gives
    // npos and the whole argument is taken.
    const std::string word = extra.substr(0, extra.find('='));
    std::vector<std::string> names{"--help"};
    for (const CLI::Option* o : app.get_options()) {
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

// Weighs three sources: a --grid that fits the files is returned as given, then the grid the files
// tell, then the build's. A --grid is also accepted when the files tell no grid.
Grid Program::grid_for(const std::string& dir) const {
  const GridFit fit = grid_from_files(dir, built_);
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
  // Whether the files fit several grids is told only by the wording of `why`. These phrases must
  // stay in step with the messages of grid_from_files; if they no longer match, an ambiguous run
  // silently gets the build's grid.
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
  // The precision limits the output to the characters before the line break, and must be an int
  // for printf.
  std::fprintf(stderr, "%s: %.*s\n", prog.name().c_str(),
               static_cast<int>(std::strcspn(what, "\n")), what);
}

}  // namespace

// The order of the handlers matters: bad_alloc is itself a std::exception, so it has to be caught
// before the general case. Both of these fall through to the `unusable` status at the end, while a
// companion::Error brings its own.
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
