// The time of an export: the run's start date and hour as the tool keeps
// them (idat as month, day, year; ihrst as the hour), read from
// "ctlblk.dat" or from value record B of task 0's "const." file, or given on
// the command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "gather/fields.h"
#include "layout/catalogue.h"

namespace zb::nc {

struct RunTime {
  // "hours since YYYY-MM-DD 00:00:00"; the value is the start hour.
  std::string units;
  double hours = 0;
  // Where the date came from: "ctlblk.dat", "const.0000" or "--date".
  std::string origin;
  // The words as read (idat(1), idat(2), idat(3), ihrst); unset for --date.
  std::optional<std::array<std::int32_t, 4>> words;
  // False when the words form no date: the units then count from
  // 1970-01-01 and the value is 0.
  bool valid = true;
};

// From idat (month, day, year) and ihrst as read from `origin`.
RunTime run_time_from_words(const std::array<std::int32_t, 4>& words, const std::string& origin);

// "YYYY-MM-DDTHH", or nothing when `text` is not a valid date and hour.
std::optional<RunTime> run_time_from_option(const std::string& text);

// Reads the words from the run directory. check::Error with a one-line
// message when the file is missing or too short.
RunTime read_run_time(const std::string& dir, gather::From from, const Grid& g);

}  // namespace zb::nc
