#include "cli/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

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
      why = "--grid wants eight integers im,jm,nm,lm,ilm,jlm,ixm,jym, not \"" + text + "\"";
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
    why = "grid " + text + " is not valid: " + problem;
    return std::nullopt;
  }
  return g;
}

CLI::Option* add_from_option(CLI::App& app, std::string& from) {
  return app
      .add_option("--from", from,
                  "inputs: the nine input files (default); tasks: recombined from the per-task "
                  "files, every point held by more than one tile checked")
      ->check(CLI::IsMember({"inputs", "tasks"}));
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

Program::Program(std::string name, std::string description)
    : name_(std::move(name)), app_(std::move(description), name_), grid_(configured_grid()) {
  const Grid b = configured_grid();
  app_.set_version_flag("--version", name_ + " " ZELBRIX_VERSION);
  app_.add_option("--grid", grid_text_,
                  "grid values im,jm,nm,lm,ilm,jlm,ixm,jym (default " + std::to_string(b.im) + "," +
                      std::to_string(b.jm) + "," + std::to_string(b.nm) + "," +
                      std::to_string(b.lm) + "," + std::to_string(b.ilm) + "," +
                      std::to_string(b.jlm) + "," + std::to_string(b.ixm) + "," +
                      std::to_string(b.jym) + ")");
}

void Program::complain(const std::string& message) const {
  std::fprintf(stderr, "%s: %s\n", name_.c_str(), message.c_str());
}

void Program::parse(int argc, char** argv) {
  try {
    app_.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    std::exit(app_.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    std::exit(app_.exit(e));
  } catch (const CLI::CallForVersion& e) {
    std::exit(app_.exit(e));
  } catch (const CLI::ParseError& e) {
    throw check::Error(e.what());
  }
  if (!grid_text_.empty()) {
    std::string why;
    const auto g = parse_grid(grid_text_, why);
    if (!g) throw check::Error(why);
    grid_ = *g;
  }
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
  } catch (const check::Error& e) {
    say(prog, e.what());
    return static_cast<int>(e.status());
  } catch (const std::bad_alloc&) {
    say(prog, "out of memory");
  } catch (const std::exception& e) {
    // A thread that cannot be started (std::system_error) and whatever else
    // a library throws.
    say(prog, e.what());
  }
  return static_cast<int>(check::Status::unusable);
}

}  // namespace zb::cli
