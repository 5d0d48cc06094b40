// The statements a failure report names that no file table carries: the
// run control, the console report, the sea-ice dump and the completion line.
// (Each input, per-task and server file carries its own open, read or write
// and close statements in its table; each tile operation its own.)
#pragma once

#include <cstdint>

namespace zb::stmt {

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

}  // namespace zb::stmt
