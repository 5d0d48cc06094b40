// Connections: opening and closing the streams of the run, by unit.
#pragma once

#include <cstdint>
#include <string_view>

#include "recio/failure.h"

namespace zb {

// Opens `name` (a fixed-width buffer whose trailing blanks are not part of
// the name) on stream `unit`. `form` is "formatted", "unformatted" or empty
// (formatted); `status` is "old" or empty (none given).
void open_stream(std::int32_t unit, std::string_view name, std::string_view form,
                 std::string_view status, Site site);
void close_stream(std::int32_t unit, Site site);

// Flushes and closes every open connection (the normal end of a run).
void close_all();

}  // namespace zb
