// The text streams of the run, as rows beside the binary files' tables:
// standard input and output, the namelist file "cnstdata" and the sea-ice
// dump "SICE_ZELBRIX.txt", each with its unit, form and statements; and the
// statements no file table carries. (Each input, per-task and server file
// carries its own open, read or write and close statements in its table;
// each tile operation its own.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zb {
namespace stmt {

// The two path lines of standard input, read and not used.
inline constexpr std::int32_t read_init_out_path = 89;
inline constexpr std::int32_t read_mpi_out_path = 90;
// The namelist file "cnstdata".
inline constexpr std::int32_t open_cnstdata = 94;
inline constexpr std::int32_t read_cnstdata = 95;
// The three lines of the console report.
inline constexpr std::int32_t report_run = 120;
inline constexpr std::int32_t report_grid = 121;
inline constexpr std::int32_t report_steps = 122;
// "SICE_ZELBRIX.txt", written while "sfckiv2.dat" is open.
inline constexpr std::int32_t open_sice_dump = 144;
inline constexpr std::int32_t write_sice_dump = 145;
inline constexpr std::int32_t close_sice_dump = 146;
// "FINISH DECOMPOSITION".
inline constexpr std::int32_t completion_line = 479;

}  // namespace stmt

struct TextStream {
  const char* name;  // the file; "" for a stream connected before the run
  std::int32_t unit;
  const char* form;         // as the open statement gives it ("": formatted)
  const char* status;       // "old", or "" when none is given
  std::int32_t open_stmt;   // 0: connected before the first statement
  std::int32_t close_stmt;  // 0: open until the end of the run
  // Its read or write statements, in the order the run reaches them (0: unused).
  std::array<std::int32_t, 4> transfers;
};

enum class Text : std::uint8_t { input, output, cnstdata, sice_dump, count_ };

// clang-format off
inline constexpr std::array<TextStream, static_cast<std::size_t>(Text::count_)> kTextStreams{{
    {"",                 5,   "", "",    0,                    0,
     {stmt::read_init_out_path, stmt::read_mpi_out_path}},
    {"",                 6,   "", "",    0,                    0,
     {stmt::report_run, stmt::report_grid, stmt::report_steps, stmt::completion_line}},
    {"cnstdata",         19,  "", "old", stmt::open_cnstdata,  0,
     {stmt::read_cnstdata}},
    {"SICE_ZELBRIX.txt", 666, "", "",    stmt::open_sice_dump, stmt::close_sice_dump,
     {stmt::write_sice_dump}},
}};
// clang-format on

constexpr const TextStream& text_stream(Text which) {
  return kTextStreams[static_cast<std::size_t>(which)];
}

}  // namespace zb
