// Which build made a program: its version, commit, build type and the grid
// and run constants it was built for. Every program carries this as one
// string in its read-only data, behind a marker, whether or not it ever
// looks at it; the tool never does, so carrying it changes nothing it does
// or prints. The companions show the commit in their --version line, and
// zelbrix-inspect --build reads the string back out of any program file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zb::build {

// The line that starts the identity in a program file; the identity's own
// lines follow it, the first of them "version ...".
inline constexpr std::string_view kMarker = "zelbrix build identity\n";

// This program's identity: the marker line, then one line each for the
// version, the commit, the build type, the grid and the run constants.
// Defined in the object generated for the program's grid.
const char* identity();
// The commit the program was built from, as the identity gives it
// ("unknown" outside a git checkout).
const char* commit();

// The identity lines (the marker left out) found in the bytes of a program
// file; nothing when it holds none.
std::optional<std::string> find_identity(std::string_view bytes);

}  // namespace zb::build
