#include "cli/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "zelbrix_config.h"

namespace zb::cli {

Grid build_grid() {
  return Grid{cfg::im, cfg::jm, cfg::nm, cfg::lm, cfg::ilm, cfg::jlm, cfg::ixm, cfg::jym};
}

std::string grid_problem(const Grid& g) {
  const std::int64_t v[] = {g.im, g.jm, g.nm, g.lm, g.ilm, g.jlm, g.ixm, g.jym};
  for (std::int64_t x : v) {
    if (x < 1) return "every grid value must be at least 1";
  }
  if (g.ilm < 2 || g.jlm < 2) return "tiles need at least 2 points along i and j";
  if (static_cast<std::int64_t>(g.ixm) * (g.ilm - 1) + 1 != g.im) {
    return "ixm * (ilm - 1) + 1 must equal im";
  }
  if (static_cast<std::int64_t>(g.jym) * (g.jlm - 1) + 1 != g.jm) {
    return "jym * (jlm - 1) + 1 must equal jm";
  }
  if (static_cast<std::int64_t>(g.nm) * g.ixm * g.jym > 10000) {
    return "more than 10000 tasks do not fit a four-digit tag";
  }
  // Byte sizes of the largest arrays (52 or lm planes) must stay far from
  // overflowing 64 bits.
  const std::int64_t face = (std::int64_t{g.im} + 2) * (std::int64_t{g.jm} + 2);
  constexpr std::int64_t kMaxPlane = std::int64_t{1} << 40;
  if (face > kMaxPlane || face * g.nm > kMaxPlane || g.lm > (1 << 20)) {
    return "the grid is too large";
  }
  return {};
}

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
  why = grid_problem(g);
  if (!why.empty()) {
    why = "grid " + text + " is not valid: " + why;
    return std::nullopt;
  }
  return g;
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
    : name_(std::move(name)), app_(std::move(description), name_), grid_(build_grid()) {
  const Grid b = build_grid();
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
    complain(e.what());
    std::exit(2);
  }
  if (!grid_text_.empty()) {
    std::string why;
    const auto g = parse_grid(grid_text_, why);
    if (!g) {
      complain(why);
      std::exit(2);
    }
    grid_ = *g;
  }
}

}  // namespace zb::cli
