// The names the --from option takes: where the programs that read every
// field of a run take the fields from. Apart from cli.h, so that the field
// sources can read them without the command-line parser.
#pragma once

#include <array>
#include <string_view>

namespace zb::companion {

// The input files (the default), then the per-task files, in the order of
// gather::From.
inline constexpr std::array<std::string_view, 2> kFromNames{"inputs", "tasks"};

}  // namespace zb::companion
