// The generator's modes, named once: the table below gives each its name
// on the command line and its line in --help, and the usage line, the
// parser's list of names and the help text are all made from it.
//
// plain    finite random values (a share of zeros in the mask field)
// smooth   every field a smooth function of its point's place on the sphere
//          and of its level, at plausible magnitudes, and a valid start date:
//          the set whose pictures show structure (the seed plays no part)
// special  NaN with varied payloads, +-Inf, subnormals, +-0.0, exact decimal
//          ties, negative integers and arbitrary logical words
// pieces   as plain, every record split into several pieces
// long     as plain, every record longer than its items
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zb::gen {

enum class Mode { plain, smooth, special, pieces, long_records };

struct ModeName {
  std::string_view name;
  Mode mode;
  std::string_view help;
};

// In the order the usage line and --help give them; the first is the
// mode a set is written in when none is named.
inline constexpr ModeName kModes[] = {
    {"plain", Mode::plain, "finite random values"},
    {"smooth", Mode::smooth,
     "fields that vary smoothly over the sphere and the levels, at plausible magnitudes, the set "
     "whose pictures show structure (the seed plays no part)"},
    {"special", Mode::special,
     "NaN, infinities, subnormals, signed zeros, decimal ties, any logical words"},
    {"pieces", Mode::pieces, "records in several pieces"},
    {"long", Mode::long_records, "records longer than their items"},
};

// Every mode's name, in the table's order.
std::vector<std::string> mode_names();
// The names joined by `sep`: "plain|smooth|...".
std::string mode_list(std::string_view sep);
// The text of --mode in --help: every mode with its line, the default named.
std::string modes_help();
// The mode of a name from the table (the parser lets no other through).
Mode mode_named(std::string_view name);

}  // namespace zb::gen
